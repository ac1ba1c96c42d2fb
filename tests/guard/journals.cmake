# Journals and records beside a disk: read as regular files within caps whatever lies there, the
# files that block a disk named in the window and moved aside, leftovers of a kill cleared, and a
# move journal known by its disk's contents (a copied image finishes its move).
dw_add_test(guard_hostile_records LABEL guard
  SOURCES ${CMAKE_SOURCE_DIR}/tests/hub/main.cpp journals/HostileRecordsTest.cpp
  LIBS PanelHost DwServices WidgetKit DwPlatform DwNative LogSink ZLIB::ZLIB Qt5::Widgets)
target_include_directories(guard_hostile_records PRIVATE ${CMAKE_SOURCE_DIR}/libs/PanelHost/root
  ${CMAKE_SOURCE_DIR}/mod.Native/include)

dw_add_test(guard_copied_move LABEL guard
  SOURCES journals/CopiedMoveTest.cpp ${CMAKE_SOURCE_DIR}/tests/moveresize/VolumeKit.cpp
  LIBS PanelHost DwOperations DwServices WidgetKit DwPlatform mommain LogSink Qt5::Widgets)
add_dependencies(guard_copied_move moveresize_kill_child convert_write_kill DeviceManager dwresizeguard dw-fat-resize)

# Every input the journal fuzzer ever crashed on, run through its target in the normal build.
add_executable(journal_crash_inputs ${CMAKE_SOURCE_DIR}/fuzz/JournalFuzzer.cpp ${CMAKE_SOURCE_DIR}/fuzz/CrashInputRunner.cpp)
set_target_properties(journal_crash_inputs PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
target_link_libraries(journal_crash_inputs PRIVATE PanelHost DwNative DwPlatform LogSink ZLIB::ZLIB)
add_test(NAME journal_crash_inputs COMMAND journal_crash_inputs ${CMAKE_SOURCE_DIR}/fuzz/crashes/journal)
set_tests_properties(journal_crash_inputs PROPERTIES LABELS guard TIMEOUT 300)

# A disk a file beside it blocks: every move, resize, format and clone of it refused in words
# when chosen, and at Apply for one queued before the file appeared.
dw_add_test(guard_blocked_disk_offers LABEL guard
  SOURCES journals/BlockedDiskOffersTest.cpp
  LIBS copy_test_kit PanelHost DwOperations DwServices WidgetKit DwPlatform mommain LogSink Qt5::Widgets)
add_dependencies(guard_blocked_disk_offers DeviceManager dwresizeguard dw-fat-resize)

# A conversion's record waiting beside a disk for the start's answer: nothing written to the disk,
# refused when chosen and at Apply, naming the record.
dw_add_test(guard_waiting_conversion_record LABEL guard
  SOURCES journals/WaitingConversionRecordTest.cpp
  LIBS copy_test_kit PanelHost DwOperations DwServices WidgetKit DwPlatform DwNative mommain LogSink Qt5::Widgets)
target_include_directories(guard_waiting_conversion_record PRIVATE ${CMAKE_SOURCE_DIR}/libs/PanelHost/root
  ${CMAKE_SOURCE_DIR}/mod.Native/include)
add_dependencies(guard_waiting_conversion_record DeviceManager dwresizeguard dw-fat-resize)
