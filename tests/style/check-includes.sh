#!/usr/bin/env bash
# The layers of the product's sources, and what each may include
# (docs/architecture.md, Layers). Each layer may include its own headers and
# those of the layers below it, never one above or beside it:
#
#   os < record < core < cli, win32   (cli and win32 never include each other)
#   tools/ may include record, and its own files; nothing includes tools/,
#   except that vmc-fleet uses vmc-mkrecord's library: it publishes the
#   records vmc-mkrecord makes, with the same check and the same file writing
#   of os, tools/ may include os/options.h alone: the one option grammar of
#   every program (getopt_long is the C library's), and the only file that
#   includes <getopt.h> is its os/options.cpp
#   core and record include no OS header: only the C++ standard library's
#   the headers the build makes (help/NAME_help.h, build_info.h) are for the
#   programs: cli, win32, tools
#   the boot loader stage knows the session, not the whole update
#
# The build keeps the first rule too (cmake/layers.cmake): an include that
# points up finds no file. This check also sees what no build can: an OS
# header, a relative path out of a folder, an include of tools/. It prints
# each include against the order and fails if there is one.
#   check-includes.sh ROOT
set -euo pipefail
cd "$1"

# The layers each layer's quoted includes may name, its own first.
declare -A below=([os]="os" [record]="record os" [core]="core record os"
  [cli]="cli core record os" [win32]="win32 core record os" [tools]="record")
# The one tool whose library another tool may use, and who uses it.
declare -A tool_users=([mkrecord]="fleet")
# The one header of os that tools may include, and the one file that reads
# getopt_long.
tools_also=os/options.h
getopt_reader=src/os/options.cpp
program() { [[ $1 = cli || $1 = win32 || $1 = tools ]]; }
# A header the build makes: help/NAME_help.h from man/NAME.help, or build_info.h.
generated() { # NAME
  [ "$1" = build_info.h ] && return 0
  [[ $1 =~ ^help/(.+)_help\.h$ ]] && [ -f "man/${BASH_REMATCH[1]//_/-}.help" ]
}

tool_of() { local t=${1#tools/}; echo "${t%%/*}"; } # FILE

# Sets why to the reason FILE (of LAYER) may not include "NAME"; empty when it may.
quoted() { # LAYER FILE NAME
  local layer=$1 file=$2 name=$3 top
  if generated "$name"; then
    program "$layer" || why="a header the build makes, outside the programs"
    return 0
  fi
  if [[ $name != */* ]]; then
    [ -f "${file%/*}/$name" ] && return 0
    local tool
    for tool in "${!tool_users[@]}"; do
      [[ $file == tools/* && -f tools/$tool/$name && " ${tool_users[$tool]} " == *" $(tool_of "$file") "* ]] &&
        return 0
    done
    why="no file of that name beside it"
    return 0
  fi
  top=${name%%/*}
  if [[ $name == *..* ]]; then
    why="a path out of its folder"
  elif ! [ -f "src/$name" ]; then
    why="not a file of src/ (tools/ and tests/ are never included)"
  elif [[ $layer == tools && $name == "$tools_also" ]]; then
    return 0
  elif ! [[ " ${below[$layer]} " == *" $top "* ]]; then
    why="$layer may include ${below[$layer]// /, }, not $top"
    if [[ $layer == tools && $top == os ]]; then
      why+=" (of os only $tools_also, the option grammar)"
    fi
  fi
}

# Sets why to the reason LAYER's FILE may not include <NAME>; empty when it may.
angled() { # LAYER FILE NAME
  case $1 in
  core | record) [[ $3 =~ ^[a-z_]+$ ]] || why="not a C++ standard header: $1 includes no OS header" ;;
  esac
  if [ "$3" = getopt.h ] && [ "$2" != "$getopt_reader" ]; then
    why="getopt_long is read by the one option grammar, $tools_also"
  fi
}

broken=0
last=
while IFS= read -r hit; do
  file=${hit%%:*} line=${hit#*:}
  case $file in
  src/*) layer=${file#src/} layer=${layer%%/*} ;;
  *) layer=tools ;;
  esac
  if [ -z "${below[$layer]:-}" ]; then
    [ "$file" = "$last" ] || echo "$file: a folder of src/ that has no place in the order"
    last=$file broken=1
    continue
  fi
  why=
  if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
    quoted "$layer" "$file" "${BASH_REMATCH[1]}"
  elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
    angled "$layer" "$file" "${BASH_REMATCH[1]}"
  fi
  if [ -n "$why" ]; then
    echo "$file: $line: $why"
    broken=1
  fi
done < <(grep -rH --include='*.cpp' --include='*.h' -E '^[[:space:]]*#[[:space:]]*include' src tools | sort)

if grep -n '^#include "core/update.h"' src/core/bootloader.cpp src/core/bootloader.h; then
  echo "the boot loader stage includes the whole update: it takes the session"
  broken=1
fi

if [ "$broken" -ne 0 ]; then
  echo "Includes against the order os < record < core < cli, win32; tools may use record" \
    "(docs/architecture.md, Layers)." >&2
  exit 1
fi
echo "every include of src/ and tools/ keeps the order os < record < core < cli, win32"
