// CRecoveryDiskPage: the recovery wizard's first page: the disks of the current device model
// in a list; Next (enabled once a disk is chosen) leads to the search page. GUI thread only;
// the disk items are borrowed from the current model.
#pragma once

#include "dialogs/wizard/CWizardPage.h"

class QListWidget;
struct IManagerItem;

class CRecoveryDiskPage : public CWizardPage {
    Q_OBJECT
public:
    CRecoveryDiskPage(uint32_t pageId, CWizardSheet* sheet);

    unsigned Layout(unsigned argument) override;
    unsigned ReShow(unsigned argument) override;
    unsigned OnClickNext() override;
    unsigned OnclickPrev() override;
    unsigned OnClickCancel() override;

    // The chosen disk, or null.
    IManagerItem* SelectedDisk() const;
    QListWidget* DiskList() const { return m_list; }

private:
    void UpdateButtons();

    QListWidget* m_list = nullptr;
};
