#include "BcdRawPatch.h"

#include <cstring>

#include <platform/WinFile.h>

namespace {

constexpr uint32_t kShortCellSize = 0xFFFFFFA0u;  // -96
constexpr uint32_t kLongCellSize = 0xFFFFFEF8u;   // -264
constexpr uint8_t kElementName[8] = {'E', 'l', 'e', 'm', 'e', 'n', 't', 0};
constexpr int64_t kRecordSpan = 40;  // partition identity, 8 bytes, disk identity

// Positioned reads and writes on an open Win32 file handle.
class CPatchFile {
public:
    explicit CPatchFile(const std::string& path)
        : m_handle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~CPatchFile() {
        if (IsOpen()) CloseHandle(m_handle);
    }
    CPatchFile(const CPatchFile&) = delete;
    CPatchFile& operator=(const CPatchFile&) = delete;

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE Handle() const { return m_handle; }

    // Bytes read at offset; -1 when the seek or the read failed.
    static int64_t ReadAt(HANDLE h, int64_t offset, void* buffer, DWORD count) {
        LARGE_INTEGER to;
        to.QuadPart = offset;
        if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) return -1;
        DWORD done = 0;
        if (!ReadFile(h, buffer, count, &done, nullptr)) return -1;
        return done;
    }
    static bool WriteAt(HANDLE h, int64_t offset, const void* buffer, DWORD count) {
        LARGE_INTEGER to;
        to.QuadPart = offset;
        if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) return false;
        DWORD done = 0;
        return WriteFile(h, buffer, count, &done, nullptr) && done == count;
    }

private:
    HANDLE m_handle;
};

uint32_t Low32(const uint8_t* unit) {
    uint32_t v;
    std::memcpy(&v, unit, 4);
    return v;
}

}  // namespace

CMBRGPTBcdProc::CMBRGPTBcdProc() : m_oldStyle(0), m_newStyle(0) {
    std::memset(m_oldDisk, 0, sizeof m_oldDisk);
    std::memset(m_oldPartition, 0, sizeof m_oldPartition);
    std::memset(m_newDisk, 0, sizeof m_newDisk);
    std::memset(m_newPartition, 0, sizeof m_newPartition);
}

void CMBRGPTBcdProc::SetBcdPath(const char* root, bool bootFolder) {
    m_path = root ? root : "";
    m_path += bootFolder ? "\\Boot\\BCD" : "\\Efi\\MicroSoft\\Boot\\BCD";
}

void CMBRGPTBcdProc::SetMbrIdentity(uint32_t diskSignature, uint64_t partitionOffset, bool old) {
    uint8_t* disk = old ? m_oldDisk : m_newDisk;
    uint8_t* partition = old ? m_oldPartition : m_newPartition;
    std::memset(disk, 0, 16);
    std::memset(partition, 0, 16);
    const uint64_t signature = diskSignature;
    std::memcpy(disk, &signature, 8);
    std::memcpy(partition, &partitionOffset, 8);
    (old ? m_oldStyle : m_newStyle) = 0;
}

void CMBRGPTBcdProc::SetGptIdentity(const GUID& diskGuid, const GUID& partitionGuid, bool old) {
    std::memcpy(old ? m_oldDisk : m_newDisk, &diskGuid, 16);
    std::memcpy(old ? m_oldPartition : m_newPartition, &partitionGuid, 16);
    (old ? m_oldStyle : m_newStyle) = 1;
}

bool CMBRGPTBcdProc::Process() {
    // The passes run on a copy that replaces the store only when all of them went through, so
    // that the store is patched as a whole or not at all.
    const std::string work = m_path + ".dwpatch";
    if (!CopyFileA(m_path.c_str(), work.c_str(), FALSE)) return false;
    bool ok = PatchFile(work, ShortForm, false) && PatchFile(work, LongForm, true) && PatchFile(work, ShortForm, true);
    if (ok) ok = MoveFileExA(work.c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) DeleteFileA(work.c_str());
    return ok;
}

bool CMBRGPTBcdProc::PatchPass(RecordForm form, bool nameTest) { return PatchFile(m_path, form, nameTest); }

bool CMBRGPTBcdProc::PatchFile(const std::string& path, RecordForm form, bool nameTest) {
    CPatchFile file(path);
    if (!file.IsOpen()) return false;
    HANDLE h = file.Handle();

    const uint32_t wantedSize = form == LongForm ? kLongCellSize : kShortCellSize;
    const int64_t toPartition = form == LongForm ? 80 : 28;  // from the end of the size unit
    const int64_t resume = form == LongForm ? 32 : 36;       // from the partition identity

    int64_t offset = 0;
    uint8_t unit[8];
    for (;;) {
        int64_t got = CPatchFile::ReadAt(h, offset, unit, 8);
        if (got <= 0) break;
        offset += got;
        if (got < 8) continue;  // a short tail cannot hold a candidate

        if (nameTest) {
            if (std::memcmp(unit, kElementName, 8) != 0) continue;
            got = CPatchFile::ReadAt(h, offset, unit, 8);
            if (got < 0) return false;
            if (got == 0) break;
            offset += got;
            if (got < 8 || Low32(unit) != wantedSize) continue;
        } else {
            if (Low32(unit) != kShortCellSize || Low32(unit + 4) != 0) continue;
        }

        // offset is now just past the unit holding the cell size and the data's first 4 bytes.
        const int64_t partitionAt = offset + toPartition;
        uint8_t region[kRecordSpan];
        if (CPatchFile::ReadAt(h, partitionAt, region, sizeof region) != static_cast<int64_t>(sizeof region))
            continue;  // record cut off by the end of the file: abandoned

        const uint8_t* partition = region;
        const uint8_t* disk = region + 24;
        const size_t compared = m_oldStyle ? 16 : 8;
        if (std::memcmp(partition, m_oldPartition, compared) == 0 && std::memcmp(disk, m_oldDisk, compared) == 0)
            WriteNewIdentity(h, partitionAt, region);
        offset = partitionAt + resume;
    }
    return true;
}

bool CMBRGPTBcdProc::WriteNewIdentity(void* file, int64_t partitionIdentityOffset, const uint8_t* region) {
    uint8_t updated[kRecordSpan];
    std::memcpy(updated, region, sizeof updated);
    std::memcpy(updated, m_newPartition, 16);
    if (m_oldStyle != m_newStyle) {
        const uint32_t style = m_newStyle ? 0 : 1;  // the record's style word: 0 GPT, 1 MBR
        std::memcpy(updated + 20, &style, 4);
    }
    std::memcpy(updated + 24, m_newDisk, 16);
    return CPatchFile::WriteAt(static_cast<HANDLE>(file), partitionIdentityOffset, updated, sizeof updated);
}
