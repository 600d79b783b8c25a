# shellcheck shell=bash
# Sourced by scripts/test.sh and scripts/bench.sh: which Windows build runs
# the Windows programs here. Where the kernel runs 32-bit user code, the
# 32-bit build as shipped, under wine; where it does not, Wine's 32-bit loader
# cannot start and the 64-bit twin runs under wine64.
#   choose_windows_build SETTING VALUE   (VALUE: auto, win32 or win64)
# sets $windows (win32 or win64) and $why (one line for the output), or
# exits 2 for any other VALUE.
choose_windows_build() {
  local setting=$1
  windows=$2
  case $windows in
  auto)
    if /usr/lib/wine/wine --version >/dev/null 2>&1; then
      windows=win32 why="Wine's 32-bit loader runs on this kernel"
    else
      windows=win64 why="this kernel runs no 32-bit user code, so Wine's 32-bit loader cannot start"
    fi
    ;;
  win32 | win64) why="$setting=$windows" ;;
  *) echo "$setting must be win32 or win64, not '$windows'" >&2; exit 2 ;;
  esac
}
