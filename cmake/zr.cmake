# Shared build helpers.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

option(ZR_SANITIZE "Build with AddressSanitizer and UBSan (the test build)" ON)
if(ZR_BOARD STREQUAL "target")
  set(ZR_SANITIZE OFF CACHE BOOL "" FORCE)
endif()
if(ZR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The board's tree (board/sim, the peripherals) is only built for the simulated board.
set(ZR_SIM OFF)
if(ZR_BOARD STREQUAL "sim")
  set(ZR_SIM ON)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# zr_add_gtest(NAME SOURCES... [LIBS libs...])
# One test program; every test case runs as its own process in a private IPC namespace
# (see common/testing/zr_test_main.cpp), so tests on the fixed SysV keys run in parallel.
function(zr_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ZR_SIM)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE zr_test_main ${ARG_LIBS} GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ZR_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZR_BUILD_DIR=${PROJECT_BINARY_DIR}")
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
