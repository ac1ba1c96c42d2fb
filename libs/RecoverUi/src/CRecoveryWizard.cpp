#include "CRecoveryWizard.h"

#include <QPointer>

#include "CRecoveryWizardWnd.h"
#include "CUIPublic.h"

CRecoveryWizard::CRecoveryWizard(QWidget* parent) : m_parent(parent) {}

CRecoveryWizard::~CRecoveryWizard() = default;

int CRecoveryWizard::Run() {
    QPointer<CRecoveryWizardWnd> window = new CRecoveryWizardWnd(m_parent);
    window->RunWizard();
    const bool searched = window && window->HasSearched();
    const bool written = window && window->HasWritten();
    delete window.data();
    // The model is read again once the wizard, whose pages borrow its disks, is gone.
    if (written) CUIPublic::RefreshDevices(m_parent);
    return searched ? 0 : 1223;
}
