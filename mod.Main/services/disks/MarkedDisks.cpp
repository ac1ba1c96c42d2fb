// Disks the program remembers in group "QuickPartition" of the merged configuration
// ("markedDisk": seen in the new-disk guide; "pendingMarkedDisk": taken over by a queued
// repartition), each by DiskIdText, and the hub's per-disk store of map pairs.
#include "CBPIniParser.h"
#include "HubState.h"

namespace {
// Keeps the lists of remembered disks as '|'-separated text in the configuration, where
// CEmptyDiskGuide::IsQuickPartitionMarked reads them, and the map pairs in the hub's memory. List
// edits read the whole text, change it and write it back, which is why MarkDisk and the removal
// hold ConfigLock throughout. The map pairs have their own lock, m_stateLock.
const QString kGroup = QStringLiteral("QuickPartition");
const QString kMarked = QStringLiteral("markedDisk");
const QString kPending = QStringLiteral("pendingMarkedDisk");
const QString kSeparator = QStringLiteral("|");
}  // namespace

// Appends without looking for an earlier mark, so marking a disk twice stores its id twice. A disk
// without an id is skipped, as an empty piece would name no disk.
void CUIPublic::MarkDisk(IManagerItem* item, bool pending) {
    const QString id = QString::fromStdString(DiskIdText(item));
    if (id.isEmpty()) return;
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    CBPIniParser* config = GetConfigIni();
    if (!config) return;
    const QString& key = pending ? kPending : kMarked;
    QString text = config->GetString(key, kGroup);
    if (!text.isEmpty()) text += kSeparator;
    text += id;
    config->SetString(key, text, kGroup);
}

void CUIPublic::UpdatePendingMarkedDisk(IManagerItem* item, bool remove) {
    const QString id = QString::fromStdString(DiskIdText(item));
    if (id.isEmpty()) return;
    if (!remove) {
        MarkDisk(item, true);
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    CBPIniParser* config = GetConfigIni();
    if (!config) return;
    QStringList kept;
    for (const QString& piece : config->GetString(kPending, kGroup).split(kSeparator))
        if (piece != id) kept << piece;
    config->SetString(kPending, kept.join(kSeparator), kGroup);
}

void CUIPublic::ClearPendingMarkedDisks() {
    if (CBPIniParser* config = GetConfigIni()) config->SetString(kPending, QString(), kGroup);
}

// A second call for the same GUID replaces the earlier pair.
bool CUIPublic::StoreDiskMaps(const GUID& disk, const DiskMapFirst& first, const DiskMapSecond& second) {
    CUIPublic* hub = Instance();
    if (!hub) return false;
    std::lock_guard<std::mutex> guard(hub->m_stateLock);
    hub->m_diskMaps[GuidToText(disk)] = qMakePair(first, second);
    return true;
}

// Leaves both outputs untouched when it returns false.
bool CUIPublic::FetchDiskMaps(const GUID& disk, DiskMapFirst& first, DiskMapSecond& second, bool remove) {
    CUIPublic* hub = Instance();
    if (!hub) return false;
    std::lock_guard<std::mutex> guard(hub->m_stateLock);
    const auto it = hub->m_diskMaps.find(GuidToText(disk));
    if (it == hub->m_diskMaps.end()) return false;
    first = it->first;
    second = it->second;
    // Erased only after both maps are copied out, since erasing invalidates the iterator; the one
    // lock lets a single caller take the pair.
    if (remove) hub->m_diskMaps.erase(it);
    return true;
}
