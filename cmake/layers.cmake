# The layers of src/, kept by the build: os < record < core < cli and win32.
# A target sees the headers of a layer, by their path from src/
# (#include "core/update.h"), only when the layer is its own or one it links:
# each layer's library names its layer (vmc_layer_headers), and linking a
# library passes its headers on, with those of the layers below it. Every
# layer has a folder of its own in the build tree holding one link, to
# src/<layer>, so that no include path opens the whole of src/: an include
# that points up, or across (cli to win32), finds no file and the compile
# fails. tests/style/check-includes.sh states the order and checks what a
# build cannot see: an OS header in core or record, an include of tools/.
# The fuzz targets' own project (tests/fuzz/targets) keeps the same order.
function(vmc_layer_headers target layer)
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${root})
  get_filename_component(sources ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/${layer} ABSOLUTE)
  file(CREATE_LINK ${sources} ${root}/${layer} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# The headers the build makes (help/NAME_help.h, build_info.h), for the
# programs that print them.
function(vmc_generated_headers target)
  target_include_directories(${target} PRIVATE ${VMC_GENERATED_DIR})
endfunction()
