# Start-up: the autoplay guard of the main module, the offline-hive and boot libraries of the
# start-up initialisation.
target_sources(DwGui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../DiskAutoPlay.h ${CMAKE_CURRENT_LIST_DIR}/../../DiskAutoPlay.cpp)
target_link_libraries(DwGui PUBLIC HiveAccess BootFixer)
