# The hardening Debian builds its own packages with: stack protection,
# checked string and memory calls, read-only relocations bound at start,
# position-independent executables. Sanitized and fuzzing trees go without:
# fortified calls hide faults from the sanitizers.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
if(NOT VISTREL_SANITIZE AND NOT VISTREL_FUZZ)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)
