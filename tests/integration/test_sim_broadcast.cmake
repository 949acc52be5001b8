# Runs the device simulator.
target_compile_definitions(integration_test_sim_broadcast PRIVATE VANTOR_SIM="$<TARGET_FILE:vantor-sim>")
add_dependencies(integration_test_sim_broadcast vantor-sim)
