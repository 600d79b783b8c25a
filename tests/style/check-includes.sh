#!/usr/bin/env bash
# Every arrow between the rooms of src/ points down: the programs may use the
# core, the core the os layer, never the other way; nothing under src/ uses
# the tools; the boot loader stage knows the session, not the whole update;
# and the core includes no OS header. Prints each include that breaks a rule.
set -euo pipefail
cd "$1"
broken=0
breaks() { # RULE GREP-OUTPUT
  [ -z "$2" ] && return 0
  echo "$1:"
  printf "%s\n" "$2" | sed "s/^/  /"
  broken=1
}

# Quoted includes of src/ name a file under src/ (by its path from src/), one
# beside the including file, or a header the build makes: a help text from
# man/ (help/NAME_help.h from man/NAME.help) or build_info.h (cmake/buildinfo.cmake).
# Anything else (tools/mkrecord/mkrecord.h
# through an include path, a test header) reaches out of the product.
generated() { # NAME
  [ "$1" = build_info.h ] && return 0
  [[ $1 =~ ^help/(.+)_help\.h$ ]] && [ -f "man/${BASH_REMATCH[1]//_/-}.help" ]
}
outside=""
while IFS=: read -r file _ line; do
  name=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")
  [ -f "src/$name" ] || [ -f "$(dirname "$file")/$name" ] || generated "$name" ||
    outside+="$file: $line"$'\n'
done < <(grep -rn --include='*.cpp' --include='*.h' '^#include "' src || true)
breaks "an include under src/ that is not part of src/" "${outside%$'\n'}"

breaks "the os layer including a core header" \
  "$(grep -rn --include='*.cpp' --include='*.h' '^#include "core/' src/os || true)"
breaks "the record library including a core header" \
  "$(if [ -d src/record ]; then grep -rn --include='*.cpp' --include='*.h' '^#include "core/' src/record || true; fi)"
breaks "the boot loader stage including the whole update" \
  "$(grep -n '^#include "core/update.h"' src/core/bootloader.cpp src/core/bootloader.h || true)"
breaks "an OS header in the core" \
  "$(grep -rnE --include='*.cpp' --include='*.h' \
    '^#include <(windows|winsock2|ws2tcpip|process|unistd|termios|poll|fcntl|dlfcn|pthread|netdb)\.h>|^#include <(sys|netinet|arpa)/' \
    src/core || true)"

if [ "$broken" -ne 0 ]; then
  echo "Includes that point the wrong way (docs/architecture.md, Layers)." >&2
  exit 1
fi
echo "every include of src/ points down"
