# Keys go through Qt's own key event path, shortcuts included.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(gui_test_main_window PRIVATE Qt6::Test)
