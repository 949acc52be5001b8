# Starts the console itself to see one console per home directory.
target_compile_definitions(gui_test_app_guard PRIVATE VANTORM="$<TARGET_FILE:vantorm>")
add_dependencies(gui_test_app_guard vantorm)
