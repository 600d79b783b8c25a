# Each program's --help text and its manual page come from one source,
# man/NAME.help: the text exactly as --help prints it, with @KEY@ where the
# program fills in a value at run time. The manual page man/NAME.1.in takes
# that text where it says @HELP@. Both are made at configure time (a change
# to a source runs the configure step again), so they cannot drift apart;
# the manpages test checks the built programs against the built pages.
#
#   vmc_help_header(NAME SYMBOL [PRINTF] [VALUES KEY=TEXT...])
#     writes <build>/generated/help/NAME_help.h (dashes as underscores:
#     vmc_update_help.h) with SYMBOL, a char array of
#     the text. PRINTF: the text is a printf format (a % is doubled), and
#     VALUES give each @KEY@ its conversion, e.g. SERVER=%s:%u.
#   vmc_manual_page(NAME [VALUES KEY=TEXT...])
#     writes <build>/man/NAME.1 and NAME.1.gz, each @KEY@ of the help text
#     and of the page replaced by its text (VERSION is the project's), and
#     installs the compressed page in share/man/man1.

set(VMC_MAN_SOURCE_DIR ${CMAKE_SOURCE_DIR}/man)
set(VMC_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# Writes a file only when its content changes, so that nothing is rebuilt for
# a configure step that changed nothing.
function(vmc_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

function(vmc_replace_keys var text values)
  foreach(pair IN LISTS values)
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} key)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${pair}" ${from} -1 value)
    string(REPLACE "@${key}@" "${value}" text "${text}")
  endforeach()
  if(text MATCHES "@[A-Z_]+@")
    message(FATAL_ERROR "${CMAKE_MATCH_0} has no value in ${text}")
  endif()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

function(vmc_read_help name var)
  set(source ${VMC_MAN_SOURCE_DIR}/${name}.help)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  if(NOT text MATCHES "\n$")
    message(FATAL_ERROR "${source} must end with a line end")
  endif()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

function(vmc_help_header name symbol)
  cmake_parse_arguments(arg "PRINTF" "" "VALUES" ${ARGN})
  vmc_read_help(${name} text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  if(arg_PRINTF)
    string(REPLACE "%" "%%" text "${text}")
  endif()
  vmc_replace_keys(text "${text}" "${arg_VALUES}")
  # One string literal a line, each ending in \n.
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" "\\n\"\n    \"" text "${text}")
  string(REPLACE "-" "_" file "${name}")
  string(CONCAT header "// Made by cmake/helppages.cmake from man/${name}.help: edit that file.\n"
    "#pragma once\n\n"
    "static const char ${symbol}[] =\n    \"${text}\\n\";\n")
  vmc_write_if_changed(${VMC_GENERATED_DIR}/help/${file}_help.h "${header}")
endfunction()

function(vmc_manual_page name)
  cmake_parse_arguments(arg "" "" "VALUES" ${ARGN})
  set(values VERSION=${PROJECT_VERSION} ${arg_VALUES})
  vmc_read_help(${name} help)
  vmc_replace_keys(help "${help}" "${values}")
  # The help text as troff no-fill lines: a backslash and a minus written as
  # escapes, and no line read as a request.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REPLACE "-" "\\-" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(REGEX REPLACE "\n$" "" help "${help}")

  set(source ${VMC_MAN_SOURCE_DIR}/${name}.1.in)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} page)
  string(FIND "${page}" "\n@HELP@\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${source} has no @HELP@ line")
  endif()
  string(REPLACE "\n@HELP@\n" "\n<<HELP>>\n" page "${page}")
  vmc_replace_keys(page "${page}" "${values}")
  string(REPLACE "<<HELP>>" "${help}" page "${page}")

  set(out ${CMAKE_BINARY_DIR}/man/${name}.1)
  vmc_write_if_changed(${out} "${page}")
  if(NOT EXISTS ${out}.gz OR ${out} IS_NEWER_THAN ${out}.gz)
    # -n: no name or time stamp inside, so the same page makes the same file.
    execute_process(COMMAND gzip -9nc ${out} OUTPUT_FILE ${out}.gz RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip ${out} failed")
    endif()
  endif()
  install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
