/*
 * Joins the pop-up's modal run to the wizard sheet's pages and buttons. The constructor places the
 * sheet's boxes in the pop-up, wires the buttons and adds the pages; RunWizard then shows the
 * first page and blocks until the run ends. HasSearched and HasWritten ask the scan page, so they
 * must be called before the window is deleted.
 */
#include "CRecoveryWizardWnd.h"

#include <QAbstractButton>
#include <QSignalMapper>

#include "CBPBox.h"
#include "CRecoveryDiskPage.h"
#include "CRecoveryResultPage.h"
#include "CRecoveryScanPage.h"

CRecoveryWizardWnd::CRecoveryWizardWnd(QWidget* parent) : CBPPopWnd(parent) {
    setObjectName(QStringLiteral("id_recovery_wizard"));
    Init();
    SetWindowTitle(tr("Partition Recovery"));
    setFixedSize(640, 480);
    // The window and the sheet both name a main box, buttons and Cancel: the sheet's are meant.
    CreateLayout();
    if (CBPBox* main = CWizardSheet::GetMainBox()) AppendContent(main, true, true, 0);
    if (CBPBox* row = GetButtonBox()) GetBottomBox()->PackStart(row, true, false, 0, Qt::AlignVCenter);
    if (m_signalMapper) connect(m_signalMapper, &QSignalMapper::mappedWidget, this, &CRecoveryWizardWnd::slotButton);
    // A button's release goes to the mapper, whose mappedWidget signal brings the widget to
    // slotButton.
    for (int i = kSpare; i <= kCancel; ++i)
        if (auto* button = qobject_cast<QAbstractButton*>(CWizardSheet::m_buttons[i]))
            connect(button, &QAbstractButton::released, m_signalMapper, qOverload<>(&QSignalMapper::map));
    m_diskPage = new CRecoveryDiskPage(kDiskPageId, this);
    AddPage(m_diskPage);
    // Pages are made in this order because each later one keeps a pointer to the one before it.
    auto* scan = new CRecoveryScanPage(kScanPageId, m_diskPage, this);
    AddPage(scan);
    AddPage(new CRecoveryResultPage(kResultPageId, scan, this));
}

CRecoveryWizardWnd::~CRecoveryWizardWnd() = default;

bool CRecoveryWizardWnd::RunWizard() {
    // The page is shown before the modal run starts, so a failure here returns without ever
    // opening the loop.
    if (!ShowPage(static_cast<int>(kDiskPageId), true)) return false;
    Run(QString());
    return true;
}

bool CRecoveryWizardWnd::HasSearched() const {
    // The cast relies on kScanPageId being used for the scan page alone; a null from FindPage
    // reads as no search.
    auto* scan = static_cast<CRecoveryScanPage*>(FindPage(static_cast<int>(kScanPageId)));
    return scan && scan->HasSearched();
}

bool CRecoveryWizardWnd::HasWritten() const {
    auto* scan = static_cast<CRecoveryScanPage*>(FindPage(static_cast<int>(kScanPageId)));
    return scan && scan->WriteResult();
}

void CRecoveryWizardWnd::OnClosed() { UnRun(0); }

void CRecoveryWizardWnd::slotButton(QWidget* button) {
    if (button == GetButton(kMaskBack)) {
        GoBack();
    } else if (button == GetButton(kMaskNext)) {
        GoNext();
    } else if (button == GetButton(kMaskCancel)) {
        CWizardSheet::Cancel();
    }
}
