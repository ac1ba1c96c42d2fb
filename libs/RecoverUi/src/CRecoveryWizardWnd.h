// CRecoveryWizardWnd: the recovery wizard's modal window, a pop-up that hosts a wizard sheet
// (the framework's own Back, Next and Cancel buttons in its bottom row) with the disk page and
// the search page and the result page. Finishing, cancelling or closing ends the modal run. GUI thread only.
#pragma once

#include "CBPPopWnd.h"
#include "dialogs/wizard/CWizardSheet.h"

class CRecoveryDiskPage;

class CRecoveryWizardWnd : public CBPPopWnd, public CWizardSheet {
    Q_OBJECT
public:
    static constexpr unsigned kDiskPageId = 0x10000101;
    static constexpr unsigned kScanPageId = 0x10000102;
    static constexpr unsigned kResultPageId = 0x10000103;

    explicit CRecoveryWizardWnd(QWidget* parent);
    ~CRecoveryWizardWnd() override;

    // Shows the first page and runs the window; false when the first page cannot be shown.
    bool RunWizard();
    // Whether a search ran before the window ended.
    bool HasSearched() const;
    // Whether a table write was tried (written or not, the disk may have changed).
    bool HasWritten() const;

    void OnClosed() override;
    QWidget* GetWidget() override { return this; }

private:
    void slotButton(QWidget* button);

    CRecoveryDiskPage* m_diskPage = nullptr;
};
