// CRecoveryScanPage: the recovery wizard's search page: on every activation it searches the
// disk chosen on the disk page for lost partitions (on a worker behind the wait window) and
// lists what it found. Back returns to the disk page; Close ends the wizard. GUI thread only.
#pragma once

#include <QVector>

#include "LostPartitionScan.h"
#include "dialogs/wizard/CWizardPage.h"

class CRecoveryDiskPage;
class QLabel;
class QListWidget;

class CRecoveryScanPage : public CWizardPage {
    Q_OBJECT
public:
    CRecoveryScanPage(uint32_t pageId, CRecoveryDiskPage* diskPage, CWizardSheet* sheet);

    unsigned Layout(unsigned argument) override;
    unsigned ReShow(unsigned argument) override;
    unsigned OnClickNext() override;
    unsigned OnclickPrev() override;
    unsigned OnClickCancel() override;

    bool HasSearched() const { return m_searched; }
    const QVector<LostPartition>& Found() const { return m_found; }
    QListWidget* ResultList() const { return m_list; }

private:
    void Search();

    CRecoveryDiskPage* m_diskPage;
    QLabel* m_summary = nullptr;
    QListWidget* m_list = nullptr;
    QVector<LostPartition> m_found;
    bool m_searched = false;
};
