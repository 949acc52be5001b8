# A device's configuration read with vantorctl, edited in the console's editor, written back.
target_link_libraries(integration_test_gui_cfg_walk PRIVATE vantor_gui)
target_compile_definitions(integration_test_gui_cfg_walk PRIVATE
  VANTOR_SIM="$<TARGET_FILE:vantor-sim>" VANTORCTL="$<TARGET_FILE:vantorctl>")
add_dependencies(integration_test_gui_cfg_walk vantor-sim vantorctl)
