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

# orvel_test(NAME name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s]): one
# GoogleTest executable, its cases registered with CTest one by one, whose main
# ends each test's scratch folder (tests/support/scratch_folder.h). The target
# orvel_tests_<label> builds the executables of every test carrying that label
# (and what they run), for a tree that runs only `ctest -L <label>`. With
# ORVEL_BUILD_SLOW_TESTS off, a test labelled slow is left out of the build and
# of CTest.
function(orvel_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  set(left_out "")
  if("slow" IN_LIST T_LABELS AND NOT ORVEL_BUILD_SLOW_TESTS)
    set(left_out EXCLUDE_FROM_ALL)
  endif()
  add_executable(${T_NAME} ${left_out} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} orvel_test_support orvel_test_main)
  if(left_out)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  foreach(label ${T_LABELS})
    if(NOT TARGET orvel_tests_${label})
      add_custom_target(orvel_tests_${label})
    endif()
    add_dependencies(orvel_tests_${label} ${T_NAME})
  endforeach()
endfunction()
