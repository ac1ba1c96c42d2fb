#include "CRecoveryScanPage.h"

#include <QLabel>
#include <QListWidget>

#include "CBPBox.h"
#include "CRecoveryDiskPage.h"
#include "CSyncExecuterT0.h"
#include "SizeFormat.h"
#include "dialogs/wizard/CWizardSheet.h"

#include "DeviceItems.h"

namespace {

// The search as the executer runs it.
struct SearchJob {
    IManagerItem* disk = nullptr;
    QVector<LostPartition> found;
    unsigned Run() {
        found = ScanForLostPartitions(disk);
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
    box->PackStart(m_summary, false, false, 0);
    box->PackStart(m_list, true, true, 0);
    Search();
    return 0;
}

unsigned CRecoveryScanPage::ReShow(unsigned) {
    Search();
    return 0;
}

void CRecoveryScanPage::Search() {
    ShowButtons(CWizardSheet::kMaskNext, false);
    SetButtonText(CWizardSheet::kMaskCancel, tr("Close"));
    SearchJob job;
    job.disk = m_diskPage ? m_diskPage->SelectedDisk() : nullptr;
    using Executer = CSyncExecuterT0<QWidget, SearchJob, unsigned (SearchJob::*)()>;
    auto* executer = new Executer(nullptr, tr("Searching for lost partitions..."), GetWidget(), &job, &SearchJob::Run);
    executer->execute();
    delete executer;
    m_found = job.found;
    m_searched = true;

    auto* disk = job.disk ? InterfaceCast<IStorageDevice>(job.disk) : nullptr;
    const int64_t sectorSize = disk && disk->GetSectorSize() ? disk->GetSectorSize() : 512;
    m_list->clear();
    for (const LostPartition& partition : m_found)
        m_list->addItem(tr("%1 at sector %2, %3")
                            .arg(partition.fileSystem)
                            .arg(partition.startSector)
                            .arg(FormatSize(partition.sectorCount * sectorSize)));
    m_summary->setText(m_found.isEmpty() ? tr("No lost partitions were found on this disk.")
                                         : tr("%n lost partition(s) found in the unallocated space of this disk.",
                                              nullptr, m_found.size()));
}

unsigned CRecoveryScanPage::OnClickNext() { return kStay; }

unsigned CRecoveryScanPage::OnclickPrev() { return 0; }

unsigned CRecoveryScanPage::OnClickCancel() { return 0; }
