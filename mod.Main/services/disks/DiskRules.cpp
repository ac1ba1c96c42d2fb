// The hub's texts, thresholds and operation rules over the device model: size text, section
// text parsing, the new-disk notice, double comparison, system-sensitive operations, MBR
// growth, free drive letters and the legacy boot code test.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QCoreApplication>
#include <QRegularExpression>
#include <platform/WinHost.h>

#include "CUIPublic.h"
#include "DiskItemWalk.h"
#include "HubFunctions.h"

using namespace hubdisks;

// Picks the unit by the exact byte count before rounding: 1536 gives "1.50 KB", while 1048575 is
// still below 1 MB and prints as "1024.00 KB". Negative values fall into the branch below 1024 and
// print as plain bytes.
std::string CUIPublic::FormatSizeStd(int64_t bytes) {
    char buffer[256];
    const double value = static_cast<double>(bytes);
    if (bytes >= (int64_t(1) << 40))
        std::snprintf(buffer, sizeof(buffer), "%.2f TB", value / double(int64_t(1) << 40));
    else if (bytes >= (int64_t(1) << 30))
        std::snprintf(buffer, sizeof(buffer), "%.2f GB", value / double(int64_t(1) << 30));
    else if (bytes >= (int64_t(1) << 20))
        std::snprintf(buffer, sizeof(buffer), "%.2f MB", value / double(int64_t(1) << 20));
    else if (bytes < 1024)
        std::snprintf(buffer, sizeof(buffer), "%lld Bytes", static_cast<long long>(bytes));
    else
        std::snprintf(buffer, sizeof(buffer), "%.2f KB", value / 1024.0);
    return buffer;
}

// The first line names the section and each later line gives one pair. The name keeps its colon
// and the value has its whitespace collapsed: "Size:  10  GB" becomes "Size:" and "10 GB". A
// section of the same name is replaced, and empty text changes nothing.
void CUIPublic::ParseSectionText(const QString& text, QMap<QString, QList<QPair<QString, QString>>>& sections) {
    if (text.isEmpty()) return;
    const QStringList lines = text.split("\n");
    QList<QPair<QString, QString>> pairs;
    for (int i = 1; i < lines.size(); ++i) {
        // Only the first colon splits, so a value may contain further colons, as a path does.
        const int colon = lines[i].indexOf(':');
        if (colon < 0) continue;
        pairs.append(qMakePair(lines[i].left(colon + 1), lines[i].mid(colon + 1).simplified()));
    }
    sections[lines.first()] = pairs;
}

void CUIPublic::NotifyNewDiskInserted() {
    IManager* model = GetDeviceManager();
    if (!model) return;
    std::vector<IManagerItem*> disks;
    model->GetNewDisks(disks);
    if (disks.empty()) return;
    ShowMessage(1, QCoreApplication::translate("CUIPublic", "There is a new disk been inserted!"), nullptr, QString(),
                4, QString());
    // Cleared after the message, so the same disks are not announced again on the next call. One
    // message covers however many disks were listed.
    model->ClearNewDisks();
}

// 0x7FFFFF is 8388607, one byte short of 8 MiB, so 8388608 is the first value that passes.
bool CUIPublic::IsAtLeast8MiB(int64_t bytes) { return bytes > 0x7FFFFF; }

bool CUIPublic::IsNearZero(double value) { return std::fabs(value) < static_cast<double>(0.000001f); }

// Returns 1, 0 or -1. Values closer to zero than one millionth count as zero, and the sign cases
// are settled before magnitudes are compared.
int CUIPublic::CompareDoubles(double a, double b) {
    const bool zeroA = IsNearZero(a), zeroB = IsNearZero(b);
    // |v| - v is 0 for a positive v and 2|v| for a negative one, so the near-zero test reads the
    // sign.
    auto nonNegative = [](double v) { return IsNearZero(std::fabs(v) - v); };
    if (zeroA && zeroB) return 0;
    if (!zeroA && zeroB) return nonNegative(a) ? 1 : -1;
    if (zeroA && !zeroB) return nonNegative(b) ? -1 : 1;
    const bool nnA = nonNegative(a), nnB = nonNegative(b);
    if (!nnA && nnB) return -1;
    if (nnA && !nnB) return 1;
    // Digits past the sixth decimal are cut off, not rounded: 0.9 and 0.9000001 both give 900000
    // and compare equal.
    const int64_t ma = static_cast<int64_t>(std::trunc(std::fabs(a) * 1000000.0));
    const int64_t mb = static_cast<int64_t>(std::trunc(std::fabs(b) * 1000000.0));
    if (ma == mb) return 0;
    return ma > mb ? 1 : -1;
}

