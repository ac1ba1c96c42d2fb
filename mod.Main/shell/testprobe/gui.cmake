# The end-to-end test's widget probe exists only in builds with the tests.
if(DW_TESTS)
  target_compile_definitions(DwGui PRIVATE DW_WIDGET_PROBE=1)
endif()
