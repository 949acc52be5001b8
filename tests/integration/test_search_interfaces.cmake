# Runs the device simulator and the vantorctl program.
target_compile_definitions(integration_test_search_interfaces PRIVATE
  VANTOR_SIM="$<TARGET_FILE:vantor-sim>" VANTORCTL="$<TARGET_FILE:vantorctl>")
add_dependencies(integration_test_search_interfaces vantor-sim vantorctl)
