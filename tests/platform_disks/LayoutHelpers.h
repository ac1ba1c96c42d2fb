// Helpers shared by the layout tests: drive handles, layout records, sfdisk's JSON.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>
#include <vector>

#include "DiskFixture.h"
#include "platform/WinDisk.h"

// A handle on "\\.\PhysicalDriveN" for reading and writing.
HANDLE OpenDrive(int number, bool write = true);
// IOCTL_DISK_GET_DRIVE_LAYOUT_EX into a 1 MiB buffer; empty on failure (last error set).
std::vector<uint8_t> GetLayoutEx(HANDLE drive);
const DRIVE_LAYOUT_INFORMATION_EX* AsLayout(const std::vector<uint8_t>& bytes);
// IOCTL_DISK_SET_DRIVE_LAYOUT_EX with a record of the header and entries.
BOOL SetLayoutEx(HANDLE drive, const DRIVE_LAYOUT_INFORMATION_EX& header,
                 const std::vector<PARTITION_INFORMATION_EX>& entries);
BOOL CreateDisk(HANDLE drive, PARTITION_STYLE style, DWORD signature, const GUID& diskId);

PARTITION_INFORMATION_EX GptEntry(uint64_t startBytes, uint64_t lengthBytes, const GUID& type, const GUID& id,
                                  const std::u16string& name, DWORD64 attributes = 0);
PARTITION_INFORMATION_EX MbrEntry(uint64_t startBytes, uint64_t lengthBytes, BYTE type, bool boot = false,
                                  DWORD hiddenSectors = 0);

// sfdisk --json of an image; an empty object when sfdisk fails.
QJsonObject SfdiskJson(const std::string& image);
// Upper-case text of a GUID without braces, as sfdisk prints it.
std::string GuidText(const GUID& guid);
