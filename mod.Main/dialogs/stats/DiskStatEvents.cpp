/*
 * Turns disk and partition snapshots into the payloads of usage events and hands them to the
 * SendStatInfo functions. The Build functions only produce text rows and key/value maps; the Send
 * functions wrap these under names such as "Diskinfo" or "Partitioninfo" and add the window and
 * activity. For the new-disk event the drive type is found by asking the device: IsSsdDisk sends
 * an ATA command, IdentifyRotationRate reads the answer, and IsUsbDisk is tried when that does not
 * show an SSD.
 */
#include "dialogs/stats/DiskStatEvents.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <cstdio>
#include <cstring>

#include "CUIPublic.h"
#include "DeviceModel.h"
#include "PartitionSnapshot.h"
#include "dialogs/stats/UsageEvents.h"
#include "platform/WinDisk.h"

namespace {

constexpr unsigned kAtaHeaderSize = 48;
constexpr unsigned kIdentifySize = 512;
// Header and answer share one buffer of 48 + 512 = 560 bytes; IdentifyRotationRate accepts no
// other length.
constexpr unsigned kAtaBufferSize = kAtaHeaderSize + kIdentifySize;
// An index in 16-bit words, not bytes; in the ATA identify data this word holds the nominal
// rotation rate.
constexpr unsigned kRotationWord = 217;

QString StyleText(bool gpt) { return gpt ? QStringLiteral("gpt") : QStringLiteral("mbr"); }

// A negative size is shown as 0, because the conversion to unsigned would turn -1 into
// 18446744073709551615.
QString SizeText(int64_t bytes) { return FormatSizeTb(static_cast<uint64_t>(bytes < 0 ? 0 : bytes), 2, false); }

template <class T>
void PutLe(unsigned char* at, T value) {
    // Writes the lowest byte first whatever the host's byte order, and needs no alignment: 512 as
    // a 32-bit value becomes the bytes 0, 2, 0, 0.
    for (size_t i = 0; i < sizeof(T); ++i)
        at[i] = static_cast<unsigned char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF);
}

}  // namespace

QStringList BuildDiskStatRow(const CDiskPartInfo& disk) {
    return {disk.name, SizeText(disk.totalSize), StyleText(disk.gpt)};
}

QMap<QString, QStringList> BuildDiskStatMap(const QVector<CDiskPartInfo>& disks) {
    QMap<QString, QStringList> map;
    // The key is the disk's own number, not its position in the list. QMap sorts keys as text, so
    // "Disk10" comes before "Disk2".
    for (const CDiskPartInfo& disk : disks)
        map.insert(QStringLiteral("Disk%1").arg(disk.diskNumber), BuildDiskStatRow(disk));
    return map;
}

QStringList BuildPartitionStatRow(const PartInfo& entry, bool withHealth) {
    // Unallocated space gets four cells even when withHealth is set; a partition row has four, or
    // five with the health cell at the end.
    if (entry.IsUnallocated())
        return {QStringLiteral("*"), SizeText(entry.size), QStringLiteral("*"), QStringLiteral("*")};
    // All three texts go in through a single arg call, so a label that itself contains "%2" is not
    // filled in a second time.
    QStringList row{QStringLiteral("%1 %2 (%3)")
                        .arg(entry.label, DriveLetterText(entry),
                             FileSystemTypeName(static_cast<uint8_t>(entry.fileSystem), false)),
                    SizeText(entry.size), SizeText(entry.used),
                    entry.primary ? QStringLiteral("Primary") : QStringLiteral("Logical")};
    if (withHealth) row << (entry.badVolume ? QStringLiteral("Bad") : QStringLiteral("Good"));
    return row;
}

QMap<QString, QStringList> BuildPartitionStatMap(const QVector<CDiskPartInfo>& disks, bool includeUnallocated) {
    QMap<QString, QStringList> map;
    for (const CDiskPartInfo& disk : disks) {
        int partitions = 1;
        int unallocated = 1;
        for (const PartInfo& entry : disk.partitions) {
            // Each kind has its own counter: a partition, a gap and a partition on one disk become
            // "Partition1", "Unallocated Space1" and "Partition2". Gaps that are left out do not
            // affect the partition numbers.
            if (entry.IsUnallocated()) {
                if (!includeUnallocated) continue;
                map.insert(QStringLiteral("Unallocated Space%1").arg(unallocated++),
                           BuildPartitionStatRow(entry, false));
            } else {
                map.insert(QStringLiteral("Partition%1").arg(partitions++), BuildPartitionStatRow(entry, false));
            }
        }
    }
    return map;
}

void SendDiskInfoEvent(const QString& window, const QString& activity, const QVector<CDiskPartInfo>& disks,
                       const QString&) {
    if (disks.isEmpty()) return;
    SendStatInfoMapOfLists(window, activity, {{QStringLiteral("Diskinfo"), BuildDiskStatMap(disks)}});
}

