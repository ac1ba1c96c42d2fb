// CRecoveryScanPage: the recovery wizard's search page. On every activation it searches the
// disk chosen on the disk page (on a worker behind the wait window) and lists the partitions
// the table holds and those found outside it, each with a check box: checked rows are what
// the disk's table is to hold. Partitions in the table start checked, finds start checked
// when they overlap nothing checked before them. Checking a row that cannot be kept (it
// overlaps a kept one, or runs past the disk's end) is undone, and the note under the list says
// why. Where the disk has neither a readable table nor a backup GPT, a choice under the list
// picks the table's style (GPT or MBR; GPT first where the disk shows it held one). "Recover"
// (the sheet's Next) is enabled while the checked rows change the table; it
// refuses while operations are pending, asks for confirmation naming every partition the
// table will hold (in a list that scrolls), writes the table (RecoveryWrite) behind the wait window and leads to the
// result page. Back returns to the disk page; Close ends the wizard. GUI thread only.
#pragma once

#include <QStringList>
#include <QVector>

#include "LostPartitionScan.h"
#include "dialogs/wizard/CWizardPage.h"

class CRecoveryDiskPage;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;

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
    const QVector<LostPartition>& Found() const { return m_disk.rows; }
    QListWidget* ResultList() const { return m_list; }
    // After a write: empty when the table was written, else why not; null before any write.
    const QString* WriteResult() const { return m_written ? &m_writeResult : nullptr; }
    // The partitions the written table holds, in words.
    const QStringList& WrittenRows() const { return m_writtenRows; }

private:
    void Search();
    QVector<bool> Kept() const;
    void OnItemChanged(QListWidgetItem* item);
    void UpdateButtons();

    CRecoveryDiskPage* m_diskPage;
    QLabel* m_summary = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_note = nullptr;
    QWidget* m_styleRow = nullptr;
    QComboBox* m_style = nullptr;  // GPT or MBR, shown where the disk no longer says which
    RecoveryDisk m_disk;
    bool m_searched = false;
    bool m_written = false;
    QString m_writeResult;
    QStringList m_writtenRows;
};
