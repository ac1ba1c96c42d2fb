# A disk is its file: one image under two disk numbers is refused, and nothing copies a file
# onto itself.
dw_add_test(guard_identity_disks LABEL guard
  SOURCES SameFileDiskTest.cpp
  LIBS DwGuiTestKit copy_test_kit DwCopyEngine)
target_include_directories(guard_identity_disks PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
add_dependencies(guard_identity_disks make-demo-disks DeviceManager)

# The tools the program starts die with it and hold the disk's lock: a child stands for the
# program, a shim holds its tool at a write.
add_library(guard_stall_shim SHARED tools/StallShim.c)
set_target_properties(guard_stall_shim PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin
  C_VISIBILITY_PRESET default)
target_compile_options(guard_stall_shim PRIVATE -fno-sanitize=all)
target_link_options(guard_stall_shim PRIVATE -fno-sanitize=all)
target_link_libraries(guard_stall_shim PRIVATE ${CMAKE_DL_LIBS})
add_executable(guard_tool_child tools/ToolChild.cpp)
set_target_properties(guard_tool_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
target_link_libraries(guard_tool_child PRIVATE PanelHost DwInPlace DwPlatform LogSink Qt5::Core)
target_include_directories(guard_tool_child PRIVATE ${CMAKE_SOURCE_DIR}/legacy_mod/include)
dw_add_test(guard_tool_lifetime LABEL guard
  SOURCES ToolLifetimeTest.cpp
  LIBS copy_test_kit Qt5::Core)
add_dependencies(guard_tool_lifetime guard_tool_child guard_stall_shim dwresizeguard dw-tool-leash)
