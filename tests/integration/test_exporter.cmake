# Runs the device simulator and vantorctl's exporter; Prometheus and promtool come from PATH
# or $PROMETHEUS_DIR.
target_compile_definitions(integration_test_exporter PRIVATE
  VANTOR_SIM="$<TARGET_FILE:vantor-sim>" VANTORCTL="$<TARGET_FILE:vantorctl>")
add_dependencies(integration_test_exporter vantor-sim vantorctl)
