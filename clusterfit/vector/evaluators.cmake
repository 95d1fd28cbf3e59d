# The AVX and FMA3 partition evaluators, added to the vector library of the
# cluster fit.
target_sources(orvel_clusterfit_vector PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/partition_evaluators_avx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/partition_evaluators_fma.cpp
  ${CMAKE_CURRENT_LIST_DIR}/partition_evaluators_vector.cpp)
orvel_isa_sources(AVX ${CMAKE_CURRENT_LIST_DIR}/partition_evaluators_avx.cpp)
orvel_isa_sources(FMA ${CMAKE_CURRENT_LIST_DIR}/partition_evaluators_fma.cpp)
# Their counted loops are register-bound: invariants hoisted out of them only
# take registers that the steps need.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/partition_evaluators_avx.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/partition_evaluators_fma.cpp
               DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} APPEND PROPERTY COMPILE_OPTIONS -fno-move-loop-invariants)
endif()
