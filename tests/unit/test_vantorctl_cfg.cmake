# Runs the built vantorctl.
target_compile_definitions(unit_test_vantorctl_cfg PRIVATE VANTORCTL="$<TARGET_FILE:vantorctl>")
add_dependencies(unit_test_vantorctl_cfg vantorctl)
