/*
 * Turns the outcome kept by the scan page into text. Nothing is stored here: Layout and ReShow
 * both call Fill, which reads the scan page afresh, so the page has to be shown after the write
 * has ended.
 */
#include "CRecoveryResultPage.h"

#include <QLabel>

#include "CBPBox.h"
#include "CRecoveryScanPage.h"
#include "dialogs/wizard/CWizardSheet.h"

CRecoveryResultPage::CRecoveryResultPage(uint32_t pageId, CRecoveryScanPage* scanPage, CWizardSheet* sheet)
    : CWizardPage(pageId, sheet), m_scanPage(scanPage) {}

unsigned CRecoveryResultPage::Layout(unsigned) {
    CBPBox* box = GetWidget();
    m_text = new QLabel();
    m_text->setObjectName(QStringLiteral("id_recovery_result"));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    box->PackStart(m_text, true, true, 0);
    Fill();
    return 0;
}

unsigned CRecoveryResultPage::ReShow(unsigned) {
    Fill();
    return 0;
}

// Three cases: a null result (no write was tried) clears the text, an empty one means success and
// lists the written rows, and any other is itself the reason to show. Back and Next are hidden, so
// Close is the way on.
void CRecoveryResultPage::Fill() {
    ShowButtons(CWizardSheet::kMaskBackNext, false);
    SetButtonText(CWizardSheet::kMaskCancel, tr("Close"));
    const QString* result = m_scanPage ? m_scanPage->WriteResult() : nullptr;
    if (!result)
        m_text->clear();
    else if (result->isEmpty())
        m_text->setText(tr("The partition table was written. It holds these partitions:") + QStringLiteral("\n") +
                        m_scanPage->WrittenRows().join(QLatin1Char('\n')));
    else
        m_text->setText(*result);
}

unsigned CRecoveryResultPage::OnClickNext() { return kStay; }

unsigned CRecoveryResultPage::OnclickPrev() { return kStay; }

unsigned CRecoveryResultPage::OnClickCancel() { return 0; }
