# Clicks go through Qt's own mouse event path.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(gui_test_syslog_frame PRIVATE Qt6::Test)
