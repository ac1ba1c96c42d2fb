/*
 * Runs a read test over a range of disk sectors on a worker thread and shows how far it has come.
 * Start creates the worker once; its signals are connected as queued, so progress, unreadable runs
 * and the end are handled on the dialog's own thread and the fields they update need no lock. Each
 * handler ends in ShowStatus, which works out the status line from those fields. Both done and the
 * destructor stop the worker and wait for it before the dialog goes away.
 */
#include "CSurfaceTestDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QStringList>
#include <QVariant>

#include "CBPPushBtn.h"
#include "CSurfaceMap.h"
#include "SizeFormat.h"

namespace panelhost {

namespace {
// Unreadable runs listed by number; the rest are counted.
constexpr int kListedRuns = 20;
}  // namespace

// A sector size of 0 is taken as 512, so the sizes in the status line still have a usable unit.
// Nothing is read until Start.
CSurfaceTestDialog::CSurfaceTestDialog(QWidget* parent, IManagerItem* target, int diskNumber, int64_t firstSector,
                                       int64_t sectors, unsigned sectorSize)
    : COperationDialog(parent, "SurfaceTestDialog", tr("Surface Test"), target),
      m_diskNumber(diskNumber),
      m_first(firstSector),
      m_sectors(sectors),
      m_sectorSize(sectorSize ? sectorSize : 512) {
    AddTargetLine(target);
    AddText(tr("Every sector is read; nothing is written. Sectors that cannot be read are shown in red."));
    m_map = new CSurfaceMap(this);
    m_map->SetRange(sectors);
    AddWidget(m_map);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("surface_progress"));
    // The bar counts thousandths, because a sector count can exceed the int that QProgressBar
    // takes.
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    AddWidget(m_progress);
    m_status = AddText(QString());
    m_status->setObjectName(QStringLiteral("surface_status"));
    m_unreadable = AddText(QString());
    m_unreadable->setObjectName(QStringLiteral("surface_unreadable"));
    SetMainButtonOnly(CBPPopWnd::Ok, tr("Close"));
    ShowStatus();
}

CSurfaceTestDialog::~CSurfaceTestDialog() {
    if (!m_scanner) return;
    // Disconnected first so that the ending worker no longer calls into a half-destroyed dialog.
    // The wait is needed because destroying a QThread that still runs is fatal.
    m_scanner->disconnect(this);
    m_scanner->Stop();
    m_scanner->wait();
}

void CSurfaceTestDialog::Start() {
    // A second call does nothing, even after the test has ended: one dialog runs one test.
    if (m_scanner) return;
    m_scanner = new CSurfaceScanner(m_diskNumber, m_first, m_sectors, this);
    connect(m_scanner, &CSurfaceScanner::sigProgress, this, &CSurfaceTestDialog::OnProgress, Qt::QueuedConnection);
    connect(m_scanner, &CSurfaceScanner::sigUnreadable, this, &CSurfaceTestDialog::OnUnreadable, Qt::QueuedConnection);
    connect(m_scanner, &QThread::finished, this, &CSurfaceTestDialog::OnFinished, Qt::QueuedConnection);
    m_scanner->start();
    if (CBPPushBtn* button = GetBtn(CBPPopWnd::Ok)) button->setText(tr("Stop"));
    ShowStatus();
}

void CSurfaceTestDialog::OnProgress(qint64 done) {
    m_done = done;
    m_map->SetDone(done);
    // 500 of 2000 sectors gives 250 of 1000. An empty range shows a full bar instead of dividing
    // by zero.
    m_progress->setValue(m_sectors > 0 ? int(done * 1000 / m_sectors) : 1000);
    ShowStatus();
}

void CSurfaceTestDialog::OnUnreadable(qint64 first, qint64 count) {
    m_unreadableSectors += count;
    // A run that begins where the last one ended extends it: {100, 4} followed by 104 with count 2
    // becomes {100, 6}, listed as 100-105. Only the last run is compared, so merging relies on
    // runs arriving in ascending order.
    if (!m_bad.isEmpty() && m_bad.last().first + m_bad.last().count == first)
        m_bad.last().count += count;
    else
        m_bad.append({first, count});
    // The map counts from the start of the tested range, while the list keeps disk sectors.
    m_map->AddUnreadable(first - m_first, count);
    QStringList runs;
    for (int i = 0; i < m_bad.size() && i < kListedRuns; ++i)
        runs << (m_bad[i].count == 1
                     ? QString::number(m_bad[i].first)
                     : QStringLiteral("%1-%2").arg(m_bad[i].first).arg(m_bad[i].first + m_bad[i].count - 1));
    // With 25 runs, 20 are listed and this adds the remaining 5 as a number.
    if (m_bad.size() > kListedRuns) runs << tr("and %n more run(s)", nullptr, int(m_bad.size() - kListedRuns));
    m_unreadable->setText(tr("Unreadable sectors: %1").arg(runs.join(QStringLiteral(", "))));
    ShowStatus();
}

void CSurfaceTestDialog::OnFinished() {
    m_finished = true;
    setProperty("finished", QVariant(true));
    m_stopped = m_scanner && !m_scanner->Completed();
    if (m_scanner && !m_scanner->Opened()) m_stopped = true;
    if (CBPPushBtn* button = GetBtn(CBPPopWnd::Ok)) button->setText(tr("Close"));
    ShowStatus();
}

QString CSurfaceTestDialog::StatusText() const { return m_status->text(); }

void CSurfaceTestDialog::ShowStatus() {
    const QString read =
        tr("%1 of %2 read").arg(FormatSize(m_done * m_sectorSize), FormatSize(m_sectors * m_sectorSize));
    QString text;
    // Checked before m_stopped, because OnFinished marks a disk that could not be opened as
    // stopped too.
    if (m_scanner && !m_scanner->Opened() && m_finished)
        text = tr("The disk could not be opened for reading.");
    else if (!m_finished)
        text = m_scanner ? tr("Testing: %1.").arg(read) : read;
    else if (m_stopped)
        text = tr("Stopped: %1, %n unreadable sector(s) found.", nullptr, int(m_unreadableSectors)).arg(read);
    else
        text = m_unreadableSectors ? tr("Finished: %n unreadable sector(s).", nullptr, int(m_unreadableSectors))
                                   : tr("Finished: every sector could be read.");
    m_status->setText(text);
}

bool CSurfaceTestDialog::proceedBtnClicked(int id) {
    // The window stays until the worker has really ended; OnFinished then turns the button back
    // into "Close", and the next press reaches the base class.
    if (id == CBPPopWnd::Ok && IsRunning()) {
        m_scanner->Stop();
        return false;
    }
    return COperationDialog::proceedBtnClicked(id);
}

void CSurfaceTestDialog::done(int result) {
    if (m_scanner) {
        m_scanner->Stop();
        m_scanner->wait();
    }
    COperationDialog::done(result);
}

}  // namespace panelhost
