// Boot configuration questions of the hub: the boot.ini notice after a rebuild, whether a
// disk or partition holds a device of a BCD boot-menu entry, the BCD guard around a
// change, and the disk-style conversion entry points.
#include <cstring>
#include <string>
#include <vector>

#include <BootFixer.h>
#include <QCoreApplication>
#include <platform/WinHost.h>
#include <platform/WinRegistry.h>
#include <ConversionRecovery.h>
#include <DiskStyleConversion.h>

#include "BootArcAccess.h"
#include "CMsgBox.h"
#include "LogWriter.h"
#include "CUIPublic.h"
#include "DiskItemWalk.h"

using namespace hubdisks;

namespace {

const char kDisplayOrderKey[] = "BCD00000000\\Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\24000001";

// Holds an open registry key and closes it.
class RegKey {
public:
    RegKey(HKEY parent, const char* path, REGSAM access) {
        if (RegOpenKeyExA(parent, path, 0, access, &m_key) != ERROR_SUCCESS) m_key = nullptr;
    }
    ~RegKey() {
        if (m_key) RegCloseKey(m_key);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// The value's bytes with their type; false when it cannot be read. The size is asked first,
// so a long display order is read whole.
bool ReadValue(HKEY key, const char* name, std::vector<uint8_t>& data, DWORD& type) {
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    data.assign(size, 0);
    if (size == 0) return true;
    return RegQueryValueExA(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS &&
           (data.resize(size), true);
}

}  // namespace

void CUIPublic::CheckBootIniAfterChange(IManager* model, CArcAccess* accessor, QWidget* parent) {
    if (!accessor) return;
    accessor->SetDeviceManager(model);
    BootIni_SetArcAccess(accessor);
    const bool updated = BootIni_IsUpdated();
    const bool rewritten = updated && BootIni_UpdateFile();
    const std::vector<BootIniChange>* changes = (updated && !rewritten) ? BootIni_GetErrorVector() : nullptr;
    BootIni_SetArcAccess(nullptr);  // the accessor is the caller's and ends with this call
    if (!updated || rewritten || !changes) return;
    QString text = QCoreApplication::translate(
        "CUIPublic",
        "NOTICE: You must alter partition index in boot.ini file. Otherwise your system will fail to boot!");
    for (const BootIniChange& change : *changes) {
        text += "\n";
        text += QCoreApplication::translate("CUIPublic", "Partition Index: %1 => %2 on disk %3")
                    .arg(change.indexBefore)
                    .arg(change.indexAfter)
                    .arg(change.diskNumber);
    }
    if (!IsBootIniNoticeSuppressed()) ShowMessage(2, text, parent, QString(), 4, QString());
}

REGSAM CUIPublic::GetRegistryAccessMask() {
    OSVERSIONINFOEXA version{};
    if (!GetOSVersion(&version) || version.dwMajorVersion < 6) return 0;
    return version.dwMinorVersion == 0 ? (KEY_QUERY_VALUE | KEY_WOW64_64KEY) : KEY_QUERY_VALUE;
}

bool CUIPublic::FindBootMenuEntryOnDisk(uint32_t signature, bool matchOffset, int64_t byteOffset) {
    const REGSAM access = GetRegistryAccessMask();
    RegKey order(HKEY_LOCAL_MACHINE, kDisplayOrderKey, access);
    if (!order.get()) return false;
    std::vector<uint8_t> data;
    DWORD type = 0;
    if (!ReadValue(order.get(), "Element", data, type) || type != REG_MULTI_SZ) return false;
    // The multi-string as the ANSI call gives it: identifiers ended by NUL characters.
    std::vector<std::string> identifiers;
    std::string current;
    for (uint8_t c : data) {
        if (c == 0) {
            if (!current.empty()) identifiers.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(c));
        }
    }
    if (!current.empty()) identifiers.push_back(current);
    for (const std::string& id : identifiers) {
        std::string path = "BCD00000000\\Objects\\" + id + "\\Elements\\11000001";
        if (id.size() > 200) continue;
        RegKey entry(HKEY_LOCAL_MACHINE, path.c_str(), access);
        if (!entry.get()) continue;
        std::vector<uint8_t> device;
        DWORD deviceType = 0;
        if (!ReadValue(entry.get(), "Element", device, deviceType) || device.size() < 148) continue;
        uint32_t storedSignature = 0;
        uint64_t storedOffset = 0;
        std::memcpy(&storedSignature, device.data() + 144, 4);
        std::memcpy(&storedOffset, device.data() + 120, 8);
        if (storedSignature == signature && (!matchOffset || storedOffset == static_cast<uint64_t>(byteOffset)))
            return true;
    }
    return false;
}

bool CUIPublic::IsDiskInBootMenu(IManagerItem* disk) {
    IDiskEntry* entry = As<IDiskEntry>(disk);
    uint32_t signature = entry ? entry->GetSignature() : 0;
    if (!disk || signature == 0) return false;
    return FindBootMenuEntryOnDisk(signature, false, 0);
}

bool CUIPublic::IsPartitionInBootMenu(IManagerItem* partition) {
    IManagerItem* disk = partition ? partition->GetParent() : nullptr;
    if (!disk) return false;
    IDiskEntry* diskEntry = As<IDiskEntry>(disk);
    uint32_t signature = diskEntry ? diskEntry->GetSignature() : 0;
    IPartitionEntry* entry = As<IPartitionEntry>(partition);
    int64_t offset = entry ? entry->GetStartSector() * static_cast<int64_t>(SectorSizeOf(disk)) : 0;
    if (signature == 0 || offset == 0) return false;
    return FindBootMenuEntryOnDisk(signature, true, offset);
}

bool CUIPublic::PrepareBcdForChange(void* context, int partition, bool& isBcdPartition) {
    const bool inited = Bcd_Init(context);
    if (!Bcd_IsVistaBoot() || Bcd_IsUsingBcdFile()) return true;
    isBcdPartition = Bcd_IsBcdPartition(partition);
    if (!isBcdPartition) return true;
    return inited && Bcd_LockBcdFile(partition);
}

void CUIPublic::FinishBcdChange(void* context, int partition, bool locked) {
    if (Bcd_Init(context) && locked) Bcd_UnlockBcdFile(partition);
    Bcd_Uninit();
}

namespace {
// A conversion rebuilds the model after writing the new table; boot.ini's partitions are
// then noted on that model through an accessor that lives for this call only.
void NoteBootIniOnModel(IManager* model) {
    CArcAccess access;
    access.SetDeviceManager(model);
    BootIni_Init(&access);
}
}  // namespace

uint32_t CUIPublic::ConvertDiskStyle(IManagerItem* disk) {
    SetConversionBootIniHook(&NoteBootIniOnModel);
    return ::ConvertDiskStyle(disk);
}

uint32_t CUIPublic::ConvertDiskStyleWithSource(IManagerItem* disk, IManagerItem* sourceDisk) {
    SetConversionBootIniHook(&NoteBootIniOnModel);
    return ::ConvertDiskStyleWithSource(disk, sourceDisk);
}

int CUIPublic::OfferInterruptedConversions(QWidget* parent) {
    CUIPublic* hub = Instance();
    if (!hub) return 0;
    int restored = 0;
    // True once the disk reads back as it was before the conversion.
    const auto putBack = [&](const InterruptedConversion& conversion) {
        std::string why, aside;
        if (RestoreInterruptedConversion(conversion, &why, &aside)) {
            ++restored;
            return true;
        }
        // Set aside, it was written back and does not read as before: the words say that, not
        // that nothing was put back.
        const QString text =
            aside.empty()
                ? tr("The partition table of disk %1 could not be put back: %2. Its record %3 stays beside it.")
                      .arg(conversion.diskNumber)
                      .arg(QString::fromStdString(why), QString::fromStdString(conversion.recordPath))
                : tr("Disk %1 was written back from the record of its conversion, but it does not read as it did "
                     "before the conversion: %2. The record was set aside as %3; nothing was deleted.")
                      .arg(conversion.diskNumber)
                      .arg(QString::fromStdString(why), QString::fromStdString(aside));
        ShowMessage(3, text, parent);
        return false;
    };
    for (const InterruptedConversion& conversion : FindInterruptedConversions()) {
        if (conversion.mustPutBack) {
            // The partition it was formatting holds neither its old file system nor a whole new
            // one: only putting the old contents back leaves the disk sound, so that is the offer.
            const QString notice =
                tr("The conversion of disk %1 between MBR and GPT was interrupted while it formatted the partition "
                   "before Windows as the EFI system partition. OK writes that partition and the partition table "
                   "back from the record beside the disk, and reads them back.")
                    .arg(conversion.diskNumber);
            CMsgBox box(parent ? parent : hub->m_mainWindow);
            if (box.message(1, notice, QString(), CMsgBox::Ok | CMsgBox::Cancel) != CMsgBox::Ok) {
                CLogWriter::Log("OfferInterruptedConversions: no answer for disk %d; asked again at the next start",
                                conversion.diskNumber);
                break;
            }
            if (putBack(conversion))
                ShowMessage(0,
                            tr("The partition before Windows and the partition table of disk %1 are put back as they "
                               "were before the conversion.")
                                .arg(conversion.diskNumber),
                            parent);
            continue;
        }
        // The new table is on the disk: the conversion had done its work, and keeping the disk
        // converted is the answer that leaves it so (Yes); No puts the old table back.
        const bool converted = conversion.newTableWritten;
        const QString question =
            converted
                ? tr("The conversion of disk %1 between MBR and GPT was interrupted after it had written the new "
                     "partition table. Keep the disk converted? No puts back the partition table the disk had "
                     "before the conversion.")
                      .arg(conversion.diskNumber)
                : tr("The conversion of disk %1 between MBR and GPT was interrupted. Put back the partition table "
                     "the disk had before the conversion?")
                      .arg(conversion.diskNumber);
        CMsgBox box(parent ? parent : hub->m_mainWindow);
        const int answer = box.message(1, question, QString(), CMsgBox::Yes | CMsgBox::No);
        if ((answer != CMsgBox::Yes && answer != CMsgBox::No) || box.IsUserClickClose()) {
            // Closed without an answer (its close button, the end of the run): the records
            // stay, and the next start asks again.
            CLogWriter::Log("OfferInterruptedConversions: no answer for disk %d; asked again at the next start",
                            conversion.diskNumber);
            break;
        }
        if ((answer == CMsgBox::Yes) == converted) {
            CLogWriter::Log("OfferInterruptedConversions: disk %d kept as it is", conversion.diskNumber);
            DiscardInterruptedConversion(conversion);
            continue;
        }
        putBack(conversion);
    }
    return restored;
}

bool CUIPublic::IsUpperCaseLetter(char letter) { return letter >= 'A' && letter <= 'Z'; }
