# Drives the console's maintenance page against the device simulator.
target_link_libraries(integration_test_gui_maintain PRIVATE vantor_gui)
target_compile_definitions(integration_test_gui_maintain PRIVATE VANTOR_SIM="$<TARGET_FILE:vantor-sim>")
add_dependencies(integration_test_gui_maintain vantor-sim)
target_include_directories(integration_test_gui_maintain PRIVATE ${PROJECT_SOURCE_DIR}/tools/sim)
# Clicks and key presses as a user makes them.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(integration_test_gui_maintain PRIVATE Qt6::Test)
