// CMergeDialog: which neighbour to merge a partition with and the name of the folder its files
// go into, on the one operation-dialog frame. It says which partition keeps its place and file
// system and which one's files move into a folder of it, and the check disables "Merge" with the
// reason when the folder's name cannot be a file name, the files (counted as the merge copies
// them: every file's bytes, sparse or not) do not fit the first
// partition's free room, the staging room beside the disk is short, or the first file system
// cannot be grown to the merged size (FAT32: FatGrowRule; FAT16: the resizer's limits, asked
// once per partner).
// Fields: "mergeWith" (data: the partner's disk number and first sector, "disk:sector"),
// "mergeFolder". Window object name "MergeDialog". GUI thread.
#pragma once

#include <vector>

#include "COperationDialog.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace panelhost {

class CMergeDialog : public COperationDialog {
    Q_OBJECT
public:
    CMergeDialog(QWidget* parent, IManagerItem* partition, std::vector<IManagerItem*> partners);

    // The chosen partner (null when cancelled) and folder name.
    IManagerItem* Run();
    QString Folder() const;
    // The bytes of the chosen partner's files as the merge copies them.
    int64_t SecondFileBytes() const { return m_secondBytes; }

    static QString KeyOf(IManagerItem* partition);
    // Why the first file system cannot grow over both (empty when it can).
    static QString GrowRefusal(IManagerItem* first, IManagerItem* second);

private:
    IManagerItem* Partner() const;
    QString Check() const;
    void Describe();

    IManagerItem* m_partition;
    std::vector<IManagerItem*> m_partners;
    QComboBox* m_with = nullptr;
    QLineEdit* m_folder = nullptr;
    QLabel* m_what = nullptr;
    QString m_growRefusal;      // why the first cannot grow over both, for the chosen partner
    int64_t m_secondBytes = 0;  // the second's files, for the chosen partner
};

}  // namespace panelhost
