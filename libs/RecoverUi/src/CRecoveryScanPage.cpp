/*
 * Searches the chosen disk, lets the user check the partitions to keep and writes a table made of
 * them. Search fills m_disk and builds one list row for each of its rows in the same order; Kept
 * turns the check boxes back into a vector with those indexes, which the checks, the plan and the
 * confirmation all use. OnClickNext plans, confirms and writes, then leaves the outcome in members
 * for the result page. Search and write run through an executer on job objects that live on the
 * caller's stack.
 */
#include "CRecoveryScanPage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "CBPBox.h"
#include "CBPPopWnd.h"
#include "CMsgBox.h"
#include "CRecoveryDiskPage.h"
#include "CSyncExecuterT0.h"
#include "CUIPublic.h"
#include "DeviceItems.h"
#include "RecoveryPlan.h"
#include "RecoveryWrite.h"
#include "dialogs/wizard/CWizardSheet.h"
#include "PendingOperation.h"

namespace {

// Must equal CRecoveryWizardWnd::kResultPageId, the id the result page is added under.
constexpr unsigned kResultPageId = 0x10000103;

// The search as the executer runs it.
struct SearchJob {
    int diskNumber = -1;
    RecoveryDisk disk;
    QString why;
    unsigned Run() {
        // The bool result is dropped: a failed examination shows as a non-empty why, with no rows
        // in disk.
        ExamineDisk(diskNumber, &disk, &why);
        return 0;
    }
};

// The write as the executer runs it.
struct WriteJob {
    // Both pointers are borrowed from the page and from OnClickNext's frame, and must stay valid
    // until the executer is done.
    const RecoveryDisk* disk = nullptr;
    const platform::DiskLayout* planned = nullptr;
    QString result;
    unsigned Run() {
        result = WriteRecoveredTable(*disk, *planned);
        return 0;
    }
};

}  // namespace

CRecoveryScanPage::CRecoveryScanPage(uint32_t pageId, CRecoveryDiskPage* diskPage, CWizardSheet* sheet)
    : CWizardPage(pageId, sheet), m_diskPage(diskPage) {}

unsigned CRecoveryScanPage::Layout(unsigned) {
    CBPBox* box = GetWidget();
    box->SetSpacing(12);
    m_summary = new QLabel();
    m_summary->setObjectName(QStringLiteral("id_recovery_summary"));
    m_summary->setWordWrap(true);
    m_list = new QListWidget();
    m_list->setObjectName(QStringLiteral("id_recovery_found"));
    m_note = new QLabel();
    m_note->setObjectName(QStringLiteral("id_recovery_note"));
    m_note->setWordWrap(true);
    // The table's style, where the disk no longer says it.
    m_styleRow = new QWidget();
    auto* styleLayout = new QHBoxLayout(m_styleRow);
    styleLayout->setContentsMargins(0, 0, 0, 0);
    auto* styleLabel = new QLabel(tr("Partition table to write:"));
    m_style = new QComboBox();
    m_style->setObjectName(QStringLiteral("id_recovery_style"));
    m_style->addItem(tr("GPT"), int(PARTITION_STYLE_GPT));
    m_style->addItem(tr("MBR"), int(PARTITION_STYLE_MBR));
    styleLabel->setBuddy(m_style);
    styleLayout->addWidget(styleLabel);
    styleLayout->addWidget(m_style);
    styleLayout->addStretch(1);
    box->PackStart(m_summary, false, false, 0);
    box->PackStart(m_list, true, true, 0);
    box->PackStart(m_styleRow, false, false, 0);
    box->PackStart(m_note, false, false, 0);
    connect(m_list, &QListWidget::itemChanged, this, &CRecoveryScanPage::OnItemChanged);
    // Comes last because Search fills the labels, the list and the style box made above.
    Search();
    return 0;
}

unsigned CRecoveryScanPage::ReShow(unsigned) {
    Search();
    return 0;
}

