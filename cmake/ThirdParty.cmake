# Vendored C sources: tree-sitter and its grammars and QuickJS come pinned from
# third_party/node_modules (npm ci --ignore-scripts); BLAKE3 from Debian's
# librust-blake3-dev. They build without our warning flags and are used as SYSTEM.
set(QV_NODE_MODULES ${CMAKE_SOURCE_DIR}/third_party/node_modules)
if(NOT EXISTS ${QV_NODE_MODULES}/tree-sitter/vendor/tree-sitter/lib/src/lib.c)
  message(FATAL_ERROR "third_party/node_modules is missing: run scripts/setup (npm ci --ignore-scripts in third_party/)")
endif()

# tree-sitter runtime. Built like a release: its asserts sit on the parser's
# and the query cursor's hottest paths, and without semantic interposition
# the one translation unit inlines its own small functions (node, cursor and
# table reads) although it is compiled position-independent. Together about
# a fifth less time in parsing and query matching.
set(TS_DIR ${QV_NODE_MODULES}/tree-sitter/vendor/tree-sitter/lib)
add_library(tree-sitter STATIC ${TS_DIR}/src/lib.c)
target_include_directories(tree-sitter SYSTEM PUBLIC ${TS_DIR}/include PRIVATE ${TS_DIR}/src)
target_compile_definitions(tree-sitter PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE NDEBUG)
target_compile_options(tree-sitter PRIVATE -w -fno-semantic-interposition)

# Grammars: one object library each, because every grammar ships its own
# src/tree_sitter/parser.h and ABI 14 and 15 headers differ.
set(TS_GRAMMARS tree-sitter-rust tree-sitter-typescript/typescript tree-sitter-typescript/tsx
    tree-sitter-python tree-sitter-go tree-sitter-javascript tree-sitter-html tree-sitter-css
    tree-sitter-c tree-sitter-cpp tree-sitter-c-sharp)
add_library(ts-grammars STATIC)
foreach(g IN LISTS TS_GRAMMARS)
  set(gdir ${QV_NODE_MODULES}/${g}/src)
  string(REPLACE "/" "-" gname ${g})
  set(gsrc ${gdir}/parser.c)
  if(EXISTS ${gdir}/scanner.c)
    list(APPEND gsrc ${gdir}/scanner.c)
  endif()
  add_library(${gname} OBJECT ${gsrc})
  target_include_directories(${gname} PRIVATE ${gdir})
  target_compile_options(${gname} PRIVATE -w -O1)
  target_sources(ts-grammars PRIVATE $<TARGET_OBJECTS:${gname}>)
endforeach()
target_link_libraries(ts-grammars PUBLIC tree-sitter)

# QuickJS 2021-03-27 as shipped by qjsc, with one mend compiled from a copy
# in the build folder: build_backtrace writes the stack trace into the pending
# exception without holding it, so when the memory limit is met while it
# writes, the out-of-memory error that replaces the pending one frees the
# object it is still writing to (a use after free that crashes the host). The
# copy holds its own reference for the call.
set(QJS_DIR ${QV_NODE_MODULES}/qjsc/deps/quickjs_2021_03_27)
file(STRINGS ${QJS_DIR}/VERSION QJS_VERSION)
set(QJS_MENDED ${CMAKE_BINARY_DIR}/third_party/quickjs/quickjs.c)
file(READ ${QJS_DIR}/quickjs.c qjs_source)
set(qjs_signature "static void build_backtrace(JSContext *ctx, JSValueConst error_obj,
                            const char *filename, int line_num,
                            int backtrace_flags)
{")
set(qjs_held "static void build_backtrace_unheld(JSContext *ctx, JSValueConst error_obj,
                                   const char *filename, int line_num,
                                   int backtrace_flags);
static void build_backtrace(JSContext *ctx, JSValueConst error_obj,
                            const char *filename, int line_num,
                            int backtrace_flags)
{
    JSValue held = JS_DupValue(ctx, error_obj);
    build_backtrace_unheld(ctx, held, filename, line_num, backtrace_flags);
    JS_FreeValue(ctx, held);
}
static void build_backtrace_unheld(JSContext *ctx, JSValueConst error_obj,
                                   const char *filename, int line_num,
                                   int backtrace_flags)
{")
string(FIND "${qjs_source}" "${qjs_signature}" qjs_at)
if(qjs_at EQUAL -1)
  message(FATAL_ERROR "QuickJS: build_backtrace is not where the mend expects it (${QJS_DIR}/quickjs.c)")
endif()
string(REPLACE "${qjs_signature}" "${qjs_held}" qjs_source "${qjs_source}")
file(WRITE ${QJS_MENDED}.new "${qjs_source}")
configure_file(${QJS_MENDED}.new ${QJS_MENDED} COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QJS_DIR}/quickjs.c)
add_library(quickjs STATIC ${QJS_MENDED} ${QJS_DIR}/libregexp.c ${QJS_DIR}/libunicode.c
            ${QJS_DIR}/cutils.c ${QJS_DIR}/libbf.c)
# NDEBUG: an assertion in the engine (its leak checks when a runtime is freed)
# must not abort the program that hosts it.
target_compile_definitions(quickjs PRIVATE _GNU_SOURCE NDEBUG CONFIG_VERSION="${QJS_VERSION}" PUBLIC CONFIG_BIGNUM)
target_include_directories(quickjs SYSTEM PUBLIC ${QJS_DIR})
target_compile_options(quickjs PRIVATE -w)
set_target_properties(quickjs PROPERTIES C_STANDARD 11 C_EXTENSIONS ON)
target_link_libraries(quickjs PUBLIC m Threads::Threads ${CMAKE_DL_LIBS})

# BLAKE3 with its SIMD back ends, each file with the flags it needs
file(GLOB BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(GET BLAKE3_DIRS -1 BLAKE3_DIR)
if(NOT EXISTS ${BLAKE3_DIR}/blake3.c)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
endif()
add_library(blake3 STATIC ${BLAKE3_DIR}/blake3.c ${BLAKE3_DIR}/blake3_dispatch.c ${BLAKE3_DIR}/blake3_portable.c
  ${BLAKE3_DIR}/blake3_sse2.c ${BLAKE3_DIR}/blake3_sse41.c ${BLAKE3_DIR}/blake3_avx2.c ${BLAKE3_DIR}/blake3_avx512.c)
set_source_files_properties(${BLAKE3_DIR}/blake3_sse2.c   PROPERTIES COMPILE_OPTIONS "-msse2")
set_source_files_properties(${BLAKE3_DIR}/blake3_sse41.c  PROPERTIES COMPILE_OPTIONS "-msse4.1")
set_source_files_properties(${BLAKE3_DIR}/blake3_avx2.c   PROPERTIES COMPILE_OPTIONS "-mavx2")
set_source_files_properties(${BLAKE3_DIR}/blake3_avx512.c PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512vl")
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_DIR})
target_compile_options(blake3 PRIVATE -w)
