// Small texts about items: file-system names, drive letters, disk identifiers, GUIDs.
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

#include "CUIPublic.h"
#include "DeviceItems.h"
#include "DeviceModel.h"
#include "PartInfo.h"
#include "platform/DiskTable.h"

// The macro only marks the literals for translation and returns them unchanged; the lookup happens
// at the end, and its context must stay equal to the one in the macros. Codes without a case, such
// as 0 and 7, give an empty string.
QString FileSystemTypeName(uint8_t code, bool translate) {
    const char* name = nullptr;
    switch (code) {
    case 1:
        name = QT_TRANSLATE_NOOP("CUIPublic", "FAT12");
        break;
    case 2:
        name = QT_TRANSLATE_NOOP("CUIPublic", "FAT16");
        break;
    case 3:
        name = QT_TRANSLATE_NOOP("CUIPublic", "FAT32");
        break;
    case 4:
        name = QT_TRANSLATE_NOOP("CUIPublic", "NTFS");
        break;
    case 5:
        name = QT_TRANSLATE_NOOP("CUIPublic", "EXT2");
        break;
    case 6:
        name = QT_TRANSLATE_NOOP("CUIPublic", "EXT3");
        break;
    case 8:
    case 9:
    case 12:
    case 23:
        name = QT_TRANSLATE_NOOP("CUIPublic", "Other");
        break;
    case 10:
    case 255:
        name = QT_TRANSLATE_NOOP("CUIPublic", "Unformatted");
        break;
    case 11:
        name = QT_TRANSLATE_NOOP("CUIPublic", "Other(BitLocker Encrypted)");
        break;
    case 13:
        name = QT_TRANSLATE_NOOP("CUIPublic", "ReFS");
        break;
    case 14:
        name = QT_TRANSLATE_NOOP("CUIPublic", "FAT32(BitLocker UnLocked)");
        break;
    case 15:
        name = QT_TRANSLATE_NOOP("CUIPublic", "FAT32(BitLocker Locked)");
        break;
    case 16:
        name = QT_TRANSLATE_NOOP("CUIPublic", "NTFS(BitLocker UnLocked)");
        break;
    case 17:
        name = QT_TRANSLATE_NOOP("CUIPublic", "NTFS(BitLocker Locked)");
        break;
    case 18:
        name = QT_TRANSLATE_NOOP("CUIPublic", "exFAT(BitLocker UnLocked)");
        break;
    case 19:
        name = QT_TRANSLATE_NOOP("CUIPublic", "exFAT(BitLocker Locked)");
        break;
    case 20:
        name = QT_TRANSLATE_NOOP("CUIPublic", "Refs(BitLocker UnLocked)");
        break;
    case 21:
        name = QT_TRANSLATE_NOOP("CUIPublic", "Refs(BitLocker Locked)");
        break;
    case 22:
        name = QT_TRANSLATE_NOOP("CUIPublic", "EXT4");
        break;
    default:
        return QString();
    }
    return translate ? QCoreApplication::translate("CUIPublic", name) : QString::fromLatin1(name);
}

QString DriveLetterText(const PartInfo& info) {
    // A partition without a letter shows as "*:", one with the letter C as "C:".
    const QChar letter = info.driveLetter ? QChar::fromLatin1(info.driveLetter) : QChar('*');
    return QStringLiteral("%1:").arg(letter);
}

namespace {
const GUID kNoGuid{};
}  // namespace

namespace {
// The disk's signature or GUID as text; empty when it has neither.
std::string TableIdText(IManagerItem* item, IDiskEntry* entry) {
    char text[261] = {};
    if (CUIPublic::IsGptDisk(item)) {
        GUID guid{};
        entry->GetDiskGuid(&guid);
        // An all-zero GUID counts as no identifier, just as a zero signature does below, and the
        // empty result lets the callers choose another text.
        if (std::memcmp(&guid, &kNoGuid, sizeof guid) == 0) return std::string();
        // Unpadded lower-case digits: a byte of 0x0A prints as "a", not "0a". The text therefore
        // varies in length and differs from what GuidToText makes of the same GUID, so the two
        // must not be compared.
        std::snprintf(text, sizeof text, "%x-%x-%x-%x%x%x%x%x%x%x%x", guid.Data1, guid.Data2, guid.Data3, guid.Data4[0],
                      guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                      guid.Data4[7]);
    } else {
        if (entry->GetSignature() == 0) return std::string();
        std::snprintf(text, sizeof text, "%x", entry->GetSignature());
    }
    return text;
}

// Goes up one level at most: an item with a parent stands for its parent, and one without is taken
// as the disk itself. Null, or an item without the disk interface, gives null.
IDiskEntry* DiskEntryOf(IManagerItem* item) {
    IManagerItem* disk = item && item->GetParent() ? item->GetParent() : item;
    return disk ? InterfaceCast<IDiskEntry>(disk) : nullptr;
}
}  // namespace

// The identifier from the partition table comes first, and the one built from the disk number is
// used only when the table offers none. Empty when no disk entry is found.
std::string DiskIdText(IManagerItem* item) {
    IDiskEntry* entry = DiskEntryOf(item);
    if (!entry) return std::string();
    const std::string id = TableIdText(item, entry);
    // The file's key holds letters that are no hexadecimal digits: it never reads as a signature
    // or a GUID.
    return id.empty() ? platform::DiskFileIdentity(entry->GetDiskNumber()) : id;
}

// Answers only for disks without a signature or GUID, so an empty result also means that the table
// identifier applies. Disk 1 with 2097152 sectors gives "disk1-200000", the sector count being in
// hexadecimal.
std::string OldDiskIdText(IManagerItem* item) {
    IDiskEntry* entry = DiskEntryOf(item);
    if (!entry || !TableIdText(item, entry).empty()) return std::string();
    char text[64] = {};
    std::snprintf(text, sizeof text, "disk%d-%llx", entry->GetDiskNumber(),
                  static_cast<unsigned long long>(entry->GetTotalSectors()));
    return text;
}

// Pads every field, so the text is always 36 upper-case characters without braces. A zero GUID
// comes out as zeros here, not as an empty string.
QString GuidToText(const GUID& guid) {
    char text[64] = {};
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return QString::fromLatin1(text);
}
