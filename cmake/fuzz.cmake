# VISTREL_FUZZ builds the tree for libFuzzer (clang only): every library with
# coverage, ASan and UBSan, and the targets of fuzz/. Tests and benchmarks
# are left out of such a tree.
option(VISTREL_FUZZ "Build the libFuzzer targets of fuzz/ (needs clang)" OFF)

if(VISTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VISTREL_FUZZ needs clang (CXX=clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
