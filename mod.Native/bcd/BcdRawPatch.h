// CMBRGPTBcdProc: rewrites the disk and partition identities of the partition-device records
// inside a BCD store file, byte by byte, without loading the store as a hive. Used when a
// system disk changes its partition style while keeping its existing boot files.
#pragma once

#include "SystemFileExport.h"

#include <cstdint>
#include <string>

#include <platform/WinTypes.h>

class DW_NATIVE_EXPORT CMBRGPTBcdProc {
public:
    // Record forms, told apart by the size field of the device element's data cell.
    enum RecordForm { ShortForm = 0, LongForm = 1 };

    CMBRGPTBcdProc();
    virtual ~CMBRGPTBcdProc() = default;

    // path = root + "\Boot\BCD" with the boot-folder flag, else root + "\Efi\MicroSoft\Boot\BCD".
    void SetBcdPath(const char* root, bool bootFolder);
    // Old (flag set) or new identity in MBR form: signature and byte offset as 64-bit values.
    void SetMbrIdentity(uint32_t diskSignature, uint64_t partitionOffset, bool old);
    // Old (flag set) or new identity in GPT form.
    void SetGptIdentity(const GUID& diskGuid, const GUID& partitionGuid, bool old);
    // Three patch passes over the file (on a copy that then replaces it); true when each could
    // open the file.
    bool Process();

    const std::string& GetPath() const { return m_path; }

    // One scan of the file for records of one form, with or without the "Element" name test.
    bool PatchPass(RecordForm form, bool nameTest);

private:
    bool PatchFile(const std::string& path, RecordForm form, bool nameTest);
    // Rewrites the 40 bytes from the partition identity to the end of the disk identity of a
    // matching record in one write; region holds those bytes as read.
    bool WriteNewIdentity(void* file, int64_t partitionIdentityOffset, const uint8_t* region);

    uint8_t m_oldDisk[16];
    uint8_t m_oldPartition[16];
    uint8_t m_oldStyle;  // 1 = GPT identity, 0 = MBR identity
    uint8_t m_newDisk[16];
    uint8_t m_newPartition[16];
    uint8_t m_newStyle;
    std::string m_path;
};
