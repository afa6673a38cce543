# Warning, sanitizer and checking flags shared by every target of the project.
function(kelvor_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${KELVOR_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
      -Wconversion -Wsign-conversion -Wnon-virtual-dtor -Wold-style-cast
      $<$<BOOL:${KELVOR_WERROR}>:-Werror>)
  endif()
endfunction()

if(KELVOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer cannot share a build with AddressSanitizer; its own preset
# keeps the batch's workers and the threaded conversion free of races.
if(KELVOR_SANITIZE_THREAD)
  if(KELVOR_SANITIZE)
    message(FATAL_ERROR "KELVOR_SANITIZE_THREAD and KELVOR_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The reformatter checks its window bound only where it costs nothing in
# release. A generator expression, so that the Debug configuration of a
# multi-configuration generator is checked too; every unit of a build sees
# the same value, as the inline code that reads it requires.
add_compile_definitions(
  $<$<OR:$<BOOL:${KELVOR_CHECKED}>,$<BOOL:${KELVOR_SANITIZE}>,$<CONFIG:Debug>>:KELVOR_CHECKED=1>)
