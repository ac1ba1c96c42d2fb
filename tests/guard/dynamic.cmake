# Dynamic disks offer only what reads them or keeps their group whole (Windows-made fixtures).
dw_add_test(guard_dynamic_tests LABEL guard SOURCES ${CMAKE_CURRENT_LIST_DIR}/DynamicDiskGuardTest.cpp
  LIBS DwGuiTestKit DwNative)
set_property(TEST guard_dynamic_tests APPEND PROPERTY LABELS dynamic)
target_include_directories(guard_dynamic_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/hub ${CMAKE_SOURCE_DIR}/tests/support
  ${DW_NATIVE_PRIVATE_INCLUDES})
add_dependencies(guard_dynamic_tests diskwright DeviceManager LdmManager)
