# dw_add_module(Name SOURCES ...): an object-framework module built as bin/<Name>.mo.
# Its GetModule is the only exported symbol; -Bsymbolic keeps the module's own calls
# bound inside it even though the program exports a GetModule of its own.
# Without OUTPUT_DIRECTORY it lands in the build's dist, where the program and the tests load
# it from: it joins dw_dist_modules.
if(NOT TARGET dw_dist_modules)
  add_custom_target(dw_dist_modules)
endif()
function(dw_add_module name)
  cmake_parse_arguments(M "" "OUTPUT_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".mo" OUTPUT_NAME ${name})
  if(M_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${M_OUTPUT_DIRECTORY})
  else()
    add_dependencies(dw_dist_modules ${name})
  endif()
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
  target_link_libraries(${name} PRIVATE momcore ${M_LIBS})
endfunction()

# dw_add_test(name LABEL label SOURCES ... LIBS ...): one GoogleTest program, registered
# with CTest under the label; widgets run on the offscreen platform.
function(dw_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin ENABLE_EXPORTS ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DW_DIST=${DW_DIST};DW_SOURCE=${CMAKE_SOURCE_DIR}"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin TIMEOUT 600)
  if(COMMAND dw_test_cost)
    dw_test_cost(${name})
  endif()
endfunction()
