# Third-party libraries. On Linux they come from Debian's packages; the Windows build points
# TSN_WINDOWS_DEPS at the prefix that scripts/windows-deps fills.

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
  target_include_directories(tsn_deps SYSTEM INTERFACE ${TSN_WINDOWS_DEPS}/include)
  target_link_libraries(tsn_deps INTERFACE
    ${TSN_WINDOWS_DEPS}/lib/libcrypto.a ${TSN_WINDOWS_DEPS}/lib/libsodium.a
    winhttp ws2_32 crypt32 bcrypt)
  target_compile_definitions(tsn_deps INTERFACE SODIUM_STATIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
else()
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
  find_package(CURL REQUIRED)
  target_link_libraries(tsn_deps INTERFACE
    OpenSSL::Crypto PkgConfig::SODIUM PkgConfig::FUSE3 CURL::libcurl)
endif()
target_link_libraries(tsn_deps INTERFACE nlohmann_json::nlohmann_json ZLIB::ZLIB Threads::Threads)
