/*
 * Runs a file-system check behind a modal window. The constructor builds the controls, picks out
 * the partitions that can be checked and starts the worker at once, so the check may be under way
 * before the window is run. The worker's signals reach the two slots through the GUI thread's
 * event queue; the finishing slot sets m_finished, which opens the results to the getters and lets
 * the window close. RunFileSystemCheck shows the needed order: construct, run, read the results,
 * delete.
 */
#include "dialogs/fscheck/CCheckFileSystemDlg.h"

#include <QPointer>
#include <QScrollBar>
#include <QTextBrowser>

#include "CBPBox.h"
#include "CBPGradientProgressBar.h"
#include "CUIPublic.h"
#include "DeviceItems.h"
#include "LogWriter.h"
#include "dialogs/fscheck/CheckFileSystemThread.h"

namespace {
// How long a window that goes away waits for its worker to stop.
constexpr unsigned long kStopWaitMs = 5000;
}  // namespace

bool IsFileSystemCheckable(IManagerItem* item) {
    // The type code comes from one facet and the status flags from the other, so a partition
    // lacking either is refused. A null item gives false, so callers may pass lists that hold
    // nulls.
    auto* fileSystem = item ? InterfaceCast<IFileSystemPartition>(item) : nullptr;
    auto* extend = item ? InterfaceCast<IFileSystemPartitionExtendInfo>(item) : nullptr;
    if (!fileSystem || !extend) return false;
    const int code = fileSystem->GetFileSystemType();
    return code >= 1 && code <= 4 && !(extend->GetStatusFlags() & devmodel::kStatusNotCheckable);
}

CCheckFileSystemDlg::CCheckFileSystemDlg(const QList<IManagerItem*>& items, QWidget* parent, const QString& title)
    : CBPPopWnd(parent), m_items(items) {
    setObjectName(QStringLiteral("id_check_filesystem_dlg"));
    // sigCheckNext crosses threads through a queued connection, and Qt can store its argument in
    // the event only when the pointer type is registered.
    qRegisterMetaType<IManagerItem*>("IManagerItem*");
    InitUI(title);
}

CCheckFileSystemDlg::~CCheckFileSystemDlg() {
    if (!m_worker) return;
    // Disconnected first, so that no slot is called on a window being torn down while the wait
    // below goes on.
    m_worker->disconnect(this);
    m_worker->requestInterruption();
    // The worker's own destructor waits without a limit, so it is deleted here only once the
    // thread has ended; otherwise the GUI thread would hang until the current partition was done.
    if (m_worker->wait(kStopWaitMs)) {
        delete m_worker;
        return;
    }
    CLogWriter::Log("CCheckFileSystemDlg: the check goes on after its window; it ends by itself");
    connect(m_worker, &QThread::finished, m_worker, &QObject::deleteLater);
}

void CCheckFileSystemDlg::InitUI(const QString& title) {
    Init();
    ShowTitleBtn(8, true);
    SetWindowTitle(title);
    setFixedSize(600, 450);
    SetDisableEscAndF4Flag(true);
    SetBottomHeight(16);

    auto* box = new CBPBox(true, false, 0, false);
    AppendContent(box, true, true, 0);
    m_textView = new QTextBrowser();
    m_textView->setObjectName(QStringLiteral("id_check_filesystem_text"));
    box->PackStart(m_textView, true, true, 0);
    box->AddSpacing(10);
    m_progressBar = new CBPGradientProgressBar(false, false);
    m_progressBar->setObjectName(QStringLiteral("id_check_filesystem_progress"));
    box->PackStart(m_progressBar, false, false, 0);

    QList<IManagerItem*> work;
    for (IManagerItem* item : m_items)
        if (IsFileSystemCheckable(item)) work << item;
    // Nothing to check leaves m_worker null: IsChecking is then false, so the window can be
    // closed, and the result getters return early.
    if (work.isEmpty()) return;
    m_count = work.size();
    m_worker = new CheckFileSystemThread(work);
    // Both connections are made before start, or a quick worker could emit its first signals
    // unheard. Queued delivery keeps the widget updates on the GUI thread.
    connect(m_worker, &CheckFileSystemThread::sigCheckNext, this, &CCheckFileSystemDlg::slotCheckNext,
            Qt::QueuedConnection);
    connect(m_worker, &QThread::finished, this, &CCheckFileSystemDlg::slotCheckFinished, Qt::QueuedConnection);
    m_worker->start(QThread::InheritPriority);
}

