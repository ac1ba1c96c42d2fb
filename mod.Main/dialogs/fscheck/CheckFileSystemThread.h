// CheckFileSystemThread: the file-system check window's worker. It checks its partitions one
// after another through the "FileSystemCheck" module and writes what it finds back into their
// device model: partitions too large to check, with an unsupported file system or a failed
// check are marked unrecognised (failed ones also get status bits 0x31). Created and owned by
// CCheckFileSystemDlg; emits sigCheckNext before each partition. Results are written by the
// worker alone and read only after it has finished. A stop request (requestInterruption) ends
// the pass before the next partition.
// Decided here: a partition too large to check counts as failed also when it cannot be marked,
// and a partition that lacks its partition or file-system facet is passed over without a result
// while the pass goes on with the next one.
#pragma once

#include <QList>
#include <QMap>
#include <QThread>

struct IManagerItem;

class CheckFileSystemThread : public QThread {
    Q_OBJECT
public:
    // The largest FAT partition that can be checked, in sectors (2^32 - 129), and the largest
    // partition of a basic MBR disk (2^32 - 1).
    static constexpr long long kMaxFatSectors = 4294967167LL;
    static constexpr long long kMaxMbrSectors = 4294967295LL;
    static constexpr unsigned kFailedStatusBits = 0x31;

    explicit CheckFileSystemThread(const QList<IManagerItem*>& items);
    ~CheckFileSystemThread() override;

    QMap<IManagerItem*, bool> GetResults() const;

signals:
    void sigCheckNext(IManagerItem* item);

protected:
    void run() override;

private:
    bool CheckOne(IManagerItem* item, bool* mark);

    QList<IManagerItem*> m_items;
    QMap<IManagerItem*, bool> m_results;
};
