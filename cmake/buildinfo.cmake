# Which build this is, for every program's --version: run at every build with
#   cmake -DSOURCE_DIR=... -DOUT=.../build_info.h -DVERSION=X.Y.Z [-DCOMMIT=...] -P buildinfo.cmake
# It writes OUT only when its text changes, so a build of the same commit
# compiles nothing again. The commit is git's abbreviated id, with "-dirty"
# when tracked files differ from it; COMMIT names it instead where there is
# no git (a build from a source archive), and "unknown" stands when neither.
if(COMMIT)
  set(commit "${COMMIT}")
else()
  execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
    OUTPUT_VARIABLE commit RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed OR commit STREQUAL "")
    set(commit unknown)
  else()
    execute_process(COMMAND git -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
      OUTPUT_VARIABLE changes ERROR_QUIET)
    if(NOT changes STREQUAL "")
      string(APPEND commit "-dirty")
    endif()
  endif()
endif()
set(text "// Made at every build by cmake/buildinfo.cmake.\n#pragma once\n\n"
  "#define VMC_PROJECT_VERSION \"${VERSION}\"\n#define VMC_BUILD_COMMIT \"${commit}\"\n\n"
  "// What every program's --version prints: \"vmc-update 1.2.0 (commit 0123abcd)\".\n"
  "#define VMC_VERSION_LINE(program) program \" \" VMC_PROJECT_VERSION \" (commit \" VMC_BUILD_COMMIT \")\"\n")
string(CONCAT text ${text})
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
