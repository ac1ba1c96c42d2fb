// CRecoveryWizard: the partition-recovery library's entry. Run shows the recovery wizard as a
// modal window on the parent: pick a disk, see the partitions its table holds and the file
// systems found outside it (partitions whose table entries were lost), pick those to keep and
// have the table written with them (only the table; what it held is saved in the disk's write
// record first). After a write the device model is read again. GUI thread only.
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
