# The bridge protocol is the GTK shell's GTK-free part; built here directly, so the test also runs
# in trees built without the GTK shell (the sanitizer builds).
target_sources(unit_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src/shell/gtk/bridge_protocol.cpp)
