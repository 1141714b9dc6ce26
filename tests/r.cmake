# R host tests: the R runtime loads libpellorin.so with dyn.load and calls
# the entry points through .C(), as the host package does.
find_program(PELLORIN_RSCRIPT Rscript REQUIRED)

# The Debian install list that scripts/demo and scripts/install-deps read
# holds every R package that the R package's DESCRIPTION names.
add_test(NAME install_list
         COMMAND ${PELLORIN_RSCRIPT} --vanilla ${CMAKE_CURRENT_SOURCE_DIR}/r/test_install_list.R ${PROJECT_SOURCE_DIR})
set_tests_properties(install_list PROPERTIES LABELS "r" TIMEOUT 60)

# Every top-level name of the R package is defined in one of its files.
add_test(NAME r_definitions
         COMMAND ${PELLORIN_RSCRIPT} --vanilla ${CMAKE_CURRENT_SOURCE_DIR}/r/test_r_definitions.R ${PROJECT_SOURCE_DIR})
set_tests_properties(r_definitions PROPERTIES LABELS "r" TIMEOUT 60)

set(PELLORIN_R_TEST_ENVIRONMENT "")
if(PELLORIN_SANITIZE STREQUAL "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The R executable is not instrumented: the address sanitizer's runtime
  # must be loaded before anything else, and R's own allocations at exit are
  # not this library's leaks.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE PELLORIN_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(PELLORIN_R_TEST_ENVIRONMENT "LD_PRELOAD=${PELLORIN_ASAN_RUNTIME};ASAN_OPTIONS=detect_leaks=0")
elseif(PELLORIN_SANITIZE)
  message(STATUS "R host tests skipped: R cannot load a library built with sanitizer '${PELLORIN_SANITIZE}' by ${CMAKE_CXX_COMPILER_ID}")
  return()
endif()

# On the library as built, and on the eager build, where the calls at
# threadCount 2 and 0 run teams of several threads.
foreach(variant IN ITEMS "" "_eager")
  add_test(NAME r_host_entry_points${variant}
           COMMAND ${PELLORIN_RSCRIPT} --vanilla ${CMAKE_CURRENT_SOURCE_DIR}/r/test_entry_points.R
                   $<TARGET_FILE:pellorin${variant}> ${PROJECT_SOURCE_DIR} ${PELLORIN_MODEL_FIELDS_R})
  set_tests_properties(r_host_entry_points${variant} PROPERTIES LABELS "r" TIMEOUT 300
                       ENVIRONMENT "${PELLORIN_R_TEST_ENVIRONMENT}")
endforeach()
