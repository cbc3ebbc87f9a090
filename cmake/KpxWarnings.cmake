# Warnings as errors on our own targets only.
function(kpx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
