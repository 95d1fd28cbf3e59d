# Fails unless the AVX and FMA3 partition evaluator units hold nothing but
# their entries, each a leaf routine: no call and no jump out of the routine,
# so no body left out of line, and everything kept in registers: no push or
# pop, no change of the stack pointer, no memory operand on the stack.
#   cmake -DOBJDUMP=... -DOBJECTS="a.o;b.o" -P check_leaf_evaluators.cmake
#
# Entries per unit: heads of 3 to 16 colours (14), parts a and b of 5 to 16
# (12 each), parts c of 2 to 16 (15), the pair tails of 2, 3, 7, 8, 11, 15
# and 16 colours (7) and the one-cut tail of 10 (1).
set(entries_per_unit 61)
set(entry_pattern
    "^_Z[0-9]+eval_(two_cluster_splits|cluster_partitions_[abc]|cluster_partition_pair|cluster_partition)_(avx|fma)ILi[0-9]+EEv")
set(stack_use_pattern "\t(push|pop|enter) |\tleave|%rsp|\\(%rbp")

set(units 0)
foreach(object ${OBJECTS})
  if(NOT object MATCHES "partition_evaluators_(avx|fma)\\.cpp\\.o$")
    continue()
  endif()
  math(EXPR units "${units} + 1")
  execute_process(COMMAND ${OBJDUMP} -dr --no-show-raw-insn ${object}
                  OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${object}")
  endif()

  # Every routine in the unit is an entry: nothing is left out of line.
  string(REGEX MATCHALL "\n[0-9a-f]+ <[^>\n]+>:" headers "${text}")
  set(entries 0)
  foreach(header ${headers})
    string(REGEX REPLACE ".*<([^>]+)>:" "\\1" name "${header}")
    if(NOT name MATCHES "${entry_pattern}")
      message(FATAL_ERROR "${object}: ${name} is not an evaluator entry: a body was left out of line")
    endif()
    math(EXPR entries "${entries} + 1")
    # The routine's text: from its header to the next blank line.
    string(FIND "${text}" "${header}" from)
    string(SUBSTRING "${text}" ${from} -1 body)
    string(FIND "${body}" "\n\n" to)
    string(SUBSTRING "${body}" 0 ${to} body)
    string(REGEX MATCH "\n[^\n]*(${stack_use_pattern})[^\n]*" use "${body}\n")
    if(use)
      string(STRIP "${use}" use)
      message(FATAL_ERROR "${object}: ${name} uses the stack\n  ${use}")
    endif()
  endforeach()
  if(NOT entries EQUAL entries_per_unit)
    message(FATAL_ERROR "${object}: ${entries} evaluator entries, expected ${entries_per_unit}")
  endif()

  # A call, or a jump that needs a relocation (one that leaves the routine).
  string(REGEX MATCHALL "\n[^\n]*\tcall[^\n]*|\n[^\n]*\tj[a-z]+ [^\n]*\n[^\n]*R_X86_64[^\n]*" offences
         "${text}")
  if(offences)
    list(LENGTH offences count)
    list(GET offences 0 first)
    string(FIND "${text}" "${first}" at)
    string(SUBSTRING "${text}" 0 ${at} before)
    string(REGEX MATCHALL "<[^>\n]+>:" owners "${before}")
    list(GET owners -1 owner)
    string(STRIP "${first}" first)
    message(FATAL_ERROR "${object}: ${count} calls or jumps out of a routine; the first, in ${owner}\n  ${first}")
  endif()
endforeach()
if(NOT units EQUAL 2)
  message(FATAL_ERROR "expected the AVX and the FMA3 evaluator units among the objects, found ${units}")
endif()
message(STATUS "${units} evaluator units: ${entries_per_unit} leaf entries each, none of them using the stack")
