# Writes a C++ source that carries the built-in model files: one byte array per
# file and a table in alphabetical order of the names. Line ends are written as
# CRLF whatever the checkout made of them.
# Usage: cmake -DMODELS_DIR=<dir> -DOUTPUT=<file.cpp> -P embed_models.cmake
file(GLOB model_files RELATIVE ${MODELS_DIR} ${MODELS_DIR}/*.json)
list(SORT model_files)

set(arrays "")
set(entries "")
set(index 0)
get_filename_component(out_dir ${OUTPUT} DIRECTORY)
foreach(name IN LISTS model_files)
  file(READ ${MODELS_DIR}/${name} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  set(normalized ${out_dir}/embed_models_${index}.tmp)
  file(WRITE ${normalized} "${text}")
  file(READ ${normalized} hex HEX)
  file(REMOVE ${normalized})
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "constexpr char kFile${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${name}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from libs/sdk/models by embed_models.cmake; do not edit.
#include \"quorvane/sdk/model_registry.hpp\"

namespace quorvane::sdk {
namespace {
${arrays}
constexpr BuiltinModelFile kFiles[] = {
${entries}};
}  // namespace

std::span<const BuiltinModelFile> builtin_model_files() { return kFiles; }

}  // namespace quorvane::sdk
")
# Rewrite only on change so an unchanged table does not rebuild the library.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
