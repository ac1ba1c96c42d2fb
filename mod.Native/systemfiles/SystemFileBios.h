// CGenBIOSSystemFile: prepares the installed Windows of a disk turned from GPT into MBR to
// start from BIOS firmware: the boot manager and its folders copied to the Windows volume, and
// "\Boot\BCD" written from the carried BIOS template with the Windows partition's byte offset
// and the disk signature; after the new layout is on the disk, a UEFI copy of that store.
#pragma once

#include "SystemFileExport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SystemFileBase.h"

class DW_NATIVE_EXPORT CGenBIOSSystemFile : public CGenSystemFileBase {
public:
    explicit CGenBIOSSystemFile(IManagerItem* disk) : CGenSystemFileBase(disk) {}

    bool CopyBootFiles();
    bool GenerateBcd();
    // On the disk's active partition: copies "\Boot\BCD" into an existing "\EFI\Microsoft\Boot"
    // with the loader switched from winload.exe to winload.efi.
    void ConvertBcdToUefi();
    // A step no caller uses.
    int Reserved() { return 0; }
    // Bytes CopyBootFiles, GenerateBcd and ConvertBcdToUefi take on the Windows volume's NTFS at
    // most (reading only), in whole clusters: the files' data, a file record for every entry
    // made and an index block for every folder made, given the file system's cluster, file
    // record and index block sizes; 0 when it cannot tell (no volume path, no template).
    uint64_t RoomNeeded(uint64_t clusterBytes, uint64_t recordBytes, uint64_t indexBytes) const;

    // Rewrites every MBR device record holding (oldOffset, oldSignature); the count of records.
    static size_t ReplaceMbrDeviceData(uint8_t* buffer, size_t length, uint64_t oldOffset, uint32_t oldSignature,
                                       uint64_t newOffset, uint32_t newSignature);
    // Replaces every "winload.exe" + zero character (UTF-16, any case) by "winload.efi"; the count.
    static size_t SwitchLoaderToEfi(uint8_t* buffer, size_t length);

private:
    bool LoadBcdTemplate();
    void PatchMbrDevices();

    std::vector<uint8_t> m_template;
};
