# Runs the transfer window against the device simulator.
target_link_libraries(integration_test_gui_transfer PRIVATE vantor_gui)
target_compile_definitions(integration_test_gui_transfer PRIVATE VANTOR_SIM="$<TARGET_FILE:vantor-sim>")
add_dependencies(integration_test_gui_transfer vantor-sim)
# Clicks as a user makes them.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(integration_test_gui_transfer PRIVATE Qt6::Test)
