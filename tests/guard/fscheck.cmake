# File systems checked where they lie before an operation changes or copies them and after:
# damaged images made by the real tools through resize, clone, merge and convert; results put
# back; Check File System in place.
dw_add_test(guard_fscheck LABEL "guard;speed"
  SOURCES FileSystemSoundnessTest.cpp
  LIBS copy_test_kit DwCopyEngine PanelHost DwInPlace DwOperations DwServices WidgetKit DwPlatform mommain LogSink Qt5::Widgets)
target_include_directories(guard_fscheck PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/libs/PanelHost
  ${CMAKE_SOURCE_DIR}/libs/PanelHost/inspect ${CMAKE_SOURCE_DIR}/libs/PanelHost/pending
  ${CMAKE_SOURCE_DIR}/modules/FileSystemCheck/include)
add_dependencies(guard_fscheck DeviceManager FileSystemCheck dwresizeguard dw-fat-resize)
set_tests_properties(guard_fscheck PROPERTIES TIMEOUT 1800)
# Half of its cases in each of two entries that a parallel run takes side by side.
dw_share_test(guard_fscheck BY cases SHARES 2)
