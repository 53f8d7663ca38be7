# These tests share the Wine desktop (one X display): the cursor, the keyboard focus and the
# screen contents. One at a time, then.
target_link_libraries(unit_${name} PRIVATE lidward_shell_win32)
list(APPEND unit_properties RESOURCE_LOCK wine_desktop)
