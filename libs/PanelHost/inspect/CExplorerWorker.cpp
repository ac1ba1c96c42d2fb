/*
 * Answers each folder request with one sigListed, on a browser that is made by the first request
 * and kept for the later ones.
 */
#include "CExplorerWorker.h"

namespace panelhost {

CExplorerWorker::CExplorerWorker(int diskNumber, int64_t firstSector, int64_t sectors, int fileSystem)
    : m_diskNumber(diskNumber), m_first(firstSector), m_sectors(sectors), m_fileSystem(fileSystem) {}

CExplorerWorker::~CExplorerWorker() = default;

void CExplorerWorker::List(const QString& path) {
    QVector<CPartitionBrowser::Entry> entries;
    // Opening is tried once. If it fails, later requests skip List and report the browser's error
    // again.
    if (!m_browser) {
        m_browser = std::make_unique<CPartitionBrowser>();
        m_opened = m_browser->Open(m_diskNumber, m_first, m_sectors, m_fileSystem);
    }
    const bool ok = m_opened && m_browser->List(path, &entries);
    emit sigListed(path, ok, ok ? QString() : m_browser->Error(), entries);
}

}  // namespace panelhost
