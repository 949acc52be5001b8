# Runs the device simulator; builds firmware images as it checks them.
target_compile_definitions(integration_test_sim_transfer PRIVATE VANTOR_SIM="$<TARGET_FILE:vantor-sim>")
target_include_directories(integration_test_sim_transfer PRIVATE ${PROJECT_SOURCE_DIR}/tools/sim)
add_dependencies(integration_test_sim_transfer vantor-sim)
