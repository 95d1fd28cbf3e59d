# The AVX and FMA3 partition evaluators, added to the vector library of the
# cluster fit.
target_sources(orvel_clusterfit_vector PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/partition_evaluators_avx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/partition_evaluators_fma.cpp
  ${CMAKE_CURRENT_LIST_DIR}/partition_evaluators_vector.cpp)
orvel_isa_sources(AVX ${CMAKE_CURRENT_LIST_DIR}/partition_evaluators_avx.cpp)
orvel_isa_sources(FMA ${CMAKE_CURRENT_LIST_DIR}/partition_evaluators_fma.cpp)
