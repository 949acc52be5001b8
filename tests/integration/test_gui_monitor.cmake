# Drives the monitor windows against the device simulator.
target_link_libraries(integration_test_gui_monitor PRIVATE vantor_gui)
target_compile_definitions(integration_test_gui_monitor PRIVATE VANTOR_SIM="$<TARGET_FILE:vantor-sim>")
add_dependencies(integration_test_gui_monitor vantor-sim)
