# Logical partitions moved and resized keep the extended boot record chain, through the dialog,
# in a queue and by Adjust disk layout, a move killed at any write is finished or left as it
# was, and one whose write fails is put back at once (the move tests' child with the conversion
# tests' write-kill shim).
dw_add_test(guard_logical_moves LABEL guard
  SOURCES LogicalMoveTest.cpp ${CMAKE_SOURCE_DIR}/tests/moveresize/VolumeKit.cpp
  LIBS PanelHost DwOperations DwServices WidgetKit DwPlatform mommain LogSink Qt5::Widgets)
target_include_directories(guard_logical_moves PRIVATE ${CMAKE_SOURCE_DIR}/tests/moveresize)
add_dependencies(guard_logical_moves moveresize_kill_child convert_write_kill DeviceManager dwresizeguard dw-fat-resize)
set_tests_properties(guard_logical_moves PROPERTIES TIMEOUT 1800)
# The moves killed at every write: their stops shared among three entries that run side by side.
dw_share_test(guard_logical_moves PART guard_logical_move_kills CASES */LogicalMoveKill.* SHARES 3 TIMEOUT 1200)
