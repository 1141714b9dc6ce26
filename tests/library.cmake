# White-box tests of the library's parts (linked against its objects) and
# black-box tests of the shared library's exported interface.
include(${CMAKE_CURRENT_LIST_DIR}/reference/targets.cmake)
# Each runs twice: on the library as built, and on the eager build, whose
# sweeps of more than one chunk run on teams of several threads.
foreach(variant IN ITEMS "" "_eager" "_collide")
  add_executable(library_test${variant}
    ${CMAKE_CURRENT_LIST_DIR}/library/prior_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/preparation_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/evaluation_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/sweep_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/team_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/entry_points_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/interrupt_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/allele_count_sum_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/gradient_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library/path_slopes_test.cpp)
  target_include_directories(library_test${variant} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(library_test${variant} PRIVATE pellorin_core${variant} pellorin_reference GTest::gtest_main)
  gtest_discover_tests(library_test${variant} DISCOVERY_TIMEOUT 60 TEST_SUFFIX "${variant}")
endforeach()

# A C++ caller that declares prob_a and prob_relUnknown itself and links the
# shared library.
add_executable(exported_prior_test ${CMAKE_CURRENT_LIST_DIR}/library/exported_prior_test.cpp)
target_link_libraries(exported_prior_test PRIVATE pellorin)
add_test(NAME exported_prior_test COMMAND exported_prior_test)

# A C caller of the entry points through the public header.
add_executable(c_header_test ${CMAKE_CURRENT_LIST_DIR}/library/c_header_test.c)
target_link_libraries(c_header_test PRIVATE pellorin)
add_test(NAME c_header_test COMMAND c_header_test)

# Of its own symbols the library exports the five functions and nothing else.
add_test(NAME exported_symbols
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:pellorin>
          -P ${CMAKE_CURRENT_LIST_DIR}/library/exported_symbols.cmake)

# The layers of src/ include one way, from below.
add_test(NAME layers COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/src
                             -P ${CMAKE_CURRENT_LIST_DIR}/library/layers.cmake)
