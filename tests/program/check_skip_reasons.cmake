# Runs the skip examples and cmake/CobweaveSkipReasons.cmake on their
# output, and checks that it names each skipped test, and only those, with
# its whole reason.
execute_process(COMMAND ${SKIP_EXAMPLES} OUTPUT_FILE ${WORK_DIR}/skip_examples.log
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the skip examples failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DCOBWEAVE_TEST_LOG=${WORK_DIR}/skip_examples.log
  -P ${REASONS_SCRIPT} OUTPUT_VARIABLE out ERROR_VARIABLE said RESULT_VARIABLE status)
string(CONCAT expected
  "Why the skipped tests skipped:\n"
  "  SkipExample.WithAReason: needs a reason over two lines here\n"
  "  SkipExample.WithoutAReason: (gives no reason)\n\n")
if(NOT status EQUAL 0 OR NOT said STREQUAL expected)
  message(FATAL_ERROR "the skip reasons came out as\n${said}${out}\nnot as\n${expected}")
endif()
