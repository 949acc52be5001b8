# Starts the programs themselves for their --help and --version.
target_compile_definitions(integration_test_cli PRIVATE VANTORCTL="$<TARGET_FILE:vantorctl>")
add_dependencies(integration_test_cli vantorctl)
if(VANTOR_GUI)
  target_compile_definitions(integration_test_cli PRIVATE VANTORM="$<TARGET_FILE:vantorm>"
    HELP_PDF_DIR="${VANTORM_BINARY_DIR}")
  add_dependencies(integration_test_cli vantorm help_docs)
endif()
