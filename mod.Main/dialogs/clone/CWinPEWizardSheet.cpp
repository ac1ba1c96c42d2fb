/*
 * Shows a saved clone task in a wizard sheet of one page. SetCloneTask must run before
 * CreatePages, because the page is given the two record pointers when it is built.
 */
#include "dialogs/clone/CWinPEWizardSheet.h"

#include "CCloneProgressPage.h"

CWinPEWizardSheet::CWinPEWizardSheet() : CMainWizardSheet(false) { CWinPEWizardSheet::CreateLayout(); }

CWinPEWizardSheet::~CWinPEWizardSheet() = default;

void CWinPEWizardSheet::SetCloneTask(TagCopyDiskParam* diskTask, TagCopyPartitionParam* partitionTask) {
    m_diskTask = diskTask;
    m_partitionTask = partitionTask;
}

void CWinPEWizardSheet::CreateLayout() {
    // Each button number is a bit of the ShowButtons mask: number 3 is 1 << 3, or 8.
    for (int i = kSpare; i < kCancel; ++i)
        if (m_buttons[i]) ShowButtons(1 << i, false);
}

void CWinPEWizardSheet::CreatePages() {
    if (FindPage(static_cast<int>(kClonePageId))) return;
    AddPage(new CCloneProgressPage(kClonePageId, m_diskTask, m_partitionTask, this));
    m_startPageId = static_cast<int>(kClonePageId);
}

void CWinPEWizardSheet::Cancel() {
    if (!m_currentPage) return;
    // A result with bits inside kResultMask means the page keeps the window open.
    if (m_currentPage->OnClickCancel() & CWizardPage::kResultMask) return;
    OnClosed();
}

void CWinPEWizardSheet::CloseWindow(bool) {
    if (!m_currentPage) return;
    if (m_currentPage->GetPageId() == kClonePageId && !m_currentPage->OnClose()) OnClosed();
}

void CWinPEWizardSheet::RefreshWindow() { CMainWin::RefreshWindow(); }
