// CRecoveryWizard: the partition-recovery library's entry. Run shows the recovery wizard as a
// modal window on the parent: pick a disk, then see the file systems found in its unallocated
// space (partitions whose table entries were lost). The search only reads the disk; nothing is
// restored or written. GUI thread only.
#pragma once

class QWidget;

class CRecoveryWizard {
public:
    explicit CRecoveryWizard(QWidget* parent);
    ~CRecoveryWizard();

    // Runs the wizard to its end; 0 when the user closed it after a search, 1223 when cancelled
    // before one.
    int Run();

    CRecoveryWizard(const CRecoveryWizard&) = delete;
    CRecoveryWizard& operator=(const CRecoveryWizard&) = delete;

private:
    QWidget* m_parent;
};
