# R host tests: the R runtime loads libpellorin.so with dyn.load and calls
# the entry points through .C(), as the host package does.
find_program(PELLORIN_RSCRIPT Rscript REQUIRED)
add_test(NAME r_host_entry_points
         COMMAND ${PELLORIN_RSCRIPT} --vanilla ${CMAKE_CURRENT_SOURCE_DIR}/r/test_entry_points.R
                 $<TARGET_FILE:pellorin> ${PROJECT_SOURCE_DIR})
set_tests_properties(r_host_entry_points PROPERTIES LABELS "r" TIMEOUT 300)
