# The field list (src/base/model_fields.h) against its hand-written copies:
# the public header's prototypes (names, order and element types of the
# arguments) and the R vectors that scripts/model-fields.R writes from it,
# written here as scripts/build-rpkg writes them into the R package.
find_program(PELLORIN_RSCRIPT Rscript REQUIRED)
set(PELLORIN_MODEL_FIELDS_R ${CMAKE_BINARY_DIR}/generated/model_fields.R)
add_custom_command(
  OUTPUT ${PELLORIN_MODEL_FIELDS_R}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${PELLORIN_RSCRIPT} --vanilla ${PROJECT_SOURCE_DIR}/scripts/model-fields.R
          ${PROJECT_SOURCE_DIR}/src/base/model_fields.h ${PELLORIN_MODEL_FIELDS_R}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/model-fields.R ${PROJECT_SOURCE_DIR}/src/base/model_fields.h
  COMMENT "Writing the R vectors of the model's fields")
add_custom_target(pellorin_model_fields_r ALL DEPENDS ${PELLORIN_MODEL_FIELDS_R})

add_executable(model_fields_test ${CMAKE_CURRENT_LIST_DIR}/library/model_fields_test.cpp)
target_include_directories(model_fields_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(model_fields_test PRIVATE
  PELLORIN_PUBLIC_HEADER="${PROJECT_SOURCE_DIR}/include/pellorin.h"
  PELLORIN_MODEL_FIELDS_R="${PELLORIN_MODEL_FIELDS_R}")
target_link_libraries(model_fields_test PRIVATE GTest::gtest_main)
add_dependencies(model_fields_test pellorin_model_fields_r)
gtest_discover_tests(model_fields_test DISCOVERY_TIMEOUT 60)
