# Clicks and key presses as a user makes them.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(gui_test_monitor PRIVATE Qt6::Test)
