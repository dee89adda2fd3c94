# The C++ files' formatting is a step of the build, as the page's prettier
# is: scripts/check-cpp-format names each file clang-format 14 would change
# and fails the build (it passes with one line where version 14 is absent).
file(GLOB_RECURSE qv_cpp_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/libs/*.cpp ${CMAKE_SOURCE_DIR}/libs/*.hpp ${CMAKE_SOURCE_DIR}/libs/*.h
  ${CMAKE_SOURCE_DIR}/apps/*.cpp ${CMAKE_SOURCE_DIR}/apps/*.hpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/*.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/*.hpp
  ${CMAKE_SOURCE_DIR}/tests/support/*.cpp ${CMAKE_SOURCE_DIR}/tests/support/*.hpp
  ${CMAKE_SOURCE_DIR}/tests/compile/*.cpp ${CMAKE_SOURCE_DIR}/tests/fuzz/*.cpp
  ${CMAKE_SOURCE_DIR}/bench/*.cpp ${CMAKE_SOURCE_DIR}/bench/*.hpp
  ${CMAKE_SOURCE_DIR}/web/src/wasm/*.cpp ${CMAKE_SOURCE_DIR}/web/src/wasm/*.hpp)
set(qv_cpp_format_stamp ${CMAKE_BINARY_DIR}/.cpp-format-checked)
add_custom_command(
  OUTPUT ${qv_cpp_format_stamp}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-cpp-format --repo ${CMAKE_SOURCE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${qv_cpp_format_stamp}
  DEPENDS ${qv_cpp_sources} ${CMAKE_SOURCE_DIR}/.clang-format ${CMAKE_SOURCE_DIR}/scripts/check-cpp-format
  COMMENT "Checking the C++ formatting (clang-format 14)"
  VERBATIM)
add_custom_target(quorvane_cpp_format ALL DEPENDS ${qv_cpp_format_stamp})
