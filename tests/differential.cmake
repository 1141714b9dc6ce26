# Literal reference, its own checks, and the differential tests of the
# library's three entry points against it.
include(${CMAKE_CURRENT_LIST_DIR}/reference/targets.cmake)

add_executable(reference_test ${CMAKE_CURRENT_LIST_DIR}/reference/reference_test.cpp)
target_link_libraries(reference_test PRIVATE pellorin_reference GTest::gtest_main)
target_compile_definitions(reference_test PRIVATE MATHLIB_STANDALONE)
target_link_libraries(reference_test PRIVATE PkgConfig::RMATH)
gtest_discover_tests(reference_test)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/differential_test.cpp)
  # On the library as built and on the eager build, whose sweeps of more
  # than one chunk run on teams of several threads: there the comparisons
  # between thread counts compare real parallel runs.
  foreach(variant IN ITEMS "" "_eager" "_collide")
    add_executable(differential_test${variant} ${CMAKE_CURRENT_LIST_DIR}/differential_test.cpp)
    target_link_libraries(differential_test${variant} PRIVATE pellorin${variant} pellorin_reference GTest::gtest_main)
    # Idle worker threads sleep instead of spinning, so that shards running
    # side by side under ctest -j do not starve each other.
    gtest_discover_tests(differential_test${variant} TEST_SUFFIX "${variant}"
                         PROPERTIES ENVIRONMENT "OMP_WAIT_POLICY=passive")
  endforeach()
endif()

add_executable(differential_generator_test ${CMAKE_CURRENT_LIST_DIR}/differential_generator_test.cpp)
target_link_libraries(differential_generator_test PRIVATE pellorin_reference GTest::gtest_main)
gtest_discover_tests(differential_generator_test)