// Runs on each showing of the page, so coming back from the disk page drops earlier check marks
// and reads the disk anew.
void CRecoveryScanPage::Search() {
    SetButtonText(CWizardSheet::kMaskNext, tr("Recover"));
    SetButtonText(CWizardSheet::kMaskCancel, tr("Close"));
    SearchJob job;
    IManagerItem* item = m_diskPage ? m_diskPage->SelectedDisk() : nullptr;
    auto* entry = item ? InterfaceCast<IDiskEntry>(item) : nullptr;
    job.diskNumber = entry ? entry->GetDiskNumber() : -1;
    using Executer = CSyncExecuterT0<QWidget, SearchJob, unsigned (SearchJob::*)()>;
    auto* executer = new Executer(nullptr, tr("Searching for lost partitions..."), GetWidget(), &job, &SearchJob::Run);
    // The job is a local and its results are read right after this call, so execute must not
    // return before Run has finished.
    executer->execute();
    delete executer;
    m_disk = job.disk;
    m_searched = true;

    // Setting flags and check states emits itemChanged; unblocked, OnItemChanged would run on a
    // half-filled list, where Kept is shorter than m_disk.rows.
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    QVector<bool> kept(m_disk.rows.size(), false);
    int lost = 0;
    // All table rows are marked before any find is judged, since a find may sort ahead of the
    // table row it overlaps. With a find on sectors 2048 to 6143 and a table partition starting at
    // 4096, the find comes first in the list but still starts unchecked.
    for (int i = 0; i < m_disk.rows.size(); ++i) kept[i] = m_disk.rows[i].inTable;
    for (int i = 0; i < m_disk.rows.size(); ++i) {
        const LostPartition& row = m_disk.rows[i];
        lost += row.inTable ? 0 : 1;
        // Finds are taken in list order, so of two that overlap each other the earlier one is kept
        // and the later one is judged against it.
        kept[i] = row.inTable || WhyNotKept(m_disk, kept, i).isEmpty();
        const QString text = DescribeRow(row, m_disk.sectorSize);
        auto* item = new QListWidgetItem(row.inTable ? tr("%1 (in the partition table)").arg(text) : text, m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(kept[i] ? Qt::Checked : Qt::Unchecked);
    }
    if (!job.why.isEmpty())
        m_summary->setText(job.why);
    else if (lost == 0)
        m_summary->setText(tr("No lost partitions were found on this disk."));
    else
        m_summary->setText(
            tr("%n lost partition(s) found on this disk. Check the partitions the partition table is "
               "to hold, then click Recover.",
               nullptr, lost));
    const bool chosen = StyleIsChosen(m_disk);
    m_styleRow->setVisible(chosen);
    // Set even while the row is hidden; OnClickNext reads the box only when StyleIsChosen holds.
    m_style->setCurrentIndex(m_style->findData(int(DefaultStyle(m_disk))));
    m_note->clear();
    UpdateButtons();
}

// Entry i answers for m_disk.rows[i], so the list must not be sorted or have rows removed on its
// own. Empty before Layout.
QVector<bool> CRecoveryScanPage::Kept() const {
    QVector<bool> kept;
    for (int i = 0; m_list && i < m_list->count(); ++i) kept << (m_list->item(i)->checkState() == Qt::Checked);
    return kept;
}

void CRecoveryScanPage::OnItemChanged(QListWidgetItem* item) {
    const int index = m_list->row(item);
    QString why;
    if (item->checkState() == Qt::Checked) {
        // The box has already changed when the signal arrives, so Kept counts this row as checked,
        // whereas Search asks while the find is still unmarked.
        why = WhyNotKept(m_disk, Kept(), index);
        if (!why.isEmpty()) {
            // Keeps the page's own undo from entering this slot again.
            const QSignalBlocker quiet(m_list);
            item->setCheckState(Qt::Unchecked);
        }
    }
    // An accepted check or an uncheck leaves why empty, which clears an older note.
    m_note->setText(why);
    UpdateButtons();
}

void CRecoveryScanPage::UpdateButtons() {
    const QVector<bool> kept = Kept();
    ShowButtons(CWizardSheet::kMaskBackNext, true);
    // At least one row must be checked, so Recover cannot be used to write a table with no
    // partitions.
    EnableButtons(CWizardSheet::kMaskNext, kept.contains(true) && ChangesTable(m_disk, kept));
}

unsigned CRecoveryScanPage::OnClickNext() {
    const QVector<bool> kept = Kept();
    platform::DiskLayout planned;
    // PARTITION_STYLE_RAW stands for no choice by the user; the style actually planned is read
    // from planned.style below.
    const PARTITION_STYLE style =
        StyleIsChosen(m_disk) ? PARTITION_STYLE(m_style->currentData().toInt()) : PARTITION_STYLE_RAW;
    const QString why = PlanRecoveredTable(m_disk, kept, &planned, style);
    if (!why.isEmpty()) {
        m_note->setText(why);
        return kStay;
    }
    IOperationManager* manager = CUIPublic::GetOperationManager();
    // Without a manager nothing counts as pending.
    if (manager && manager->GetOperationCount() != 0) {
        CUIPublic::ShowMessage(0,
                               tr("Some operations are currently pending. Please execute or undo the operations, and "
                                  "then try again."),
                               GetWidget(), QString(), 4, QString());
        return kStay;
    }
    QStringList rows;
    // Built after planning, because each description also draws on the planned layout.
    for (int i = 0; i < m_disk.rows.size(); ++i)
        if (kept[i]) rows << DescribePlannedRow(m_disk.rows[i], m_disk.sectorSize, planned);
    const QString styleName = planned.style == PARTITION_STYLE_GPT ? tr("GPT") : tr("MBR");
    // The question with the whole list in a list of its own that scrolls, however many there are.
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* ask = new QLabel(tr("Write a new %1 partition table to disk %2? It will hold these partitions:")
                               .arg(styleName)
                               .arg(m_disk.diskNumber));
    ask->setObjectName(QStringLiteral("id_recovery_confirm_text"));
    ask->setWordWrap(true);
    auto* list = new QListWidget();
    list->setObjectName(QStringLiteral("id_recovery_confirm_rows"));
    // The rows must be in before the width is set below, as sizeHintForColumn measures the items
    // present.
    list->addItems(rows);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    // As wide as its longest line (each line is read whole), at most ten lines high (then it scrolls).
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                          list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8);
    list->setMaximumHeight(list->fontMetrics().height() * 10);
    auto* after =
        new QLabel(tr("Partitions not listed here are left out of the table. Only the partition table is "
                      "written; what it held before is saved first."));
    after->setWordWrap(true);
    layout->addWidget(ask);
    layout->addWidget(list);
    layout->addWidget(after);
    CMsgBox box(GetWidget());
    box.messageNoRun(1, content, tr("Write the Partition Table"), CBPPopWnd::Yes | CBPPopWnd::No);
    // Anything but Yes stays on the page with the check marks as they were and the disk untouched.
    if (box.Run() != CBPPopWnd::Yes) return kStay;

    WriteJob job;
    job.disk = &m_disk;
    job.planned = &planned;
    using Executer = CSyncExecuterT0<QWidget, WriteJob, unsigned (WriteJob::*)()>;
    auto* executer = new Executer(nullptr, tr("Writing the partition table..."), GetWidget(), &job, &WriteJob::Run);
    executer->execute();
    delete executer;
    // Set whether or not the write succeeded, so WriteResult stops being null and the device model
    // is read again afterwards. The rows are stored on failure too, but the result page shows them
    // only when the result is empty.
    m_written = true;
    m_writeResult = job.result;
    m_writtenRows = rows;
    return kResultPageId;
}

unsigned CRecoveryScanPage::OnclickPrev() { return 0; }

unsigned CRecoveryScanPage::OnClickCancel() { return 0; }