// `name` is matched against the controllers' literal names, so renaming a controller must be
// followed here; an unknown name counts as not sensitive. Under WinPE no operation is sensitive.
bool CUIPublic::IsSystemSensitiveOperation(IManagerItem* item, const QString& name) {
    if (IsWinPE()) return false;
    const bool dynamic = IsDynamic(item);
    // An item without a parent is a disk and can raise only diskFlag; other items can raise only
    // the boot and system flags.
    bool diskFlag = false, bootFlag = false, systemFlag = false;
    if (item && !item->GetParent())
        diskFlag = DiskHasBootOrSystemPartition(item);
    else
        GetBootSystemFlags(item, bootFlag, systemFlag);
    if (name == "010_CMoveResizeController") {
        if (diskFlag || bootFlag || systemFlag) return true;
        // With no flag raised, a dynamic item still counts as sensitive unless its file system
        // type is 4. An item without the file system interface reads as 0 and is therefore
        // sensitive.
        if (!dynamic) return false;
        IFileSystemPartition* fs = As<IFileSystemPartition>(item);
        return (fs ? fs->GetFileSystemType() : 0) != 4;
    }
    if (name == "02_CCloneController") return diskFlag || bootFlag;
    if (name == "05_CDeletePartitionController" || name == "09_CConvGPT2MBRController" ||
        name == "08_CConvMBR2GPTController" || name == "12_CWipeDiskController")
        return diskFlag;
    if (name == "04_CFormatPartitionController" || name == "03_MergePartitionController") return bootFlag;
    if (name == "16_CConvDMController") return true;
    return false;
}

// Returns whether the same item grows on a disk of style 4. `onOldServer` narrows that result to
// server version 5.2 (Windows Server 2003) before Service Pack 2. If the version cannot be read,
// both are false.
bool CUIPublic::CheckMbrDiskGrowth(int diskStyle, IManagerItem* itemA, int64_t lengthA, IManagerItem* itemB,
                                   int64_t lengthB, bool& onOldServer) {
    onOldServer = false;
    OSVERSIONINFOEXA version{};
    if (!GetOSVersion(&version)) return false;
    const bool result = diskStyle == 4 && itemA == itemB && lengthB > lengthA;
    onOldServer = result && version.dwMajorVersion == 5 && version.dwMinorVersion == 2 &&
                  version.wServicePackMajor < 2 && version.wProductType == 3;
    return result;
}

// Bit 0 of the mask is A, so C is bit 2 and a mask of 0x4 leaves C out. Letters are appended to
// the list without clearing it.
void CUIPublic::GetFreeDriveLetters(QStringList& letters) {
    IManager* model = CurrentModel();
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    if (!volumes) return;
    const uint32_t used = volumes->GetUsedDriveLetters();
    for (char c = 'C'; c <= 'Z'; ++c)
        if (!(used & (1u << (c - 'A')))) letters << QString("%1:").arg(QChar(c));
    OSVERSIONINFOEXA version{};
    if (!GetOSVersion(&version)) return;
    // A and B are offered only from version 5.2 on, and after C to Z, so a caller taking the first
    // entry gets an ordinary letter when one is free.
    if (version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion >= 2))
        for (char c = 'A'; c <= 'B'; ++c)
            if (!(used & (1u << (c - 'A')))) letters << QString("%1:").arg(QChar(c));
}

bool CUIPublic::HasGrubBootCode(IManagerItem* disk) {
    IStorageDevice* storage = As<IStorageDevice>(disk);
    if (!storage) return false;
    // Room for one whole sector, whatever its size.
    std::vector<uint8_t> buffer(std::max(4096u, storage->GetSectorSize()), 0);
    // The buffer starts zeroed, so a read that leaves it unfilled simply fails the comparison
    // below.
    storage->ReadSectors(buffer.data(), 0, 1);
    // The messages contain zero bytes, so the array has an explicit length and is compared with
    // memcmp; a string compare would stop after "GRUB ".
    static const char kMessages[33] = {'G', 'R', 'U', 'B', ' ', 0,   'G', 'e', 'o', 'm', 0,
                                       'H', 'a', 'r', 'd', ' ', 'D', 'i', 's', 'k', 0,   'R',
                                       'e', 'a', 'd', 0,   ' ', 'E', 'r', 'r', 'o', 'r', 0};
    // The 33 bytes cover offsets 383 to 415, which lie in the boot code ahead of the MBR partition
    // table at 446.
    return std::memcmp(buffer.data() + 383, kMessages, sizeof(kMessages)) == 0;
}
