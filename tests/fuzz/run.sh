#!/usr/bin/env bash
# Builds one fuzz target with clang++ straight from the sources and runs it
# for a bounded time over a copy of its seed corpus (corpus/TARGET).
# usage: run.sh TARGET [SECONDS] [WORK_DIR]   (default 60 s, a fresh temporary folder)
# VMC_GENERATED_DIR: a build's generated/ folder (vmc-mkrecord's help text);
# CTest sets it.
# Targets: record (the record reader and the signature check), download (the
# HTTP receive path, the cut at SIZE and the image decoder), firmware (the
# --file loader and the Intel HEX parser), keys (PEM, base64, DER and the
# curve check), bootloader (a board answering anything to programVmc, over a
# line in memory).
set -euo pipefail
target=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${3:-$(mktemp -d)}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The record library whole, with what it takes from the os layer.
record=("$root"/src/record/*.cpp "$root/src/os/ecdsa_posix.cpp" "$root/src/os/filekind_posix.cpp")
# The core whole (its stages call one another), with the record library and
# what they take from the os layer: the serial port, its lock, sockets, sleeping.
core=("${record[@]}" "$root"/src/core/*.cpp)
for file in comport comport_posix uucp_lock_posix sleep sleep_posix netsock netsock_posix http; do
  core+=("$root/src/os/$file.cpp")
done
max_len=300000
case $target in
record) sources=("${record[@]}") ;;
download)
  sources=("${core[@]}")
  max_len=330000
  ;;
firmware)
  sources=("${record[@]}" "$root/src/cli/local_file.cpp")
  max_len=70000
  ;;
keys) sources=("$root/src/record/keycoding.cpp" "$root/src/record/hex.cpp") max_len=4096 ;;
bootloader)
  sources=("${core[@]}")
  max_len=20000
  ;;
*) echo "unknown fuzz target: $target" >&2; exit 2 ;;
esac

clang++ -std=c++17 -O1 -g -Wall -Wextra -Werror \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -DVMC_UPDATE_HOST='"127.0.0.1"' -DVMC_UPDATE_PORT=80 \
  -I"$root/src" -I"$root/tests" ${VMC_GENERATED_DIR:+-I"$VMC_GENERATED_DIR"} "$here/${target}_fuzz.cpp" "${sources[@]}" -lcrypto \
  -o "$work/${target}_fuzz"

# New inputs go into the copy, never into the repository.
rm -rf "$work/corpus"
mkdir -p "$work/corpus"
cp "$here/corpus/$target"/* "$work/corpus/"

exec "$work/${target}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
  -rss_limit_mb=2048 -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus"
