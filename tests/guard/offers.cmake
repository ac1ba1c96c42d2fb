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
