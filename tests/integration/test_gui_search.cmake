# Drives the console's search dialogs and information grid against the device simulator.
target_link_libraries(integration_test_gui_search PRIVATE vantor_gui)
target_compile_definitions(integration_test_gui_search PRIVATE VANTOR_SIM="$<TARGET_FILE:vantor-sim>")
add_dependencies(integration_test_gui_search vantor-sim)
