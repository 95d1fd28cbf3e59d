# Per-file instruction-set flags for vector kernel units.
#   orvel_isa_sources(AVX  a_avx.cpp ...)
#   orvel_isa_sources(AVX2 a_avx2.cpp ...)
#   orvel_isa_sources(FMA  a_fma.cpp ...)      (AVX + FMA3)
#   orvel_isa_sources(AVX2_FMA a_avx2_fma.cpp ...)
# Such units must give every function they define internal linkage or an
# instruction-set tag in its name, so that no code built for a wider set is
# linked in place of a baseline copy.
function(orvel_isa_sources isa)
  if(isa STREQUAL "AVX")
    set(flags -mavx)
  elseif(isa STREQUAL "AVX2")
    set(flags -mavx2)
  elseif(isa STREQUAL "FMA")
    set(flags -mavx -mfma)
  elseif(isa STREQUAL "AVX2_FMA")
    set(flags -mavx2 -mfma)
  else()
    message(FATAL_ERROR "orvel_isa_sources: unknown instruction set ${isa}")
  endif()
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES COMPILE_OPTIONS "${flags}")
endfunction()

# orvel_test(NAME name SOURCES ... LIBS ...): one GoogleTest executable, its
# cases registered with CTest one by one.
function(orvel_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} orvel_test_support GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
