# Third-party libraries. On Linux they come from Debian's packages; the Windows build points
# TSN_WINDOWS_DEPS at the prefix that scripts/windows-deps fills.

# One interface target per library, so that each of our libraries links only what it uses:
# tsn_dep_system (threads; on Windows the definitions and system libraries every body needs),
# tsn_dep_openssl, tsn_dep_sodium, tsn_dep_json, tsn_dep_zlib, tsn_dep_http (the HTTP transport's
# library) and tsn_dep_fuse (libfuse3 behind platform/fsp on Linux; nothing on Windows).
# tsn::deps is all of them, for the folders above the storage engine.
foreach(dep system openssl sodium json zlib http fuse)
  add_library(tsn_dep_${dep} INTERFACE)
endforeach()
add_library(tsn_deps INTERFACE)
add_library(tsn::deps ALIAS tsn_deps)

if(WIN32)
  set(TSN_WINDOWS_DEPS "" CACHE PATH "Prefix that scripts/windows-deps filled for mingw")
  if(NOT TSN_WINDOWS_DEPS OR NOT EXISTS ${TSN_WINDOWS_DEPS}/.complete)
    message(FATAL_ERROR "TSN_WINDOWS_DEPS does not name a finished dependency folder: "
      "export TSN_WINDOWS_DEPS=$(scripts/windows-deps) before configuring")
  endif()
  # A new dependency folder (new versions) makes every search result cached from the old one
  # stale: forget them so that they are found again.
  if(DEFINED CACHE{TSN_WINDOWS_DEPS_FOUND} AND NOT TSN_WINDOWS_DEPS_FOUND STREQUAL TSN_WINDOWS_DEPS)
    get_cmake_property(cached CACHE_VARIABLES)
    foreach(var IN LISTS cached)
      string(FIND "$CACHE{${var}}" "${TSN_WINDOWS_DEPS_FOUND}" at)
      if(at GREATER -1 AND NOT var STREQUAL "TSN_WINDOWS_DEPS_FOUND")
        unset(${var} CACHE)
      endif()
    endforeach()
  endif()
  set(TSN_WINDOWS_DEPS_FOUND ${TSN_WINDOWS_DEPS} CACHE INTERNAL "")
  # The prefix also holds GoogleTest and the nlohmann-json package files; zlib comes from the
  # mingw sysroot, linked statically like everything else.
  list(APPEND CMAKE_FIND_ROOT_PATH ${TSN_WINDOWS_DEPS})
  set(ZLIB_USE_STATIC_LIBS ON)
endif()

find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(ZLIB REQUIRED)

if(WIN32)
  # The prefix keeps the headers of OpenSSL and libsodium in one folder.
  target_include_directories(tsn_dep_system SYSTEM INTERFACE ${TSN_WINDOWS_DEPS}/include)
  target_compile_definitions(tsn_dep_system INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(tsn_dep_system INTERFACE ws2_32 crypt32 bcrypt ntdll)
  target_link_libraries(tsn_dep_openssl INTERFACE ${TSN_WINDOWS_DEPS}/lib/libcrypto.a tsn_dep_system)
  target_link_libraries(tsn_dep_sodium INTERFACE ${TSN_WINDOWS_DEPS}/lib/libsodium.a tsn_dep_system)
  target_compile_definitions(tsn_dep_sodium INTERFACE SODIUM_STATIC)
  target_link_libraries(tsn_dep_http INTERFACE winhttp)
else()
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
  find_package(CURL REQUIRED)
  target_link_libraries(tsn_dep_openssl INTERFACE OpenSSL::Crypto)
  target_link_libraries(tsn_dep_sodium INTERFACE PkgConfig::SODIUM)
  target_link_libraries(tsn_dep_fuse INTERFACE PkgConfig::FUSE3)
  target_link_libraries(tsn_dep_http INTERFACE CURL::libcurl)
endif()
target_link_libraries(tsn_dep_system INTERFACE Threads::Threads)
target_link_libraries(tsn_dep_json INTERFACE nlohmann_json::nlohmann_json)
target_link_libraries(tsn_dep_zlib INTERFACE ZLIB::ZLIB)
foreach(dep system openssl sodium json zlib http fuse)
  target_link_libraries(tsn_deps INTERFACE tsn_dep_${dep})
endforeach()
