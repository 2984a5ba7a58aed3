# The fuzz build (KR_FUZZ, clang only): every library is instrumented for
# libFuzzer's coverage and runs under AddressSanitizer and
# UndefinedBehaviorSanitizer; the harnesses alone link libFuzzer's main.
# Tests and benchmarks belong to the ordinary builds.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KR_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()
set(KR_TESTS OFF)
set(KR_BENCHMARKS OFF)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
  -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
# GCC's "-Wfloat-conversion" pragmas around tables of literals do not reach
# clang's name for the same warning.
add_compile_options(-Wno-implicit-float-conversion)
