// CExplorerWorker: the explorer's reader on its own thread. It owns the partition's browser
// (CPartitionBrowser), opens it on the first request and lists folders as they are asked for
// (List, a queued call), answering each with sigListed. Made by the explorer window, moved to
// the window's worker thread and deleted there when the thread ends.
#pragma once

#include <QObject>
#include <QVector>

#include <memory>

#include "CPartitionBrowser.h"

namespace panelhost {

class CExplorerWorker : public QObject {
    Q_OBJECT
public:
    CExplorerWorker(int diskNumber, int64_t firstSector, int64_t sectors, int fileSystem);
    ~CExplorerWorker() override;

public slots:
    void List(const QString& path);

signals:
    // ok false: error says why.
    void sigListed(const QString& path, bool ok, const QString& error,
                   const QVector<CPartitionBrowser::Entry>& entries);

private:
    const int m_diskNumber;
    const int64_t m_first;
    const int64_t m_sectors;
    const int m_fileSystem;
    std::unique_ptr<CPartitionBrowser> m_browser;
    bool m_opened = false;
};

}  // namespace panelhost

Q_DECLARE_METATYPE(QVector<panelhost::CPartitionBrowser::Entry>)
