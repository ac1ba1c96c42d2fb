// CRecoveryResultPage: the recovery wizard's last page: what the write did, in words (the
// partitions the disk's table now holds, or why it was not written). Only Close is offered.
// GUI thread only; the scan page it reports on outlives it (both belong to the sheet).
#pragma once

#include "dialogs/wizard/CWizardPage.h"

class CRecoveryScanPage;
class QLabel;

class CRecoveryResultPage : public CWizardPage {
    Q_OBJECT
public:
    CRecoveryResultPage(uint32_t pageId, CRecoveryScanPage* scanPage, CWizardSheet* sheet);

    unsigned Layout(unsigned argument) override;
    unsigned ReShow(unsigned argument) override;
    unsigned OnClickNext() override;
    unsigned OnclickPrev() override;
    unsigned OnClickCancel() override;

private:
    void Fill();

    CRecoveryScanPage* m_scanPage;
    QLabel* m_text = nullptr;
};
