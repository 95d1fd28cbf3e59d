# Fails when an object built with vector instruction-set flags defines an
# external symbol without an instruction-set tag in its name: the linker could
# pick such a copy in place of a baseline one. A vector unit is named, and
# tags its symbols, after its instruction set: _avx, _avx2 or _fma.
#   cmake -DNM=... -DOBJECTS="a.o;b.o" -P check_isa_symbols.cmake
set(isa_tag "_(avx|fma)")
set(checked 0)
foreach(object ${OBJECTS})
  get_filename_component(unit ${object} NAME)
  if(NOT unit MATCHES "${isa_tag}")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND ${NM} --defined-only --extern-only -C ${object}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line ${lines})
    if(line STREQUAL "")
      continue()
    endif()
    # DW.ref.* are the compiler's pointers to the exception personality
    # routine (data, identical in every unit), not code.
    if(NOT line MATCHES "${isa_tag}" AND NOT line MATCHES " DW\\.ref\\.")
      message(FATAL_ERROR "${object}: untagged external symbol: ${line}")
    endif()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no vector objects given")
endif()
message(STATUS "${checked} vector objects define only tagged symbols")