void CCheckFileSystemDlg::slotCheckNext(IManagerItem* item) {
    if (!item) return;
    ++m_current;
    auto* volume = InterfaceCast<IVolumeEntryInfo>(item);
    const char letter = volume ? volume->GetDriveLetter() : 0;
    // The second of three partitions, on D, gives "Operation 2 of 3" and, on the next line,
    // "Checking file system on partition D:". A partition without a drive letter shows "*"
    // instead.
    AppendText(QStringLiteral("%1\n%2 %3:\n")
                   .arg(tr("Operation %1 of %2").arg(m_current).arg(m_count), tr("Checking file system on partition"),
                        QChar(letter ? letter : '*')));
    // Counts partitions started, not completed: with four of them the bar shows 0.25 as soon as
    // the first one begins.
    if (m_count > 0) m_progressBar->setValue(double(m_current) / double(m_count));
}

void CCheckFileSystemDlg::slotCheckFinished() {
    // finished is emitted by the thread shortly before it really ends; the wait closes that gap
    // before m_finished allows the results to be read.
    if (m_worker) m_worker->wait();
    m_finished = true;
    m_progressBar->setValue(1.0);
    UnRun();
}

void CCheckFileSystemDlg::AppendText(const QString& text) {
    const QString old = m_textView->toPlainText();
    // Each entry ends in a line break and one more is put between entries, which leaves an empty
    // line between partitions. Replacing the whole text resets the view, hence the scroll to the
    // end.
    m_textView->setPlainText(old.isEmpty() ? text : old + '\n' + text);
    if (QScrollBar* bar = m_textView->verticalScrollBar()) bar->setValue(bar->maximum());
}

bool CCheckFileSystemDlg::IsChecking() const { return m_worker && !m_finished; }

void CCheckFileSystemDlg::done(int result) {
    if (IsChecking()) return;
    CBPPopWnd::done(result);
}

int CCheckFileSystemDlg::exec() {
    // If the finishing slot has already run, its UnRun came before this loop existed and will not
    // come again, so entering the loop would leave nothing to end it.
    if (m_finished) return 0;
    return CBPPopWnd::exec();
}

void CCheckFileSystemDlg::GetResults(Records& records) const {
    // The worker fills its result map without a lock, so the map is not touched before m_finished
    // is set.
    if (!m_worker || !m_finished) return;
    const QMap<IManagerItem*, bool> results = m_worker->GetResults();
    for (auto& record : records) {
        auto found = results.constFind(record.first);
        if (found != results.constEnd()) record.second = found.value();
    }
}

bool CCheckFileSystemDlg::GetResult(IManagerItem* item) const {
    // False stands for a failed check as well as for no result yet or a partition that was not
    // checked; GetResults keeps the last case apart by leaving the record alone.
    if (!m_worker || !m_finished) return false;
    return m_worker->GetResults().value(item, false);
}

QString CCheckFileSystemDlg::GetText() const { return m_textView->toPlainText(); }

double CCheckFileSystemDlg::GetProgress() const { return m_progressBar->value(); }

void CCheckFileSystemDlg::RunFileSystemCheck(Records& records, QWidget* parent, const QString& title) {
    QList<IManagerItem*> items;
    for (const auto& record : records) items << record.first;
    QPointer<CCheckFileSystemDlg> window = new CCheckFileSystemDlg(items, parent, title);
    window->Run(QString());
    // The guarded pointer turns null if the window was destroyed during its run, for instance
    // together with its parent. The records then keep their flags.
    if (!window) return;
    // Must come before the delete, because the results live in the worker that the window's
    // destructor disposes of.
    window->GetResults(records);
    delete window.data();
}

void CCheckFileSystemDlg::InstallAsHubRunner() { CUIPublic::SetFileSystemCheckRunner(&RunFileSystemCheck); }
