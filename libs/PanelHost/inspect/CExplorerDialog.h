// CExplorerDialog: the explorer's window (on the operation frame): a tree of the partition's
// folders and files with their sizes and dates of change, read on a worker thread
// (CExplorerWorker) as folders are opened; it never writes. The root is asked for when the
// window is made; a folder's content when it is first expanded (a "Loading..." row stands in
// for it meanwhile). Its one button is "Close"; closing ends the worker's thread and waits for
// it. Object names: "explorer_tree", "explorer_status"; the window's property "loaded" counts the
// folders listed so far. GUI thread only.
#pragma once

#include <QHash>
#include <QThread>

#include "COperationDialog.h"
#include "CPartitionBrowser.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace panelhost {

class CExplorerDialog : public COperationDialog {
    Q_OBJECT
public:
    CExplorerDialog(QWidget* parent, IManagerItem* target, int diskNumber, int64_t firstSector, int64_t sectors,
                    int fileSystem);
    ~CExplorerDialog() override;

signals:
    void sigList(const QString& path);

private:
    void OnListed(const QString& path, bool ok, const QString& error, const QVector<CPartitionBrowser::Entry>& entries);
    void OnExpanded(QTreeWidgetItem* item);
    static QString PathOf(QTreeWidgetItem* item);

    QThread m_thread;
    QTreeWidget* m_tree;
    QLabel* m_status;
    QHash<QString, QTreeWidgetItem*> m_pending;  // folders asked for, by path
    int m_loaded = 0;
};

}  // namespace panelhost
