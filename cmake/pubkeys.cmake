# vmc_embed_public_keys(TARGET [PEM_FILE]): the program's built-in keys
# (builtInTrustedKeys, record/signature.h), which every program that runs
# updates is given. With PEM_FILE it trusts the P-256 public keys of that
# file from its start, and then flashes only records signed by one of them;
# without, it has none and checks nothing. Only the keys' points go into the
# program: the file is read here, and anything in it but P-256 public keys
# stops the configure step, so a private key pasted into the file can never
# ship.

set(VMC_BASE64_ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
# SubjectPublicKeyInfo of an EC key on prime256v1 with an uncompressed point,
# up to the point's 04 byte: the same fixed prefix the programs check.
set(VMC_P256_SPKI_PREFIX "3059301306072a8648ce3d020106082a8648ce3d030107034200")

# Base64 text (padded, no white space) into lower-case hexadecimal.
function(vmc_base64_to_hex text out_var)
  string(LENGTH "${text}" length)
  math(EXPR remainder "${length} % 4")
  if(length EQUAL 0 OR NOT remainder EQUAL 0 OR NOT text MATCHES "^[A-Za-z0-9+/]+=?=?$")
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  set(hex "")
  set(bits 0)
  set(nbits 0)
  math(EXPR last "${length} - 1")
  foreach(i RANGE ${last})
    string(SUBSTRING "${text}" ${i} 1 c)
    if(c STREQUAL "=")
      break()
    endif()
    string(FIND "${VMC_BASE64_ALPHABET}" "${c}" value)
    math(EXPR bits "((${bits} << 6) | ${value}) & 0xFFFF")
    math(EXPR nbits "${nbits} + 6")
    if(nbits GREATER_EQUAL 8)
      math(EXPR nbits "${nbits} - 8")
      math(EXPR byte "(${bits} >> ${nbits}) & 0xFF" OUTPUT_FORMAT HEXADECIMAL)
      string(SUBSTRING "${byte}" 2 -1 byte)
      string(LENGTH "${byte}" digits)
      if(digits EQUAL 1)
        set(byte "0${byte}")
      endif()
      string(TOLOWER "${byte}" byte)
      string(APPEND hex "${byte}")
    endif()
  endforeach()
  set(${out_var} "${hex}" PARENT_SCOPE)
endfunction()

find_program(VMC_OPENSSL openssl)

# Writes SOURCE: C++ that adds the points of PEM_FILE's keys before main.
function(vmc_public_key_source pem_file source)
  if(NOT EXISTS "${pem_file}")
    message(FATAL_ERROR "public key file not found: ${pem_file}")
  endif()
  file(READ "${pem_file}" pem)
  string(REGEX MATCHALL "-----BEGIN [^-\n]*-----" begins "${pem}")
  if(NOT begins)
    message(FATAL_ERROR "${pem_file} holds no \"-----BEGIN PUBLIC KEY-----\" block")
  endif()
  foreach(begin IN LISTS begins)
    if(NOT begin STREQUAL "-----BEGIN PUBLIC KEY-----")
      message(FATAL_ERROR "${pem_file} holds a \"${begin}\" block: the file must hold only "
                          "P-256 public keys (make one with: openssl ec -in KEY.pem -pubout). "
                          "Nothing of it was built in.")
    endif()
  endforeach()
  string(REGEX MATCHALL "-----BEGIN PUBLIC KEY-----[^-]*-----END PUBLIC KEY-----" blocks "${pem}")
  list(LENGTH begins wanted)
  list(LENGTH blocks found)
  if(NOT wanted EQUAL found)
    message(FATAL_ERROR "${pem_file}: a PUBLIC KEY block without its END line")
  endif()
  set(points "")
  set(number 0)
  foreach(block IN LISTS blocks)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "-----(BEGIN|END) PUBLIC KEY-----" "" body "${block}")
    string(REGEX REPLACE "[ \t\r\n]" "" body "${body}")
    vmc_base64_to_hex("${body}" der)
    string(LENGTH "${VMC_P256_SPKI_PREFIX}" prefix_length)
    string(LENGTH "${der}" der_length)
    set(point "")
    if(der_length EQUAL 182)
      string(SUBSTRING "${der}" 0 ${prefix_length} prefix)
      string(SUBSTRING "${der}" ${prefix_length} -1 point)
    endif()
    if(NOT prefix STREQUAL VMC_P256_SPKI_PREFIX OR NOT point MATCHES "^04")
      message(FATAL_ERROR "${pem_file}: key ${number} is not an EC P-256 (prime256v1) public key "
                          "with an uncompressed point; nothing was built in")
    endif()
    # The curve check needs field arithmetic CMake does not have: openssl
    # refuses a point off the curve, and the program checks again at start.
    if(VMC_OPENSSL)
      set(block_file "${source}.key${number}.pem")
      file(WRITE "${block_file}" "${block}\n")
      execute_process(COMMAND "${VMC_OPENSSL}" pkey -pubin -noout -in "${block_file}"
                      RESULT_VARIABLE refused OUTPUT_QUIET ERROR_QUIET)
      file(REMOVE "${block_file}")
      if(refused)
        message(FATAL_ERROR "${pem_file}: key ${number}: the point is not on the curve P-256 "
                            "(openssl refuses it); nothing was built in")
      endif()
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," point "${point}")
    string(APPEND points "    {{${point}}},\n")
  endforeach()
  list(LENGTH blocks count)
  file(CONFIGURE OUTPUT "${source}" @ONLY CONTENT
"// Made by cmake/pubkeys.cmake: the points of the public keys in
// ${pem_file}.
#include \"record/signature.h\"

#include <string>

TrustedKeys builtInTrustedKeys()
{
    static const P256Point KEYS[] = {
${points}    };
    TrustedKeys keys;
    std::string error;
    keys.addBuiltIn(KEYS, ${count}, error); // a refusal is kept in keys.firstError()
    return keys;
}
")
endfunction()

function(vmc_embed_public_keys target)
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_public_keys.cpp")
  if(ARGC GREATER 1 AND NOT "${ARGV1}" STREQUAL "")
    get_filename_component(pem_file "${ARGV1}" ABSOLUTE)
    vmc_public_key_source("${pem_file}" "${source}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem_file}")
  else()
    file(CONFIGURE OUTPUT "${source}" @ONLY CONTENT
"// Made by cmake/pubkeys.cmake: this build has no public keys.
#include \"record/signature.h\"

TrustedKeys builtInTrustedKeys() { return TrustedKeys(); }
")
  endif()
  target_sources(${target} PRIVATE "${source}")
endfunction()
