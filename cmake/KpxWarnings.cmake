# Warnings as errors on our own targets only.
function(kpx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Plug-in code: GCC's unique symbols (inline variables, template statics) mark a
# library NODELETE, so the agent could never unload or replace it.
function(kpx_unloadable target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
endfunction()
