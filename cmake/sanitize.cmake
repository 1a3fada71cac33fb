# VISTREL_SANITIZE builds the whole tree with the listed sanitizers, e.g.
# "address;undefined" or "thread". Undefined behaviour aborts the process, so
# a test that hits it fails instead of printing a line nobody reads.
set(VISTREL_SANITIZE "" CACHE STRING "Sanitizers to build with: address;undefined or thread")

if(VISTREL_SANITIZE)
  if("thread" IN_LIST VISTREL_SANITIZE AND "address" IN_LIST VISTREL_SANITIZE)
    message(FATAL_ERROR "VISTREL_SANITIZE: thread and address cannot be combined")
  endif()
  # A sanitized tree is for finding faults, not for speed: -O1 with line
  # tables only builds in about half the time and every report still names
  # its file and line.
  foreach(language C CXX)
    string(REPLACE "-O2 -g" "-O1 -g1" CMAKE_${language}_FLAGS_RELWITHDEBINFO "${CMAKE_${language}_FLAGS_RELWITHDEBINFO}")
  endforeach()
  list(JOIN VISTREL_SANITIZE "," vistrel_sanitizers)
  add_compile_options(-fsanitize=${vistrel_sanitizers} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${vistrel_sanitizers})
  # The thread checks of debug builds run here too.
  add_compile_definitions(VISTREL_SANITIZED=1)
  if("undefined" IN_LIST VISTREL_SANITIZE)
    # A rate or a size computed in floating point and cast out of range is
    # undefined too, though GCC's undefined set leaves it out.
    add_compile_options(-fsanitize=float-cast-overflow -fno-sanitize-recover=undefined,float-cast-overflow)
    add_link_options(-fsanitize=float-cast-overflow)
  endif()
endif()
