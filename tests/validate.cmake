# Malformed host models through the exported entry points: each violated
# precondition raises its documented error and message.
add_executable(validate_test ${CMAKE_CURRENT_LIST_DIR}/validate_test.cpp)
# src/ for the field list that the host model is generated from.
target_include_directories(validate_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(validate_test PRIVATE pellorin pellorin_flags GTest::gtest_main)
gtest_discover_tests(validate_test DISCOVERY_TIMEOUT 60)
