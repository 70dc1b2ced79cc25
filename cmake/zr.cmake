# Shared build helpers.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

option(ZR_SANITIZE "Build with AddressSanitizer and UBSan (the test build)" ON)
if(ZR_BOARD STREQUAL "target")
  set(ZR_SANITIZE OFF CACHE BOOL "" FORCE)
  # 32-bit ARM: a 64-bit time_t keeps the clock and timegm right past 19 January 2038, and
  # 64-bit offsets keep files past 2 GiB. Records with a fixed layout use fixed-width fields,
  # so neither changes a byte of them.
  add_compile_definitions(_TIME_BITS=64 _FILE_OFFSET_BITS=64)
endif()
# ThreadSanitizer build (build-tsan/ of scripts/test): the target tsan_tests builds the
# recorder's, the board's and the multiplexer module's test programs, whose cases carry the
# label "tsan". What is unlocked by design is suppressed in cmake/tsan_suppressions.txt
# (zr_test_main points TSan at it, for the test and the programs it starts).
option(ZR_TSAN "Build with ThreadSanitizer instead of AddressSanitizer and UBSan" OFF)
if(ZR_TSAN)
  set(ZR_SANITIZE OFF CACHE BOOL "" FORCE)
  # TSan does not model fences; the fences that remain pair with another process (shared
  # memory, the frame queue) or order a seqlock's plain copy, which TSan cannot see either way.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
  add_custom_target(tsan_tests)
endif()
if(ZR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

# The board's tree (board/sim, the peripherals) is only built for the simulated board.
set(ZR_SIM OFF)
if(ZR_BOARD STREQUAL "sim")
  set(ZR_SIM ON)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# ARM unit tests: on the target build, the test programs that need no simulated board are
# built too and run under qemu-arm-static (label "arm"). `-L /` takes the loader and the libc
# from the armhf multiarch; the cross toolchain's tree (/usr/arm-linux-gnueabihf) has a loader
# that does not match that libc, and every program starting a thread crashes under it.
set(ZR_ARM_TESTS OFF)
if(ZR_BOARD STREQUAL "target")
  find_package(GTest QUIET)
  find_program(ZR_QEMU_ARM qemu-arm-static)
  if(GTest_FOUND AND ZR_QEMU_ARM)
    set(ZR_ARM_TESTS ON)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZR_QEMU_ARM} -L /)
    include(GoogleTest)
  else()
    message(STATUS "ARM unit tests off: needs libgtest-dev:armhf and qemu-user-static")
  endif()
endif()

# One GoogleTest program; its cases become CTest tests named PREFIX<case> with LABEL ("" none).
function(zr_gtest_program name sources libs prefix label)
  add_executable(${name} ${sources})
  if(ZR_TSAN AND name MATCHES "^(recorder|board|zr_mux)_")
    set(label tsan)
    add_dependencies(tsan_tests ${name})
  endif()
  target_link_libraries(${name} PRIVATE zr_test_main ${libs} GTest::gmock)
  # ENVIRONMENT last: the discovery script splits its value at the ';', and ZR_BUILD_DIR (also
  # compiled into zr_test_main) is lost; any property after it would be too.
  set(props)
  if(label)
    list(APPEND props LABELS ${label})
  endif()
  list(APPEND props ENVIRONMENT "ZR_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZR_BUILD_DIR=${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_PREFIX "${prefix}" PROPERTIES ${props})
endfunction()

# zr_add_gtest(NAME [ARM] SOURCES... [LIBS libs...])
# One test program; every test case runs as its own process in a private IPC namespace
# (see common/testing/zr_test_main.cpp), so tests on the fixed SysV keys run in parallel.
# ARM: a program of the target build instead, run under qemu-arm-static, its cases named
# "arm.<case>" with the label "arm". Only for tests that need no simulated board: on the
# target every board path is the real one.
function(zr_add_gtest name)
  cmake_parse_arguments(ARG "ARM" "" "SOURCES;LIBS" ${ARGN})
  set(srcs ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  if(ARG_ARM AND ZR_ARM_TESTS)
    zr_gtest_program(${name} "${srcs}" "${ARG_LIBS}" "arm." arm)
  elseif(NOT ARG_ARM AND ZR_SIM)
    zr_gtest_program(${name} "${srcs}" "${ARG_LIBS}" "" "")
  endif()
endfunction()

# zr_glob_tests(PREFIX DIR LIBS...): one test program per <DIR>/<module>/tests folder.
function(zr_glob_tests prefix dir)
  if(NOT ZR_SIM)
    return()
  endif()
  file(GLOB test_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*/tests ${dir}/*/*/tests
       ${dir}/*/*/*/tests ${dir}/tests)
  foreach(td ${test_dirs})
    if(IS_DIRECTORY ${td})
      file(GLOB srcs CONFIGURE_DEPENDS ${td}/*.cpp ${td}/*.c)
      if(srcs)
        file(RELATIVE_PATH rel ${dir} ${td})
        string(REGEX REPLACE "/?tests$" "" rel "${rel}")
        string(REPLACE "/" "_" rel "${rel}")
        if(rel STREQUAL "")
          set(tname ${prefix}_tests)
        else()
          set(tname ${prefix}_${rel}_tests)
        endif()
        zr_add_gtest(${tname} SOURCES ${srcs} LIBS ${ARGN})
      endif()
    endif()
  endforeach()
endfunction()

# Sources of a tree, without its tests and programs' mains.
function(zr_glob_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/tests/|/main\\.(c|cpp)$|/tools/")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
