/*
 * Reads bitness, machine, system version and the native flag from an executable's headers: DOS
 * header first, then the PE header it points to. The result is filled only when all checks pass.
 */
#include "SystemFilePeImage.h"

#include <cstring>

#include "SystemFileRawFile.h"

namespace {
template <class T>
T At(const uint8_t* bytes, size_t offset) {
    // Copying avoids an unaligned read through a cast pointer.
    T v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}
}  // namespace

bool ReadPeImageInfo(const char* path, PeImageInfo* info) {
    if (!path || !info) return false;
    CRawFile file;
    if (!file.Open(path, CRawFile::ReadExisting)) return false;

    uint8_t dos[64];
    if (file.Read(dos, sizeof dos) < sizeof dos || At<uint16_t>(dos, 0) != 0x5A4D) return false;
    const uint32_t peOffset = At<uint32_t>(dos, 0x3C);
    int32_t high = 0;
    // INVALID_SET_FILE_POINTER can also be a valid low half of a position, so only the last error,
    // cleared beforehand, tells failure.
    SetLastError(ERROR_SUCCESS);
    if (file.Seek(static_cast<int32_t>(peOffset), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        return false;

    // 264 bytes hold the 64-bit headers (4 + 20 + 240); a file ending sooner is refused, even a
    // 32-bit one.
    uint8_t nt[264];
    if (file.Read(nt, sizeof nt) < sizeof nt || At<uint32_t>(nt, 0) != 0x4550) return false;

    PeImageInfo out{};
    const uint16_t magic = At<uint16_t>(nt, 24);
    if (magic == 0x20B)
        out.headerBitness = 64;
    else if (magic == 0x10B)
        out.headerBitness = 32;
    else
        return false;

    const uint16_t characteristics = At<uint16_t>(nt, 22);
    out.machine = At<uint16_t>(nt, 4);
    // Flag and machine must agree: 0x100 with machine 0x8664 is refused.
    if (characteristics & 0x100) {
        if (out.machine != 0x14C) return false;
        out.machineBitness = 32;
    } else {
        if (out.machine != 0x8664 && out.machine != 0x200) return false;
        out.machineBitness = 64;
    }
    out.osMajor = At<uint16_t>(nt, 64);
    out.osMinor = At<uint16_t>(nt, 66);
    out.native = At<uint16_t>(nt, 92) == 1 ? 1 : 0;
    file.Close();
    *info = out;
    return true;
}
