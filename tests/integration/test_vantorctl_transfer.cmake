# Runs the device simulator and vantorctl; builds firmware images as the simulator checks them.
target_compile_definitions(integration_test_vantorctl_transfer PRIVATE
  VANTOR_SIM="$<TARGET_FILE:vantor-sim>" VANTORCTL="$<TARGET_FILE:vantorctl>")
target_include_directories(integration_test_vantorctl_transfer PRIVATE ${PROJECT_SOURCE_DIR}/tools/sim)
add_dependencies(integration_test_vantorctl_transfer vantor-sim vantorctl)
