# Runs the device simulator, vantorctl and the git command line.
target_compile_definitions(integration_test_vantorctl_history PRIVATE
  VANTOR_SIM="$<TARGET_FILE:vantor-sim>" VANTORCTL="$<TARGET_FILE:vantorctl>")
add_dependencies(integration_test_vantorctl_history vantor-sim vantorctl)
