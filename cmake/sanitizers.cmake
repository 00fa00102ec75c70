# Sanitizer builds: -DTAVLO_SANITIZE="address;undefined" (or any list of
# -fsanitize= names the compiler knows, e.g. "thread" or "leak").
#
# Included near the top of the project so that every target (the library,
# the platform layer, the host, the tests) is built and linked with the same
# runtime. A finding of UndefinedBehaviorSanitizer aborts the process, so a
# test that triggers one fails instead of printing a line nobody reads.
set(TAVLO_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address;undefined (empty: none)")

if(TAVLO_SANITIZE)
  if(MSVC OR WIN32)
    message(FATAL_ERROR "TAVLO_SANITIZE is for GCC and Clang on Linux")
  endif()
  list(JOIN TAVLO_SANITIZE "," _tavlo_sanitizers)
  set(_tavlo_sanitize_flags -fsanitize=${_tavlo_sanitizers} -fno-omit-frame-pointer)
  if("undefined" IN_LIST TAVLO_SANITIZE)
    list(APPEND _tavlo_sanitize_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_tavlo_sanitize_flags})
  # GCC's instrumentation hides initialisations from its flow analysis and
  # reports uninitialised uses that are not there (in <regex> and
  # <functional>); the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(${_tavlo_sanitize_flags})
  # Clang links the sanitizer runtime into executables only; shared libraries
  # built with -Wl,--no-undefined need the shared runtime to resolve against.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_link_options(-shared-libsan)
  endif()
  message(STATUS "Sanitizers: ${_tavlo_sanitizers}")
endif()
