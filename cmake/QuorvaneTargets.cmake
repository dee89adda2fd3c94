# Helpers that give every library and program the same shape:
#   libs/<name>/include/quorvane/<name>/*.hpp   public headers
#   libs/<name>/src/*.cpp                       sources (globbed; add files freely)
#   libs/<name>/tests/*.cpp                     GoogleTest cases, one test binary per library
set(QV_WARNINGS -Wall -Wextra)
if(QV_WERROR)
  # GCC 12 reports false positives of these inside libstdc++ and coroutine frames at -O2; they stay warnings.
  list(APPEND QV_WARNINGS -Werror -Wno-error=maybe-uninitialized -Wno-error=restrict
       -Wno-error=mismatched-new-delete -Wno-error=free-nonheap-object)
endif()

function(qv_apply_warnings target)
  target_compile_options(${target} PRIVATE ${QV_WARNINGS})
endfunction()

# qv_library(<name> [DEPS public deps...] [PRIVATE_DEPS private deps...])
# TEST_MAIN names the main of the library's test binary (default: gtest's own).
function(qv_library name)
  cmake_parse_arguments(ARG "" "TEST_MAIN" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(srcs)
    add_library(qv_${name} STATIC ${srcs})
    target_include_directories(qv_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(qv_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    qv_apply_warnings(qv_${name})
  else()
    add_library(qv_${name} INTERFACE)
    target_include_directories(qv_${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(qv_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(quorvane::${name} ALIAS qv_${name})
  if(NOT ARG_TEST_MAIN)
    set(ARG_TEST_MAIN GTest::gtest_main)
  endif()
  qv_library_tests(${name} ${ARG_TEST_MAIN})
endfunction()

# One test binary per library from tests/*.cpp, with `test_main` as its main.
function(qv_library_tests name test_main)
  file(GLOB_RECURSE tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT tsrcs)
    return()
  endif()
  add_executable(qv_${name}_tests ${tsrcs})
  target_include_directories(qv_${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(qv_${name}_tests PRIVATE quorvane::${name} qv_testing GTest::gtest GTest::gmock ${test_main})
  target_compile_definitions(qv_${name}_tests PRIVATE QV_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  qv_apply_warnings(qv_${name}_tests)
  gtest_discover_tests(qv_${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()

# qv_program(<name> DEPS ...): apps/<name>/main.cpp (+ any other .cpp beside it)
function(qv_program name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  qv_apply_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
