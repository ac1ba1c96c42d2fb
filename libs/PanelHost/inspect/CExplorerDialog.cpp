/*
 * Shows a partition's folders as a tree that is filled while the user opens it. Each request is
 * noted in m_pending under its path and sent by sigList to a worker on its own thread; the answer
 * comes back to OnListed, which finds the waiting row by that path. Both directions are queued, so
 * the tree is touched on the GUI thread alone and a slow read does not freeze the window.
 */
#include "CExplorerDialog.h"

#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QTreeWidget>
#include <QVariant>

#include "CExplorerWorker.h"
#include "SizeFormat.h"

namespace panelhost {

namespace {
constexpr int kPathRole = Qt::UserRole;
constexpr int kLoadedRole = Qt::UserRole + 1;

// A file's size: whole bytes below a kilobyte ("1 byte", "513 bytes"), else as the disk views
// show sizes.
QString SizeText(int64_t bytes) {
    if (bytes == 1) return CExplorerDialog::tr("1 byte");
    if (bytes < 1024) return CExplorerDialog::tr("%1 bytes").arg(bytes);
    return FormatSize(bytes);
}
}  // namespace

CExplorerDialog::CExplorerDialog(QWidget* parent, IManagerItem* target, int diskNumber, int64_t firstSector,
                                 int64_t sectors, int fileSystem)
    : COperationDialog(parent, "ExplorerDialog", tr("Explorer"), target) {
    // A queued signal stores copies of its arguments, so the entry list's type must be registered
    // before the first sigListed.
    qRegisterMetaType<QVector<CPartitionBrowser::Entry>>();
    AddTargetLine(target);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("explorer_tree"));
    m_tree->setColumnCount(3);
    m_tree->setHeaderLabels({tr("Name"), tr("Size"), tr("Modified")});
    m_tree->setMinimumSize(560, 320);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setStretchLastSection(false);
    AddWidget(m_tree);
    m_status = AddText(tr("Reading the partition..."));
    m_status->setObjectName(QStringLiteral("explorer_status"));
    SetMainButtonOnly(CBPPopWnd::Ok, tr("Close"));
    setProperty("loaded", QVariant(0));

    auto* worker = new CExplorerWorker(diskNumber, firstSector, sectors, fileSystem);
    worker->moveToThread(&m_thread);
    // The worker has no parent, as an object with one cannot be moved to another thread; the
    // thread's end is what deletes it.
    connect(&m_thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(this, &CExplorerDialog::sigList, worker, &CExplorerWorker::List, Qt::QueuedConnection);
    connect(worker, &CExplorerWorker::sigListed, this, &CExplorerDialog::OnListed, Qt::QueuedConnection);
    connect(m_tree, &QTreeWidget::itemExpanded, this, &CExplorerDialog::OnExpanded);
    m_thread.start();
    // The root has no row of its own, so it waits under "/" with a null item.
    m_pending.insert(QStringLiteral("/"), nullptr);
    emit sigList(QStringLiteral("/"));
}

CExplorerDialog::~CExplorerDialog() {
    // The thread must have ended before the member m_thread is destroyed. A listing in progress is
    // finished first, so closing can take as long as that read.
    m_thread.quit();
    m_thread.wait();
}

QString CExplorerDialog::PathOf(QTreeWidgetItem* item) { return item ? item->data(0, kPathRole).toString() : "/"; }

void CExplorerDialog::OnExpanded(QTreeWidgetItem* item) {
    // Collapsing and reopening a folder while it is being read must not send a second request.
    if (item->data(0, kLoadedRole).toBool() || m_pending.contains(PathOf(item))) return;
    m_pending.insert(PathOf(item), item);
    emit sigList(PathOf(item));
}

void CExplorerDialog::OnListed(const QString& path, bool ok, const QString& error,
                               const QVector<CPartitionBrowser::Entry>& entries) {
    // Presence is tested separately because null is a valid value here: it stands for the root.
    if (!m_pending.contains(path)) return;
    QTreeWidgetItem* parent = m_pending.take(path);
    // The path has left m_pending and the row is not marked loaded, so expanding the folder again
    // retries the read.
    if (!ok) {
        m_status->setText(tr("The folder %1 cannot be read: %2.").arg(path, error));
        return;
    }
    if (parent) {
        // Removes the "Loading..." row; takeChildren only detaches the rows, so they are deleted
        // here.
        qDeleteAll(parent->takeChildren());
        parent->setData(0, kLoadedRole, true);
    }
    const QLocale locale;
    for (const CPartitionBrowser::Entry& entry : entries) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, entry.name);
        item->setText(1, entry.folder ? QString() : SizeText(entry.size));
        item->setToolTip(1, entry.folder ? QString() : tr("%1 bytes").arg(locale.toString(qlonglong(entry.size))));
        item->setText(2, entry.modified.isValid() ? locale.toString(entry.modified.toLocalTime(), QLocale::ShortFormat)
                                                  : QString());
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // The root already ends in a slash: "Docs" in "/" becomes "/Docs", and "a.txt" in "/Docs"
        // becomes "/Docs/a.txt".
        item->setData(0, kPathRole, (path == "/" ? QString("/") : path + '/') + entry.name);
        if (entry.folder) {
            // Without a child the folder would show no expander, and itemExpanded could not ask
            // for its content.
            auto* placeholder = new QTreeWidgetItem(item);
            placeholder->setText(0, tr("Loading..."));
        }
    }
    m_tree->resizeColumnToContents(1);
    m_tree->resizeColumnToContents(2);
    ++m_loaded;
    setProperty("loaded", QVariant(m_loaded));
    if (!parent) m_status->setText(entries.isEmpty() ? tr("The partition holds no files.") : QString());
    m_status->setVisible(!m_status->text().isEmpty());
}

}  // namespace panelhost
