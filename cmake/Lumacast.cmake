# Shared build rules: warnings, sanitizers, the static Windows runtime and
# test registration for both builds.

set(LUMACAST_WINDOWS OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(LUMACAST_WINDOWS ON)
endif()

if(LUMACAST_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(LUMACAST_FUZZ)
  # Coverage for every library a fuzz target links.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(LUMACAST_WINDOWS)
  # Nothing has to sit beside the DLLs and test programs.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# Our own code gets the full set of warnings; with LUMACAST_WERROR (CI and
# every scripts/test.sh build) they are errors.
function(lumacast_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wcast-align -Wnull-dereference -Wdouble-promotion
    -Wformat=2)
  if(LUMACAST_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# GoogleTest: Debian's package natively, built from its sources for Windows.
if(LUMACAST_TESTS)
  if(LUMACAST_WINDOWS)
    if(NOT TARGET gtest)
      set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
      add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    endif()
    set(LUMACAST_GTEST_LIBS gtest gtest_main)
  else()
    find_package(GTest REQUIRED)
    set(LUMACAST_GTEST_LIBS GTest::gtest GTest::gtest_main)
  endif()
endif()

# lumacast_run_path(VAR PATH): PATH as a program of this build sees it, for
# paths compiled into tests or passed on their command lines; Wine sees the
# Linux root as drive Z:.
function(lumacast_run_path var path)
  if(LUMACAST_WINDOWS)
    set(path "Z:${path}")
  endif()
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

# One CTest entry per test program: each start of Wine costs seconds, so the
# Windows programs run all their cases in one process (CMake runs them through
# CMAKE_CROSSCOMPILING_EMULATOR).
function(lumacast_add_gtest target)
  add_test(NAME ${target} COMMAND ${target} --gtest_color=no ${ARGN})
  set_tests_properties(${target} PROPERTIES TIMEOUT 900)
endfunction()

# lumacast_add_fuzzer(name SOURCES files... LIBS targets... SEEDS dirs-or-files...)
# Fuzz build: a libFuzzer program and a bounded CTest run (label "fuzz",
# LUMACAST_FUZZ_SECONDS each, default 60). Test build: a replay program that
# runs the seeds through the same entry point under the sanitizers.
set(LUMACAST_FUZZ_SECONDS 60 CACHE STRING "Seconds each fuzz target runs under CTest")
function(lumacast_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(LUMACAST_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    lumacast_warnings(${name})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
              sh -c "mkdir -p '${corpus}' && exec \"$0\" -max_total_time=${LUMACAST_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${corpus}' \"$@\""
              $<TARGET_FILE:${name}> ${F_SEEDS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 900)
  else()
    add_executable(${name}_replay ${F_SOURCES} $<TARGET_OBJECTS:lumacast_fuzz_replay>)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    lumacast_warnings(${name}_replay)
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_SEEDS})
  endif()
endfunction()

# lumacast_add_folders([ALL dirs...] [WINDOWS dirs...] [POSIX dirs...])
# Adds the listed subfolders of the current folder that belong to this
# build's platform: ALL in every build, WINDOWS in the MinGW build, POSIX in
# the native one. A listed folder without a CMakeLists.txt is an error, so a
# misspelt or missing folder never drops out of the build unnoticed.
function(lumacast_add_folders)
  cmake_parse_arguments(F "" "" "ALL;WINDOWS;POSIX" ${ARGN})
  set(dirs ${F_ALL})
  if(LUMACAST_WINDOWS)
    list(APPEND dirs ${F_WINDOWS})
  else()
    list(APPEND dirs ${F_POSIX})
  endif()
  foreach(dir ${dirs})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "the build expects ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()
