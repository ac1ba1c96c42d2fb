/*
 * Offers the device model's disks as list rows and passes the chosen one on to the search page.
 * Layout stores each disk's IManagerItem pointer in its row, SelectedDisk reads it back from the
 * selected row, and UpdateButtons and OnClickNext both go by that answer. The pointers are
 * borrowed, so the model must not be read again while the wizard is open.
 */
#include "CRecoveryDiskPage.h"

#include <QLabel>
#include <QListWidget>

#include "CBPBox.h"
#include "CUIPublic.h"
#include "DeviceItems.h"
#include "SizeFormat.h"
#include "dialogs/wizard/CWizardSheet.h"

namespace {
// Must equal CRecoveryWizardWnd::kScanPageId, the id the search page is added under.
constexpr unsigned kScanPageId = 0x10000102;
}  // namespace

CRecoveryDiskPage::CRecoveryDiskPage(uint32_t pageId, CWizardSheet* sheet) : CWizardPage(pageId, sheet) {}

unsigned CRecoveryDiskPage::Layout(unsigned) {
    CBPBox* box = GetWidget();
    box->SetSpacing(12);
    auto* prompt = new QLabel(tr("Select the disk to search for lost partitions:"));
    prompt->setObjectName(QStringLiteral("id_recovery_prompt"));
    m_list = new QListWidget();
    m_list->setObjectName(QStringLiteral("id_recovery_disks"));
    box->PackStart(prompt, false, false, 0);
    box->PackStart(m_list, true, true, 0);

    if (IManager* model = CUIPublic::GetDeviceManager()) {
        CMomPtr<IIterator> disks(model->GetDisks());
        while (IObject* object = disks ? disks->Next() : nullptr) {
            auto* disk = InterfaceCast<IDiskEntry>(object);
            auto* item = InterfaceCast<IManagerItem>(object);
            // A row needs both interfaces: the disk entry gives number and name, the manager item
            // gives the size and is what the selection returns.
            if (!disk || !item) continue;
            const char* product = disk->GetProductName();
            auto* row = new QListWidgetItem(tr("Disk %1: %2 (%3)")
                                                .arg(disk->GetDiskNumber())
                                                .arg(QString::fromUtf8(product ? product : ""))
                                                .arg(FormatSize(CUIPublic::GetDiskSizeBytes(item))),
                                            m_list);
            // Stored as void* from an IManagerItem*, so SelectedDisk has to cast back to exactly
            // that type.
            row->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(item)));
        }
    }
    connect(m_list, &QListWidget::itemSelectionChanged, this, &CRecoveryDiskPage::UpdateButtons);
    UpdateButtons();
    return 0;
}

unsigned CRecoveryDiskPage::ReShow(unsigned) {
    UpdateButtons();
    return 0;
}

void CRecoveryDiskPage::UpdateButtons() {
    ShowButtons(CWizardSheet::kMaskBack, false);
    SetButtonText(CWizardSheet::kMaskNext, tr("Next"));
    SetButtonText(CWizardSheet::kMaskCancel, tr("Cancel"));
    EnableButtons(CWizardSheet::kMaskNext, SelectedDisk() != nullptr);
}

IManagerItem* CRecoveryDiskPage::SelectedDisk() const {
    // Before Layout there is no list, which counts as nothing chosen.
    const QList<QListWidgetItem*> rows = m_list ? m_list->selectedItems() : QList<QListWidgetItem*>();
    return rows.isEmpty() ? nullptr : static_cast<IManagerItem*>(rows.first()->data(Qt::UserRole).value<void*>());
}

unsigned CRecoveryDiskPage::OnClickNext() { return SelectedDisk() ? kScanPageId : kStay; }

unsigned CRecoveryDiskPage::OnclickPrev() { return kStay; }

unsigned CRecoveryDiskPage::OnClickCancel() { return 0; }
