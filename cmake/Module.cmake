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

# What a desktop session puts in the environment that makes Qt load plugins of the machine's
# own (platform theme, style, input method) or scale the windows: every test runs without it,
# as on a machine with no desktop, so that texts, sizes and leak checks do not depend on it.
set(DW_TEST_DESKTOP_UNSET
  XDG_CURRENT_DESKTOP=unset: XDG_SESSION_DESKTOP=unset: DESKTOP_SESSION=unset:
  KDE_FULL_SESSION=unset: KDE_SESSION_VERSION=unset: GNOME_DESKTOP_SESSION_ID=unset:
  QT_QPA_PLATFORMTHEME=unset: QT_STYLE_OVERRIDE=unset: QT_PLUGIN_PATH=unset: QT_IM_MODULE=unset:
  QT_SCALE_FACTOR=unset: QT_SCREEN_SCALE_FACTORS=unset: QT_AUTO_SCREEN_SCALE_FACTOR=unset:
  QT_ENABLE_HIGHDPI_SCALING=unset: QT_FONT_DPI=unset:)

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
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin TIMEOUT 600
    ENVIRONMENT_MODIFICATION "${DW_TEST_DESKTOP_UNSET}")
  if(COMMAND dw_test_cost)
    dw_test_cost(${name})
  endif()
endfunction()

# dw_copy_test_properties(from to): CTest entry `to` gets `from`'s labels, environment, folder and
# time limit as they stand.
function(dw_copy_test_properties from to)
  foreach(property LABELS ENVIRONMENT ENVIRONMENT_MODIFICATION WORKING_DIRECTORY TIMEOUT)
    get_test_property(${from} ${property} value)
    if(value)
      set_tests_properties(${to} PROPERTIES ${property} "${value}")
    endif()
  endforeach()
endfunction()

# dw_split_test(name part CASES filter): the cases of dw_add_test's program `name` that the
# GoogleTest filter names run as a CTest entry of their own, `part`, every other case in `name`,
# so that a parallel run takes the two side by side. `part` gets name's labels, environment,
# folder and time limit as they stand when this is called. A filter with cases left out
# (`A.*-A.B*`) leaves `name` only what its first half does not name: the cases it leaves out must
# be split off already.
function(dw_split_test name part)
  cmake_parse_arguments(S "" "CASES" "" ${ARGN})
  add_test(NAME ${part} COMMAND ${name} --gtest_filter=${S_CASES})
  string(REGEX REPLACE "-.*$" "" named "${S_CASES}")
  dw_copy_test_properties(${name} ${part})
  # The whole program leaves out every part split from it: one filter, its patterns joined.
  get_test_property(${name} ENVIRONMENT environment)
  if(NOT environment)
    set(environment "")
  endif()
  set(merged "")
  set(found FALSE)
  foreach(entry IN LISTS environment)
    if(entry MATCHES "^GTEST_FILTER=-(.*)$")
      set(entry "GTEST_FILTER=-${CMAKE_MATCH_1}:${named}")
      set(found TRUE)
    endif()
    list(APPEND merged "${entry}")
  endforeach()
  if(NOT found)
    list(APPEND merged "GTEST_FILTER=-${named}")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${merged}")
  if(COMMAND dw_test_cost)
    dw_test_cost(${part})
  endif()
endfunction()
