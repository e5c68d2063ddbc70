# The launcher's four libraries in the Windows build: static MinGW builds of
# OpenSSL, libcurl, jsoncpp and libzstd that scripts/windows-deps.sh makes from
# Debian's sources, found under LUMACAST_WINDOWS_DEPS (include/, lib/) and
# offered under the names the native build's find_package gives them.
set(LUMACAST_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows builds of OpenSSL, libcurl, jsoncpp and libzstd (scripts/windows-deps.sh prints it)")

function(lumacast_windows_deps_import)
  set(prefix ${LUMACAST_WINDOWS_DEPS})
  if(NOT prefix)
    message(FATAL_ERROR "the Windows launcher needs its libraries: run scripts/windows-deps.sh and pass the "
                        "folder it prints as -DLUMACAST_WINDOWS_DEPS=..., or -DLUMACAST_LAUNCHER=OFF")
  endif()
  foreach(lib ssl crypto curl jsoncpp zstd)
    if(NOT EXISTS ${prefix}/lib/lib${lib}.a)
      message(FATAL_ERROR "${prefix}/lib/lib${lib}.a is missing; run scripts/windows-deps.sh and pass the "
                          "folder it prints as -DLUMACAST_WINDOWS_DEPS=..., or -DLUMACAST_LAUNCHER=OFF")
    endif()
  endforeach()
  find_library(lumacast_zlib NAMES libz.a REQUIRED)

  add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
  set_target_properties(OpenSSL::Crypto PROPERTIES
    IMPORTED_LOCATION ${prefix}/lib/libcrypto.a
    INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;advapi32;user32")
  add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
  set_target_properties(OpenSSL::SSL PROPERTIES
    IMPORTED_LOCATION ${prefix}/lib/libssl.a
    INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
    INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
  add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION ${prefix}/lib/libcurl.a
    INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;${lumacast_zlib};ws2_32;crypt32;bcrypt;wldap32;normaliz")
  add_library(JsonCpp::JsonCpp STATIC IMPORTED GLOBAL)
  set_target_properties(JsonCpp::JsonCpp PROPERTIES
    IMPORTED_LOCATION ${prefix}/lib/libjsoncpp.a
    INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include)
  add_library(zstd::libzstd_static STATIC IMPORTED GLOBAL)
  set_target_properties(zstd::libzstd_static PROPERTIES
    IMPORTED_LOCATION ${prefix}/lib/libzstd.a
    INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include)
endfunction()
