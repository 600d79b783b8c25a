# Every Windows program's application manifest, made from one template,
# src/win32/program.manifest.in:
# - asInvoker: without it Windows takes a 32-bit program whose name holds
#   "update" for an installer and asks for an administrator at every start;
# - Windows 7, 8, 8.1 and 10/11 as the systems it was written for;
# - the dialog only (the template's part between "dialog:" and ":dialog"):
#   its assembly identity and the common controls 6.
# No DPI awareness: it would change how the dialog, laid out in dialog
# units for 96 dpi, is drawn.
#
#   vmc_windows_manifest(dialog RC-SOURCE)   the dialog's resource script,
#       which names "vmc-updater.manifest", finds it in the build folder
#   vmc_windows_manifest(console TARGET...)  a resource script holding the
#       console programs' manifest is added to each target
#
# The 64-bit test twin says processorArchitecture "*": with x86 in its
# manifest Wine loads no COMCTL32 for it, and the dialog exits at once.
set(VMC_MANIFEST_TEMPLATE ${CMAKE_SOURCE_DIR}/src/win32/program.manifest.in)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VMC_MANIFEST_TEMPLATE})

function(vmc_windows_manifest kind)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ARCH "*")
  else()
    set(ARCH x86)
  endif()
  file(READ ${VMC_MANIFEST_TEMPLATE} text)
  set(dialog_part "[ ]*<!-- dialog:[^\n]*\n(.*\n)[ ]*<!-- :dialog -->\n")
  if(kind STREQUAL dialog)
    string(REGEX REPLACE "${dialog_part}" "\\1" text "${text}")
  elseif(kind STREQUAL console)
    string(REGEX REPLACE "${dialog_part}" "" text "${text}")
  else()
    message(FATAL_ERROR "vmc_windows_manifest: dialog or console, not '${kind}'")
  endif()
  string(CONFIGURE "${text}" text @ONLY)
  set(dir ${CMAKE_BINARY_DIR}/manifest)

  if(kind STREQUAL dialog)
    vmc_write_if_changed(${dir}/vmc-updater.manifest "${text}")
    set_property(SOURCE ${ARGV1} APPEND PROPERTY INCLUDE_DIRECTORIES ${dir})
    set_property(SOURCE ${ARGV1} APPEND PROPERTY OBJECT_DEPENDS ${dir}/vmc-updater.manifest)
    return()
  endif()
  vmc_write_if_changed(${dir}/console.manifest "${text}")
  vmc_write_if_changed(${dir}/console.rc
    "// The console programs' manifest (cmake/windows-manifest.cmake).\n#include <winuser.h>\nLANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\nCREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${dir}/console.manifest\"\n")
  set_property(SOURCE ${dir}/console.rc APPEND PROPERTY OBJECT_DEPENDS ${dir}/console.manifest)
  foreach(target ${ARGN})
    target_sources(${target} PRIVATE ${dir}/console.rc)
  endforeach()
endfunction()
