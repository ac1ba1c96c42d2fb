# Operations offered only where they can be queued, refusals in words, and what the queue,
# the views and the start say (issue items of the `offers` concern).
dw_add_test(guard_queue_undo LABEL guard
  SOURCES offers/QueueUndoTest.cpp
  LIBS DwOperations LogSink Qt5::Core)
