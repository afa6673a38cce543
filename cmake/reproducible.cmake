# What keeps the bytes of a build free of where and when it ran (the build
# stamp itself is build_stamp.cmake's).
#
# Paths: __FILE__ and the debug information name files relative to the
# source and the build directory. GCC takes the last map that matches and
# clang the longest, so a build directory inside the source tree maps as
# itself either way. Debug builds keep the full paths, for the debugger.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(
    $<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>
    $<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/>)
endif()

# The PE header's link time: the MinGW linker writes the current time there
# unless told not to.
if(MINGW)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
