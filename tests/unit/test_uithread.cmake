# Needs an application object and its event loop.
target_link_libraries(unit_test_uithread PRIVATE vantor_qt)
