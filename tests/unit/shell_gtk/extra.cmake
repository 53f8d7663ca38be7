# The bridge protocol lives in the GTK shell library.
if(TARGET lidward_shell_gtk)
  target_link_libraries(unit_${name} PRIVATE lidward_shell_gtk)
endif()
