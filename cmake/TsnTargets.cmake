# Helpers that turn a source folder into a library or a test program.

set(TSN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wformat=2 -Werror)

# The folder of platform bodies this build compiles: posix/ or win32/.
set(TSN_OS_DIR posix)
if(WIN32)
  set(TSN_OS_DIR win32)
endif()

# TSN_UNITY_LIBRARIES compiles the libraries eight files to a unit, as the test programs are
# always: far less to compile for the sanitizer builds, which CI makes on a small machine. The
# files below define helpers (in unnamed namespaces) whose names clash with another file's of
# their library, or types that hold such helpers (which GCC refuses outside a unit's main
# file): each is compiled alone.
option(TSN_UNITY_LIBRARIES "Compile the libraries as unity builds" OFF)
set(TSN_UNITY_ALONE
  core/crypto/AesSiv.cpp
  core/file/PiecePagePool.cpp
  core/fs/change/RenameForms.cpp
  gui/dialogs/VaultDirPrefs.cpp
  gui/windows/WizardModel.cpp
  service/DevKeyFile.cpp
  service/MountSession.cpp
)

# Makes `target`, a library of the sources listed, a unity build when TSN_UNITY_LIBRARIES is on.
function(tsn_unity_library target)
  if(NOT TSN_UNITY_LIBRARIES)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  foreach(file ${TSN_UNITY_ALONE})
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${file} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

function(tsn_glob_sources out dir)
  file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/common/*.cpp ${dir}/${TSN_OS_DIR}/*.cpp)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# tsn_add_library(name [folder]): the library tsn_<name> of the sources in <folder> (default:
# the folder <name>). A folder without sources yet gives an interface library.
function(tsn_add_library name)
  set(folder ${name})
  if(ARGC GREATER 1)
    set(folder ${ARGV1})
  endif()
  tsn_glob_sources(sources ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  if(NOT sources)
    add_library(tsn_${name} INTERFACE)
    target_include_directories(tsn_${name} INTERFACE ${CMAKE_SOURCE_DIR})
    return()
  endif()
  add_library(tsn_${name} STATIC ${sources})
  target_include_directories(tsn_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(tsn_${name} PRIVATE ${TSN_WARNINGS})
  tsn_unity_library(tsn_${name})
endfunction()

# tsn_add_layer(name folder [more source folders]): the library tsn_<name> of the sources in
# <folder> (and the further folders named), like tsn_add_library, but it and its users see of the source tree only <folder> (as "<folder>/...",
# through a folder of the build tree that holds one link to it) and the folders of the layers it
# links to. An include that reaches a layer the library does not link to is then not found, so the
# link graph is the only way for one layer to see another.
function(tsn_add_layer name folder)
  tsn_glob_sources(sources ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  foreach(extra ${ARGN})
    tsn_glob_sources(found ${CMAKE_CURRENT_SOURCE_DIR}/${extra})
    list(APPEND sources ${found})
  endforeach()
  set(exposed ${CMAKE_BINARY_DIR}/layers/tsn_${name})
  get_filename_component(parent ${exposed}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ${exposed}/${folder} SYMBOLIC)
  add_library(tsn_${name} STATIC ${sources})
  target_include_directories(tsn_${name} PUBLIC ${exposed})
  target_compile_options(tsn_${name} PRIVATE ${TSN_WARNINGS})
  tsn_unity_library(tsn_${name})
endfunction()

# Links `target` to the libraries after it, as PUBLIC for a static library and INTERFACE for an
# interface library (a folder without sources yet).
function(tsn_link_public target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${target} INTERFACE ${ARGN})
  else()
    target_link_libraries(${target} PUBLIC ${ARGN})
  endif()
endfunction()

# Registers a GoogleTest program with CTest. Natively every test case becomes its own CTest test;
# a cross-built program runs whole under the emulator (Wine), which the toolchain file names.
# WINDOWS_SHARDS n (cross-built only) makes it n CTest tests instead, each running every n-th case
# (GoogleTest's sharding) with a report of its own, one at a time: the shards of a window-test
# program share the X display (pointer, focus, foreground). A shard stuck inside Wine is stopped
# after 420 s and run once more (scripts/wine-run says so); a failing case is never run again.
function(tsn_register_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WINDOWS_SHARDS" "")
  if(CMAKE_CROSSCOMPILING AND arg_WINDOWS_SHARDS)
    math(EXPR last "${arg_WINDOWS_SHARDS} - 1")
    foreach(index RANGE ${last})
      set(name ${target}_shard${index})
      add_test(NAME ${name} COMMAND ${target})
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK tsn_display ENVIRONMENT
        "GTEST_TOTAL_SHARDS=${arg_WINDOWS_SHARDS};GTEST_SHARD_INDEX=${index};TSN_GTEST_REPORT=${name};TSN_WINE_TIMEOUT=420;TSN_WINE_RETRY_HANG=1")
    endforeach()
  elseif(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
  else()
    include(GoogleTest)
    # Labelled with the program's name, so that one program's cases can be run alone
    # (ctest -L), as the sanitizer runs do.
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 600 LABELS ${target})
  endif()
endfunction()
