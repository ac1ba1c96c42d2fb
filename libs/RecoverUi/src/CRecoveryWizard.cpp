#include "CRecoveryWizard.h"

#include <QPointer>

#include "CRecoveryWizardWnd.h"

CRecoveryWizard::CRecoveryWizard(QWidget* parent) : m_parent(parent) {}

CRecoveryWizard::~CRecoveryWizard() = default;

int CRecoveryWizard::Run() {
    QPointer<CRecoveryWizardWnd> window = new CRecoveryWizardWnd(m_parent);
    window->RunWizard();
    const bool searched = window && window->HasSearched();
    delete window.data();
    return searched ? 0 : 1223;
}
