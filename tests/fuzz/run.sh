#!/usr/bin/env bash
# Runs one built fuzz target for a bounded time over a copy of its seed
# corpus (corpus/TARGET): first every seed, then new inputs until SECONDS
# have passed. The suite runs each for a few seconds; scripts/fuzz.sh builds
# the targets and runs them for as long as it is told.
# usage: run.sh TARGET SECONDS BIN_DIR [WORK_DIR]   (BIN_DIR holds TARGET_fuzz;
#        WORK_DIR, where the corpus copy and any crashing input go, defaults
#        to a fresh temporary folder)
set -euo pipefail
target=$1
seconds=$2
bin=$3
here=$(cd "$(dirname "$0")" && pwd)
work=${4:-$(mktemp -d)}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The longest input each target takes: past the buffer it feeds, so that the
# limits themselves are reached.
case $target in
record) max_len=300000 ;;
download) max_len=330000 ;;
firmware) max_len=70000 ;;
keys) max_len=4096 ;;
bootloader) max_len=20000 ;;
*) echo "unknown fuzz target: $target" >&2; exit 2 ;;
esac

# New inputs go into the copy, never into the repository.
rm -rf "$work/corpus"
mkdir -p "$work/corpus"
cp "$here/corpus/$target"/* "$work/corpus/"

exec "$bin/${target}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
  -rss_limit_mb=2048 -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus"
