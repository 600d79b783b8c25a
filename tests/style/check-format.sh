#!/usr/bin/env bash
# Every C++ file of src/, tools/, tests/ and bench/ must be laid out as the
# root's .clang-format says. Exits 77 (skipped) when clang-format is missing.
set -euo pipefail
cd "$1"
if ! command -v clang-format >/dev/null; then
  echo "clang-format not found: layout not checked (scripts/install-deps.sh installs it)"
  exit 77
fi
mapfile -t files < <(find src tools tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "The files above are not laid out as .clang-format says ($(clang-format --version))." >&2
  echo "Fix: clang-format -i FILE..." >&2
  exit 1
fi
echo "${#files[@]} files laid out as .clang-format says"
