# The disk half of the hub: device-model queries, dynamic volumes, boot configuration,
# refresh, the empty-disk guide and the size rules.
target_sources(DwServices PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DiskItemWalk.h
  ${CMAKE_CURRENT_LIST_DIR}/DiskPredicates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DiskCodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DiskGeometry.h
  ${CMAKE_CURRENT_LIST_DIR}/DiskGeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DiskPrivilege.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DiskRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DynRecord.h
  ${CMAKE_CURRENT_LIST_DIR}/DynVolumes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PartState.h
  ${CMAKE_CURRENT_LIST_DIR}/PartState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PartStateReinit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BootArcAccess.h
  ${CMAKE_CURRENT_LIST_DIR}/BootArcAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BootConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RefreshWorker.h
  ${CMAKE_CURRENT_LIST_DIR}/RefreshDevices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EmptyDiskGuide.h
  ${CMAKE_CURRENT_LIST_DIR}/EmptyDiskGuide.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClusterRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SizeRules.h
  ${CMAKE_CURRENT_LIST_DIR}/SizeRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PartStateSnapshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DiskSnapshots.cpp)
target_link_libraries(DwServices PUBLIC FatTools BootFixer PRIVATE PartTable DwNative)