void SendPartitionInfoEvent(const QString& window, const QString& activity, const QVector<CDiskPartInfo>& disks,
                            bool includeUnallocated) {
    if (disks.isEmpty()) return;
    SendStatInfoMapOfLists(window, activity,
                           {{QStringLiteral("Partitioninfo"), BuildPartitionStatMap(disks, includeUnallocated)}});
}

void SendPartitionInfoEvent(const QString& window, const QString& activity, const QVector<CDiskPartInfo>& disks, int,
                            bool includeUnallocated, const QString&) {
    SendPartitionInfoEvent(window, activity, disks, includeUnallocated);
}

void SendDiskRowEvent(const QString& window, const QString& activity, const CDiskPartInfo& disk, bool keyed,
                      const QString& source) {
    const QStringList row = BuildDiskStatRow(disk);
    // Keyed, the row sits one level deeper, as "Diskinfo" then "Disk0" then the row for disk 0;
    // otherwise the row is stored directly under "Diskinfo".
    if (keyed)
        SendStatInfoMapOfLists(window, activity,
                               {{QStringLiteral("Diskinfo"), {{QStringLiteral("Disk%1").arg(disk.diskNumber), row}}}},
                               source);
    else
        SendStatInfoStringLists(window, activity, {{QStringLiteral("Diskinfo"), row}}, source);
}

void SendPartitionRowEvent(const QString& window, const QString& activity, const PartInfo& entry, bool keyed,
                           bool withHealth, const QString& source) {
    const QStringList row = BuildPartitionStatRow(entry, withHealth);
    // The key uses the entry's own index, whereas BuildPartitionStatMap counts the entries it
    // meets, so the same partition can bear different numbers in the two events.
    if (keyed)
        SendStatInfoMapOfLists(
            window, activity,
            {{QStringLiteral("Partitioninfo"), {{QStringLiteral("Partition%1").arg(entry.index), row}}}}, source);
    else
        SendStatInfoStringLists(window, activity, {{QStringLiteral("Partitioninfo"), row}}, source);
}

void SendPartitionListEvent(const QString& window, const QString& activity, const QVector<PartInfo>& entries,
                            bool withHealth) {
    // An empty list sends no event at all, not an event without rows.
    if (entries.isEmpty()) return;
    StatStringLists rows;
    for (const PartInfo& entry : entries)
        rows.insert(QStringLiteral("Partition%1").arg(entry.index), BuildPartitionStatRow(entry, withHealth));
    SendStatInfoMapOfLists(window, activity, {{QStringLiteral("Partitioninfo"), rows}});
}

QMap<QString, QString> BuildPartitionSizeMap(const PartInfo& entry) {
    // If the drive letter text is "D:" and the label "Data", the result is "[D: (Data)]"; without
    // a label the brackets hold the letter text alone.
    QString name = DriveLetterText(entry);
    if (!entry.label.isEmpty()) name += QStringLiteral(" (%1)").arg(entry.label);
    return {{QStringLiteral("partition"), QStringLiteral("[%1]").arg(name)},
            {QStringLiteral("size"), FormatSize(entry.size, 2, false)}};
}

QMap<QString, QString> BuildPartitionJsonMap(const PartInfo& entry) {
    QMap<QString, QString> map = BuildPartitionSizeMap(entry);
    map.insert(QStringLiteral("used"), FormatSize(entry.used, 2, false));
    QString type = FileSystemTypeName(static_cast<uint8_t>(entry.fileSystem), true);
    // The flags are appended to the file system name in a fixed order, so a partition with both
    // set ends in ", system, boot".
    if (entry.system) type += QStringLiteral(", system");
    if (entry.boot) type += QStringLiteral(", boot");
    map.insert(QStringLiteral("type"), type);
    return map;
}

void SendDiskLayoutEvent(const QString& window, const QString& activity, const CDiskPartInfo& disk,
                         const QString& source) {
    // An array keeps the order of the snapshot, which a map would not. Unallocated entries are not
    // filtered out here, unlike in BuildPartitionStatMap, which has a switch for them.
    QJsonArray partitions;
    for (const PartInfo& entry : disk.partitions) {
        const QMap<QString, QString> map = BuildPartitionJsonMap(entry);
        if (map.isEmpty()) continue;
        QJsonObject object;
        for (auto it = map.cbegin(); it != map.cend(); ++it) object.insert(it.key(), it.value());
        partitions.append(object);
    }
    QJsonObject attribute{{QStringLiteral("disk-type"), StyleText(disk.gpt)},
                          {QStringLiteral("disk-size"), SizeText(disk.totalSize)},
                          {QStringLiteral("partitions"), partitions}};
    SendStatInfoJson(window, activity, attribute, source);
}

// Qt returns the source text when the "QObject" context has no translation for it, so the result
// is usable in both cases.
QString MakeStatText(const char* text, bool translate) {
    return translate ? QCoreApplication::translate("QObject", text) : QString::fromUtf8(text);
}

