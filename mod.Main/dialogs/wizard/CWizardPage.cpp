/*
 * Holds a page's content box and its first-time or repeat activation, and forwards button requests
 * to the sheet when there is one. Activate calls the virtual steps that derived pages fill in.
 */
#include "dialogs/wizard/CWizardPage.h"

#include "CBPBox.h"
#include "dialogs/wizard/CWizardSheet.h"

CWizardPage::CWizardPage(uint32_t pageId, CWizardSheet* sheet)
    : m_pageId(pageId), m_contentBox(new CBPBox(true, false, 0, false)), m_sheet(sheet) {
    // The id is written as eight hex digits: 0x10000101 gives "id_wizardPage_10000101".
    m_contentBox->setObjectName(QStringLiteral("id_wizardPage_%1").arg(pageId, 8, 16, QLatin1Char('0')));
}

CWizardPage::~CWizardPage() { delete m_contentBox; }

void CWizardPage::Show() { m_contentBox->show(); }

void CWizardPage::Hide() { m_contentBox->hide(); }

unsigned CWizardPage::Initialize(unsigned) { return 0; }

unsigned CWizardPage::ReShow(unsigned) { return 0; }

bool CWizardPage::IsLastPage() { return false; }

QWidget* CWizardPage::GetBanner() { return nullptr; }

bool CWizardPage::OnClose() { return false; }

void CWizardPage::UserHook1(int) {}

void CWizardPage::UserHook2() {}

// A failed Initialize or Layout leaves m_initialized false, so the next activation starts again
// from Initialize. The buttons are reset between the two steps, which lets Layout hide or disable
// some of them and have that last.
unsigned CWizardPage::Activate(unsigned argument) {
    if (!m_initialized) {
        unsigned result = Initialize(argument);
        if (result & kResultMask) return result;
        if (m_sheet) {
            m_sheet->ShowButtons(CWizardSheet::kMaskAll, true);
            m_sheet->EnableButtons(CWizardSheet::kMaskAll, true);
        }
        result = Layout(argument);
        if (result & kResultMask) return result;
        if (m_sheet) {
            m_initialized = true;
            SetFocusButton(CWizardSheet::kMaskNext);
        }
        return result;
    }
    // The previous page may have hidden or disabled buttons, so they are reset before ReShow makes
    // its own changes.
    if (m_sheet) {
        m_sheet->ShowButtons(CWizardSheet::kMaskAll, true);
        m_sheet->EnableButtons(CWizardSheet::kMaskAll, true);
        SetFocusButton(CWizardSheet::kMaskNext);
    }
    return ReShow(argument);
}

void CWizardPage::ShowButtons(int mask, bool show) {
    if (m_sheet) m_sheet->ShowButtons(mask, show);
}

void CWizardPage::EnableButtons(int mask, bool enable) {
    if (m_sheet) m_sheet->EnableButtons(mask, enable);
}

void CWizardPage::SetButtonText(int mask, const QString& text) {
    if (m_sheet) m_sheet->SetButtonText(mask, text);
}

void CWizardPage::SetFocusButton(int mask) {
    if (!m_sheet) return;
    if (QWidget* button = m_sheet->GetButton(mask)) button->setFocus();
}

// -1 stands for no sheet as well as for a page the sheet does not hold.
int CWizardPage::GetIndex() const { return m_sheet ? m_sheet->GetPageIndex(static_cast<int>(m_pageId)) : -1; }
