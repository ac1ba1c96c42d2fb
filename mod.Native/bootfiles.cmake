# Boot files of a converted system disk: system-file generation (UEFI and BIOS), the
# MountedDevices rewrite, raw BCD patching, the Windows PE drive-letter restoration, and the
# BCD templates generated at build time.
include(${CMAKE_SOURCE_DIR}/tools/bcd-templates/BcdTemplates.cmake)

target_sources(DwNative PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BcdTemplates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinPeLettersCrc64.cpp)
dw_embed_bcd_templates(DwNative)

# Everything else works on volumes, files and hives through the platform layer.
if(NOT (TARGET DwPlatformDisk AND TARGET DwPlatformHost AND TARGET HiveAccess))
  return()
endif()
target_sources(DwNative PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BcdRawPatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MountedDevicesRewrite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemFileAtomicWrite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemFileBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemFileBios.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemFileEfiBoot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemFileGeneratorImpl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemFileOfflineHive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemFilePeImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemFileRawFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemFileText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemFileUefi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinPeLettersFinder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WinPeLettersRestorer.cpp)

# The EFIBoot module's interface header (the module itself is loaded by name at run time).
target_include_directories(DwNative PRIVATE ${CMAKE_SOURCE_DIR}/modules/EFIBoot/include)
target_link_libraries(DwNative PRIVATE DwPlatformDisk DwPlatformHost HiveAccess LogSink)
