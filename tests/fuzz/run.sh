#!/usr/bin/env bash
# Builds the record fuzzer with clang++ straight from the sources and runs it
# for a bounded time over a copy of the corpus kept here.
# usage: run.sh [SECONDS] [WORK_DIR]   (default 60 s, a fresh temporary folder)
set -euo pipefail
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${2:-$(mktemp -d)}
mkdir -p "$work"
work=$(cd "$work" && pwd)

clang++ -std=c++17 -O1 -g -Wall -Wextra -Werror \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root/src" -I"$root/tests" "$here/record_fuzz.cpp" "$root/src/core/record.cpp" "$root/src/core/md5.cpp" \
  "$root/src/core/signature.cpp" "$root/src/core/keycoding.cpp" "$root/src/core/hexcode.cpp" \
  "$root/src/os/ecdsa_posix.cpp" -lcrypto \
  -o "$work/record_fuzz"

# New inputs go into the copy, never into the repository.
rm -rf "$work/corpus"
mkdir -p "$work/corpus"
cp "$here"/corpus/* "$work/corpus/"

# Replies of up to a whole reply buffer and more, so the limits are reached.
exec "$work/record_fuzz" -max_total_time="$seconds" -max_len=300000 -timeout=20 \
  -rss_limit_mb=2048 -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus"
