// Low-level disk and system helpers: cylinder/head/sector arithmetic, file probes, process
// privileges, offline registry hives and the MountedDevices entries that tie drive letters
// to disk positions.
#pragma once

#include <cstdint>
#include <vector>

#include "DwServicesExport.h"

// LBA = cylinder x heads x sectors + head x sectors + sector - 1.
DWSERVICES_EXPORT void ChsToLba(uint32_t headsPerCylinder, uint32_t sectorsPerTrack, int64_t cylinder, int32_t head,
                                int32_t sector, int64_t& lba);
// The inverse; all three outputs 0 when either geometry value is 0.
DWSERVICES_EXPORT void LbaToChs(uint32_t headsPerCylinder, uint32_t sectorsPerTrack, int64_t lba, int64_t& cylinder,
                                int32_t& head, int32_t& sector);
DWSERVICES_EXPORT bool IsCylinderStart(int32_t head, int32_t sector);
DWSERVICES_EXPORT bool IsCylinderEnd(uint32_t heads, uint32_t sectorsPerTrack, int32_t head, int32_t sector);
// Cylinder alignment is bypassed on every system this program runs on: each answers lba.
DWSERVICES_EXPORT int64_t AlignUpToCylinderStart(uint32_t heads, uint32_t sectorsPerTrack, int64_t lba, int, int);
DWSERVICES_EXPORT int64_t AlignDownToCylinderEnd(uint32_t heads, uint32_t sectorsPerTrack, int64_t lba, int, int);
DWSERVICES_EXPORT int64_t AlignDownToCylinderStart(uint32_t heads, uint32_t sectorsPerTrack, int64_t lba, int, int);
DWSERVICES_EXPORT int64_t AlignUpToCylinderEnd(uint32_t heads, uint32_t sectorsPerTrack, int64_t lba, int, int);

DWSERVICES_EXPORT bool FileExists(const char* path);
DWSERVICES_EXPORT bool IsWindowsFolder(const char* folder);

DWSERVICES_EXPORT int EnableProcessPrivilege(uint32_t privilege);
DWSERVICES_EXPORT bool LoadRegistryHive(const char* subKey, const char* hiveFile);
DWSERVICES_EXPORT bool UnloadRegistryHive(const char* subKey);

// MountedDevices values of the basic-disk form {uint32 signature, int64 byte offset} under
// HKEY_LOCAL_MACHINE\key. Values of any other form never match.
DWSERVICES_EXPORT uint32_t GetMountedDeviceSignature(const char* key, char letter);
DWSERVICES_EXPORT int64_t GetMountedDeviceSector(const char* key, char letter, unsigned bytesPerSector);
DWSERVICES_EXPORT bool RepointMountedDevice(const char* key, unsigned signature, int64_t oldSector, int64_t newSector,
                                            unsigned bytesPerSector);
DWSERVICES_EXPORT bool MoveMountedDevices(const char* key, unsigned sourceSignature, unsigned targetSignature,
                                          const std::vector<int64_t>& sourceSectors,
                                          const std::vector<int64_t>& targetSectors, unsigned bytesPerSector);
DWSERVICES_EXPORT bool RepointOfflineDriveLetter(char driveLetter, int64_t oldSector, unsigned bytesPerSector);
