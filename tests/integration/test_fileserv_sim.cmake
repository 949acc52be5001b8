# Runs the device simulator and vantorctl; the simulator's firmware image helpers.
target_compile_definitions(integration_test_fileserv_sim PRIVATE
  VANTOR_SIM="$<TARGET_FILE:vantor-sim>" VANTORCTL="$<TARGET_FILE:vantorctl>")
target_include_directories(integration_test_fileserv_sim PRIVATE ${PROJECT_SOURCE_DIR}/tools/sim)
add_dependencies(integration_test_fileserv_sim vantor-sim vantorctl)
