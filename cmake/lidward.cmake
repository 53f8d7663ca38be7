function(lidward_warnings target)
  target_compile_options(${target} PRIVATE ${LIDWARD_WARNINGS})
endfunction()
