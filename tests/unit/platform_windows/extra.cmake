# A small child program the runner and quoting tests start: it reports its arguments and can
# misbehave on request (exit codes, floods, sleeps, grandchildren).
add_executable(lidward_test_child ${dir}/child/test_child.cpp)
target_compile_options(lidward_test_child PRIVATE -municode)
target_link_options(lidward_test_child PRIVATE -municode)
target_link_libraries(lidward_test_child PRIVATE shell32)
lidward_warnings(lidward_test_child)
add_dependencies(unit_${name} lidward_test_child)
target_link_libraries(unit_${name} PRIVATE shell32)
