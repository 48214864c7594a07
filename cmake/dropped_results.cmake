# A Result or Status that a caller drops unread is a compile error (src/platform/error.h). The
# results.* tests show it: tests/compile/dropped_results.cpp is compiled with the build's own
# options, once per case; each case that drops one must fail with the compiler's error about the
# ignored value, and the case that reads them or discards them on purpose must compile.
set(TALVO_RESULT_CHECKS
    "1|status_dropped|talvo::Status"
    "2|result_dropped|talvo::Result<int>"
    "3|virtual_call_result_dropped|talvo::Status"
    "4|callback_result_dropped|talvo::Status"
    "5|read_or_discarded|")
foreach(check ${TALVO_RESULT_CHECKS})
  string(REPLACE "|" ";" check "${check}")
  list(GET check 0 case)
  list(GET check 1 what)
  list(GET check 2 type)
  if(type)
    set(name results.fails.${what})
  else()
    set(name results.passes.${what})
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX23_STANDARD_COMPILE_OPTION}
                   "$<TARGET_PROPERTY:talvo_platform,COMPILE_OPTIONS>"
                   -I${CMAKE_SOURCE_DIR}/src -DCASE=${case} -fsyntax-only
                   ${CMAKE_SOURCE_DIR}/tests/compile/dropped_results.cpp
           COMMAND_EXPAND_LISTS)
  # The compiler's messages in plain ASCII, whatever the locale.
  set_tests_properties(${name} PROPERTIES LABELS unit ENVIRONMENT LC_ALL=C)
  if(type)
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION
                         "error: ignoring returned value of type '${type}'")
  endif()
endforeach()
