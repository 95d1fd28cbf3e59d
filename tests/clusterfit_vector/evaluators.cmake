# The vector evaluator cases of the differential runner.
target_sources(clusterfit_vector_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/evaluator_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/evaluator_differential_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/evaluator_edge_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/evaluator_slot_checks.cpp)
