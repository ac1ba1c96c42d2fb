# A disk is its file: one image under two disk numbers is refused, and nothing copies a file
# onto itself.
dw_add_test(guard_identity_disks LABEL guard
  SOURCES SameFileDiskTest.cpp
  LIBS DwGuiTestKit copy_test_kit DwCopyEngine)
target_include_directories(guard_identity_disks PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
add_dependencies(guard_identity_disks make-demo-disks DeviceManager)
