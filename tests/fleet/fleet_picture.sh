#!/usr/bin/env bash
# The fleet report's picture in a real browser: Debian's headless Chromium
# renders the SVG of boards on each version over time from generated logs,
# and the screenshot must show the picture's bands, not a blank page.
#   fleet_picture.sh BIN_DIR
set -uo pipefail
bin=$1
. "$(dirname "$0")/../support/testlib.sh"
chromium=$(command -v chromium) || skip "chromium is not installed (scripts/install-deps.sh installs it)"
command -v convert >/dev/null || skip "ImageMagick is not installed (scripts/install-deps.sh installs it)"

# 300 boards over six hours: version 1.0 first, 2.0 from the second hour,
# a third of the boards failing once before their success.
python3 - "$work" <<'EOF_PY'
import json, random, sys
work = sys.argv[1]
rng = random.Random(27)
with open(work + "/access.log", "w") as access, open(work + "/audit.log", "w") as audit:
    for n in range(300):
        board = "0512AB" + "%0112X" % n
        for version, md5, start in (("1.0", "a" * 32, 0), ("2.0", "b" * 32, 3600)):
            if version == "2.0" and n % 4 == 0:
                continue
            at = start + rng.randrange(3 * 3600)
            stamp = "2026-12-14T%02d:%02d:%02dZ" % (8 + at // 3600, at // 60 % 60, at % 60)
            access.write(json.dumps({"time": stamp, "id": board, "record": "/fleet/%s.txt" % md5,
                                     "status": 200, "bytes": 300}) + "\n")
            outcomes = ["not_acknowledged", "success"] if n % 3 == 0 else ["success"]
            for outcome in outcomes:
                audit.write(json.dumps({"schema": 1, "time": stamp, "identity": board,
                                        "version": version, "record_md5": md5,
                                        "outcome": outcome}) + "\n")
EOF_PY
"$bin/vmc-fleet" report --access "$work/access.log" --audit "$work/audit.log" \
  --svg "$work/fleet.svg" >"$work/report.txt"
check "the report writes the picture" [ -s "$work/fleet.svg" ]
check "the picture is self-contained: no script, nothing fetched" \
  bash -c "! grep -Eqi '<script|href=|url\\(' '$work/fleet.svg'"

# A new, empty profile; nothing reached over the network.
timeout 180 "$chromium" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$work/profile" --window-size=960,540 --screenshot="$work/shot.png" \
  "file://$work/fleet.svg" >"$work/chromium.log" 2>&1
check "chromium took a screenshot" [ -s "$work/shot.png" ]
convert "$work/shot.png" -format %c histogram:info:- >"$work/colours.txt" 2>&1
pixels() { # COLOUR: how many pixels of the screenshot have it
  awk -v c="$1" 'toupper($0) ~ c { n += $1 } END { print n + 0 }' "$work/colours.txt"
}
white=$(pixels "#FFFFFF ")
band1=$(pixels "#4E79A7")
band2=$(pixels "#F28E2B")
echo "pixels: white $white, version 1.0 band $band1, version 2.0 band $band2"
check "the screenshot is not blank: both versions' bands are drawn" \
  [ "$band1" -gt 5000 ] && [ "$band2" -gt 5000 ]
check "the screenshot is not one colour" [ "$(wc -l <"$work/colours.txt")" -gt 10 ]

finish
