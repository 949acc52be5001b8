# Runs the device simulator.
target_compile_definitions(integration_test_transfer_sim PRIVATE VANTOR_SIM="$<TARGET_FILE:vantor-sim>")
add_dependencies(integration_test_transfer_sim vantor-sim)
