# The simulator's setup code (device file, fault specs) without its sockets.
target_link_libraries(unit_test_sim_setup PRIVATE vantor_sim)
