# Operations offered only where they can be queued, refusals in words, and what the queue,
# the views and the start say (issue items of the `offers` concern).
dw_add_test(guard_queue_undo LABEL guard
  SOURCES offers/QueueUndoTest.cpp
  LIBS DwOperations LogSink Qt5::Core)

dw_add_test(guard_second_start LABEL guard
  SOURCES offers/SecondStartTest.cpp
  LIBS DwGuiTestKit HiveAccess)
target_include_directories(guard_second_start PRIVATE ${CMAKE_SOURCE_DIR}/tests/startup)

dw_add_test(guard_channel_flood LABEL guard
  SOURCES offers/ChannelFloodTest.cpp
  LIBS DwGuiTestKit)

# On images made by sfdisk and mkfs, through the controllers and their dialogs: where Create
# and Clone place a partition, the type a clone keeps, the use a queued format shows, and the
# reason a resize tool gives.
dw_add_test(guard_offers_images LABEL guard
  SOURCES offers/CreatePlacementTest.cpp offers/CloneTypeTest.cpp offers/FormatUsageTest.cpp
    offers/ResizeReasonTest.cpp
  LIBS copy_test_kit PanelHost DwOperations DwServices WidgetKit DwPlatform mommain LogSink Qt5::Widgets)
add_dependencies(guard_offers_images DeviceManager dwresizeguard dw-fat-resize)
set_tests_properties(guard_offers_images PROPERTIES TIMEOUT 1200)
