/*
 * Wraps the Windows-style disk calls in short functions, so that tests can open a drive, read or
 * replace its layout and create an empty table. GptEntry and MbrEntry build the records that
 * SetLayoutEx packs into one buffer, and GetLayoutEx returns raw bytes to be viewed through
 * AsLayout. SfdiskJson and GuidText supply the outside view, sfdisk's reading of the same image
 * and GUIDs in matching text.
 */
#include "LayoutHelpers.h"

#include <algorithm>
#include <cctype>
#include <cstring>

// Number 3 opens \\.\PhysicalDrive3. The caller closes the handle, and should compare a failure
// with INVALID_HANDLE_VALUE, not null.
HANDLE OpenDrive(int number, bool write) {
    std::string path = "\\\\.\\PhysicalDrive" + std::to_string(number);
    return CreateFileA(path.c_str(), GENERIC_READ | (write ? DWORD{GENERIC_WRITE} : DWORD{0}),
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::vector<uint8_t> GetLayoutEx(HANDLE drive) {
    std::vector<uint8_t> buffer(1 << 20);
    DWORD returned = 0;
    if (!DeviceIoControl(drive, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned, nullptr))
        return {};
    // Trimmed to the bytes the call filled in, so the vector's size is the size of the returned
    // record.
    buffer.resize(returned);
    return buffer;
}

// This is a view, not a copy: the vector must be non-empty and must outlive the pointer.
const DRIVE_LAYOUT_INFORMATION_EX* AsLayout(const std::vector<uint8_t>& bytes) {
    return reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(bytes.data());
}

BOOL SetLayoutEx(HANDLE drive, const DRIVE_LAYOUT_INFORMATION_EX& header,
                 const std::vector<PARTITION_INFORMATION_EX>& entries) {
    // The structure itself declares one entry, so room for one is kept even when there are none;
    // an empty list is then sent with PartitionCount 0.
    std::vector<uint8_t> buffer(DriveLayoutExSize(std::max<size_t>(entries.size(), 1)), 0);
    auto* d = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
    // Only the fields before the entry array come from the header. Its own entries are ignored,
    // and its count is replaced by the real one on the next line.
    std::memcpy(d, &header, offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry));
    d->PartitionCount = static_cast<DWORD>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) d->PartitionEntry[i] = entries[i];
    DWORD returned = 0;
    return DeviceIoControl(drive, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, buffer.data(), static_cast<DWORD>(buffer.size()),
                           nullptr, 0, &returned, nullptr);
}

BOOL CreateDisk(HANDLE drive, PARTITION_STYLE style, DWORD signature, const GUID& diskId) {
    CREATE_DISK c;
    std::memset(&c, 0, sizeof(c));
    c.PartitionStyle = style;
    // The two styles share a union, so only the matching half is filled: signature is unused for
    // GPT and diskId is unused for MBR. Any style other than MBR takes the GPT branch.
    if (style == PARTITION_STYLE_MBR) {
        c.Mbr.Signature = signature;
    } else {
        c.Gpt.DiskId = diskId;
        c.Gpt.MaxPartitionCount = 128;
    }
    DWORD returned = 0;
    return DeviceIoControl(drive, IOCTL_DISK_CREATE_DISK, &c, sizeof(c), nullptr, 0, &returned, nullptr);
}

PARTITION_INFORMATION_EX GptEntry(uint64_t start, uint64_t length, const GUID& type, const GUID& id,
                                  const std::u16string& name, DWORD64 attributes) {
    PARTITION_INFORMATION_EX e;
    std::memset(&e, 0, sizeof(e));
    e.PartitionStyle = PARTITION_STYLE_GPT;
    // Offsets and lengths are in bytes here, unlike the sector counts of the platform's own
    // partition records.
    e.StartingOffset.QuadPart = static_cast<LONGLONG>(start);
    e.PartitionLength.QuadPart = static_cast<LONGLONG>(length);
    e.RewritePartition = TRUE;
    e.Gpt.PartitionType = type;
    e.Gpt.PartitionId = id;
    e.Gpt.Attributes = attributes;
    // The name field holds 36 UTF-16 units. Longer names are cut, shorter ones end in the zeros
    // set above, and one of exactly 36 has no terminator.
    for (size_t i = 0; i < name.size() && i < 36; ++i) e.Gpt.Name[i] = name[i];
    return e;
}

PARTITION_INFORMATION_EX MbrEntry(uint64_t start, uint64_t length, BYTE type, bool boot, DWORD hidden) {
    PARTITION_INFORMATION_EX e;
    std::memset(&e, 0, sizeof(e));
    e.PartitionStyle = PARTITION_STYLE_MBR;
    e.StartingOffset.QuadPart = static_cast<LONGLONG>(start);
    e.PartitionLength.QuadPart = static_cast<LONGLONG>(length);
    e.RewritePartition = TRUE;
    e.Mbr.PartitionType = type;
    e.Mbr.BootIndicator = boot;
    e.Mbr.RecognizedPartition = TRUE;
    e.Mbr.HiddenSectors = hidden;
    return e;
}

QJsonObject SfdiskJson(const std::string& image) {
    ToolResult r = RunTool({"sfdisk", "--json", image});
    if (r.status != 0) return {};
    // Output that is not valid JSON, or that lacks the key, also ends as an empty object.
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.output)).object().value("partitiontable").toObject();
}

std::string GuidText(const GUID& guid) {
    // Skips the opening brace and takes the 36 characters of the GUID, 32 hex digits and 4
    // hyphens, which leaves the closing brace behind.
    std::string s = platform::GuidToString(guid).substr(1, 36);
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
