# The literal reference and the model generator, shared by the differential
# tests and the benchmarks. Compiled with the library's floating-point
# flags; never linked into the library. Included from tests/ and bench/.
if(NOT TARGET pellorin_reference)
  set(PELLORIN_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
  add_library(pellorin_reference STATIC
    ${PELLORIN_TESTS_DIR}/reference/reference.cpp
    ${PELLORIN_TESTS_DIR}/support/generator.cpp)
  # src/ for the field list (base/model_fields.h) that the host model is
  # generated from; the reference reads no other library header.
  target_include_directories(pellorin_reference PUBLIC ${PELLORIN_TESTS_DIR} ${PROJECT_SOURCE_DIR}/include
                             ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(pellorin_reference PRIVATE MATHLIB_STANDALONE)
  target_link_libraries(pellorin_reference PUBLIC pellorin_flags PRIVATE PkgConfig::RMATH)
endif()
