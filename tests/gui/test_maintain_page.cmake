# Clicks and key presses as a user makes them.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(gui_test_maintain_page PRIVATE Qt6::Test)
