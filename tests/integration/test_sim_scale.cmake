# Runs the device simulator.
target_compile_definitions(integration_test_sim_scale PRIVATE VANTOR_SIM="$<TARGET_FILE:vantor-sim>")
add_dependencies(integration_test_sim_scale vantor-sim)
