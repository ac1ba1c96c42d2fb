# Merges into FAT: every rule checked before the first write, and the largest file FAT32 holds.
dw_add_test(guard_merge_fat LABEL guard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MergeIntoFatTest.cpp
  LIBS copy_test_kit DwCopyEngine PanelHost DwOperations DwServices WidgetKit DwPlatform mommain LogSink Qt5::Widgets
       DwNative DwPlatformHost)
target_include_directories(guard_merge_fat PRIVATE ${CMAKE_SOURCE_DIR}/libs/PanelHost/inspect
  ${CMAKE_SOURCE_DIR}/libs/PanelHost/pending)
add_dependencies(guard_merge_fat DeviceManager dwresizeguard)
# Its two cases, each in an entry of its own that a parallel run takes beside the other.
dw_share_test(guard_merge_fat BY cases SHARES 2)