void SendNewDiskEvent(const QVector<CDiskPartInfo>& newDisks, bool fromNotice) {
    QList<StatStringMap> list;
    for (const CDiskPartInfo& disk : newDisks) {
        // The order decides: an SSD in a USB case that answers the ATA query counts as "SSD", and
        // only a disk that fails this test is checked for USB. "HDD" is the remainder, so it also
        // covers disks that could not be queried.
        const QString type = IsSsdDisk(disk.item)   ? QStringLiteral("SSD")
                             : IsUsbDisk(disk.item) ? QStringLiteral("USB")
                                                    : QStringLiteral("HDD");
        list.append({{QStringLiteral("name"), QStringLiteral("Disk %1").arg(disk.diskNumber)},
                     {QStringLiteral("type"), type},
                     {QStringLiteral("capacity"), SizeText(disk.totalSize)},
                     {QStringLiteral("disk-type"), StyleText(disk.gpt)}});
    }
    // Stays empty unless the event comes from the notice, since only then is the state of the
    // notice option reported.
    StatStringMap pairs;
    if (fromNotice)
        pairs.insert(QStringLiteral("notify-enable"),
                     CUIPublic::IsShowNewDiskHint() ? QStringLiteral("true") : QStringLiteral("false"));
    const StatListMaps listMaps{{QStringLiteral("new-disks"), list}};
    if (fromNotice)
        SendStatInfoListMaps(QStringLiteral("Home"), QStringLiteral("Info_NewDiskFoundNotify"), pairs, listMaps);
    else
        SendStatInfoListMaps(QStringLiteral("NewDiskWizard"), QStringLiteral("Info_MultipeNewDisksFound"), pairs,
                             listMaps);
}

int IdentifyRotationRate(const unsigned char* buffer, unsigned returned) {
    // A shorter answer may end before the rotation word, and the buffer would then still hold its
    // initial zeros there.
    if (!buffer || returned != kAtaBufferSize) return -1;
    // 48 + 2 * 217 = 482, so the rate lies in bytes 482 and 483, low byte first: 0x20 and 0x1C
    // give 0x1C20 = 7200.
    const unsigned offset = kAtaHeaderSize + 2 * kRotationWord;
    return buffer[offset] | (buffer[offset + 1] << 8);
}

bool IsSsdDisk(IManagerItem* item) {
    const int number = GetDiskNumber(item);
    if (number < 0) return false;
    char path[128];
    std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%u", static_cast<unsigned>(number));
    // The ATA pass-through request needs both read and write access to the drive, though nothing
    // is written to the disk. Sharing both lets programs that already hold the drive open go on. A
    // refused open means false, not an error.
    HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return false;
    // The zero fill matters, as header fields that are not set below must be 0.
    unsigned char buffer[kAtaBufferSize] = {};
    PutLe<uint16_t>(buffer + 0, kAtaHeaderSize);   // length
    PutLe<uint16_t>(buffer + 2, 2);                // data in
    PutLe<uint32_t>(buffer + 8, kIdentifySize);    // transfer length
    PutLe<uint32_t>(buffer + 12, 5);               // time-out in seconds
    // Points the data just behind the header in the same buffer, which is why the call passes this
    // buffer as both input and output.
    PutLe<uint64_t>(buffer + 24, kAtaHeaderSize);  // data buffer offset
    buffer[46] = 0xEC;                             // IDENTIFY DEVICE
    // Starts a piece of console output that is finished after the query with the rate or "?", for
    // example ", RPM=7200".
    std::fputs(", RPM=", stdout);
    DWORD returned = 0;
    const bool answered = DeviceIoControl(device, IOCTL_ATA_PASS_THROUGH, buffer, kAtaBufferSize, buffer,
                                          kAtaBufferSize, &returned, nullptr);
    CloseHandle(device);
    const int rate = answered ? IdentifyRotationRate(buffer, returned) : -1;
    if (rate < 0)
        std::fputs("?\n", stdout);
    else
        std::printf("%d\n", rate);
    // In the ATA standard a rate of 1 means a non-rotating medium. 0 (not reported), a real speed
    // such as 7200 and the -1 of a failed query all give false.
    return rate == 1;
}

bool IsUsbDisk(IManagerItem* item) {
    if (!item) return false;
    // Accepts a partition or a disk: a parent, if there is one, is taken as the disk, otherwise
    // the item itself. It goes up one level only.
    IManagerItem* disk = item->GetParent() ? item->GetParent() : item;
    CDiskPartInfo snapshot;
    GetDiskPartInfo(snapshot, disk, true);
    // Relies on the device name, in which Windows usually puts "USB Device" for USB storage; the
    // comparison is case-sensitive, so another spelling is not recognised.
    return snapshot.name.contains(QStringLiteral("USB Device"), Qt::CaseSensitive);
}
