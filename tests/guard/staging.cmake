# Staging folders beside an image (a merge's, a conversion's): made fresh, never followed.
dw_add_test(guard_staging LABEL guard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StagingFolderTest.cpp
  LIBS copy_test_kit DwCopyEngine PanelHost DwOperations DwServices WidgetKit DwPlatform mommain LogSink Qt5::Widgets)
add_dependencies(guard_staging DeviceManager)
