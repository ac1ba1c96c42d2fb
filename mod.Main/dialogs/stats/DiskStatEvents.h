// The usage events that describe the machine's disks and partitions, and the disk tests
// they use. Texts are built from snapshot records already in memory; only IsSsdDisk asks
// the device. Included by UsageEvents.h.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include "CDiskPartInfo.h"
#include "PartInfo.h"
#include "QueueDiskHelpers.h"  // GetDiskNumber

struct IManagerItem;

// {"Diskinfo": {"Disk<n>": [product name, size, "gpt"|"mbr"], ...}}; nothing for an empty
// list. The source is accepted for the callers that pass one and is not sent.
void SendDiskInfoEvent(const QString& window, const QString& activity, const QVector<CDiskPartInfo>& disks,
                       const QString& source = QString());
// {"Partitioninfo": {"Partition<i>" | "Unallocated Space<i>": row, ...}}, numbered per disk
// from 1 (so a later disk's entry replaces an earlier disk's entry of the same name);
// unallocated space only with includeUnallocated; nothing for an empty list.
void SendPartitionInfoEvent(const QString& window, const QString& activity, const QVector<CDiskPartInfo>& disks,
                            bool includeUnallocated);
// The same with the unused number and the source of the callers that pass them.
void SendPartitionInfoEvent(const QString& window, const QString& activity, const QVector<CDiskPartInfo>& disks,
                            int unused, bool includeUnallocated, const QString& source);
// {"new-disks": [{"capacity", "disk-type", "name", "type"}, ...]} and, from the notice,
// "notify-enable"; window "Home" / "Info_NewDiskFoundNotify" from the notice, else
// "NewDiskWizard" / "Info_MultipeNewDisksFound". An empty list still sends its attribute.
void SendNewDiskEvent(const QVector<CDiskPartInfo>& newDisks, bool fromNotice);

// Single-record forms.
void SendDiskRowEvent(const QString& window, const QString& activity, const CDiskPartInfo& disk, bool keyed,
                      const QString& source = QString());
void SendPartitionRowEvent(const QString& window, const QString& activity, const PartInfo& entry, bool keyed,
                           bool withHealth, const QString& source = QString());
void SendPartitionListEvent(const QString& window, const QString& activity, const QVector<PartInfo>& entries,
                            bool withHealth);
// {"disk-type", "disk-size", "partitions": [BuildPartitionJsonMap of each entry]}.
void SendDiskLayoutEvent(const QString& window, const QString& activity, const CDiskPartInfo& disk,
                         const QString& source = QString());

// Rows and maps of the events above.
QStringList BuildDiskStatRow(const CDiskPartInfo& disk);
QMap<QString, QStringList> BuildDiskStatMap(const QVector<CDiskPartInfo>& disks);
QStringList BuildPartitionStatRow(const PartInfo& entry, bool withHealth);
QMap<QString, QStringList> BuildPartitionStatMap(const QVector<CDiskPartInfo>& disks, bool includeUnallocated);
// "partition" ("[D: (Data)]"), "size", "used", "type" (translated file-system name with
// ", system" and ", boot"); BuildPartitionSizeMap keeps "partition" and "size" only.
QMap<QString, QString> BuildPartitionJsonMap(const PartInfo& entry);
QMap<QString, QString> BuildPartitionSizeMap(const PartInfo& entry);
QString MakeStatText(const char* text, bool translate);

// Whether the disk (a partition stands for its disk) answers ATA IDENTIFY DEVICE with a
// nominal rotation rate of 1; false when it cannot be asked. Blocks for up to 5 seconds.
bool IsSsdDisk(IManagerItem* item);
// Whether the disk's product name contains "USB Device" (case-sensitive).
bool IsUsbDisk(IManagerItem* item);
// Word 217 of an IDENTIFY answer (buffer of the 48-byte request header and 512 data bytes,
// `returned` bytes of it filled): 1 means a non-rotating medium. -1 for a short answer.
int IdentifyRotationRate(const unsigned char* buffer, unsigned returned);
