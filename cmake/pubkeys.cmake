# vmc_embed_public_keys(TARGET PEM_FILE): the program trusts the P-256 public
# keys of PEM_FILE from its start, and then flashes only records signed by
# one of them. The file's bytes go in as they are; the program reads them.
function(vmc_embed_public_keys target pem_file)
  get_filename_component(pem_file "${pem_file}" ABSOLUTE)
  if(NOT EXISTS "${pem_file}")
    message(FATAL_ERROR "public key file not found: ${pem_file}")
  endif()
  file(READ "${pem_file}" pem)
  if(NOT pem MATCHES "-----BEGIN PUBLIC KEY-----")
    message(FATAL_ERROR "${pem_file} holds no \"-----BEGIN PUBLIC KEY-----\" block")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem_file}")
  file(READ "${pem_file}" bytes HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_public_keys.cpp")
  file(CONFIGURE OUTPUT "${source}" @ONLY CONTENT
"// Made by cmake/pubkeys.cmake from ${pem_file}.
#include \"core/signature.h\"

#include <string>

namespace {
const unsigned char pem[] = {@bytes@};
// Before main: a run can never start ahead of its keys.
const bool KEYS_ADDED = [] {
    std::string error;
    return addPublicKeys(std::string(reinterpret_cast<const char*>(pem), sizeof pem), error);
}();
} // namespace
")
  target_sources(${target} PRIVATE "${source}")
endfunction()
