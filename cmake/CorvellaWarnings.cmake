# Warnings are on for our own targets only; third-party headers come in as SYSTEM includes.
function(corvella_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
endfunction()
