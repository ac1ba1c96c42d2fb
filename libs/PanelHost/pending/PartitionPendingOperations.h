// The pending operations this library carries out on disk images: create, delete,
// format, change label, change drive letter, set active, hide and unhide, wipe a
// partition or a disk, and convert a disk between MBR and GPT. Each one is built on a
// copy of the model (which it changes to show the result) and, when run, writes the
// result through the platform layer.
#pragma once

#include <QString>

#include "CPanelPendingOperation.h"

namespace panelhost {

class CCreatePendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CCreatePendingOperation"; }
    CCreatePendingOperation(IManager* source, IManager* target, IManagerItem* freeSpace, IManagerItem* created,
                            int fileSystem, const QString& label, char letter);
    int Execute(MomProgressCallback progress, void* user) override;
    // Takes a later format, label change or drive-letter change of the created partition in.
    IPendingOperation* MergeWith(IPendingOperation* last, IPendingOperation* next) override;

    int FileSystem() const { return m_fileSystem; }
    QString Label() const { return m_label; }

private:
    int m_fileSystem;
    QString m_label;
    char m_letter;
};

class CDeletePartitionPendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CDeletePartitionPendingOperation"; }
    CDeletePartitionPendingOperation(IManager* source, IManager* target, IManagerItem* partition);
    int Execute(MomProgressCallback progress, void* user) override;

private:
    int m_diskNumber;
    int64_t m_offset;
    char m_letter;
};

class CFormatPartitionPendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CFormatPartitionPendingOperation"; }
    CFormatPartitionPendingOperation(IManager* source, IManager* target, IManagerItem* partition,
                                     IManagerItem* formatted, int fileSystem, const QString& label);
    int Execute(MomProgressCallback progress, void* user) override;
    IPendingOperation* MergeWith(IPendingOperation* last, IPendingOperation* next) override;

    int FileSystem() const { return m_fileSystem; }
    QString Label() const { return m_label; }

private:
    int m_fileSystem;
    QString m_label;
};

class CPartitionLabelPendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CPartitionLabelPendingOperation"; }
    CPartitionLabelPendingOperation(IManager* source, IManager* target, IManagerItem* partition, IManagerItem* changed,
                                    const QString& label);
    int Execute(MomProgressCallback progress, void* user) override;
    IPendingOperation* MergeWith(IPendingOperation* last, IPendingOperation* next) override;

    QString Label() const { return m_label; }

private:
    QString m_label;
};

class CChangeLetterPendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CChangeLetterPendingOperation"; }
    CChangeLetterPendingOperation(IManager* source, IManager* target, IManagerItem* partition, IManagerItem* changed,
                                  char letter);
    int Execute(MomProgressCallback progress, void* user) override;

private:
    char m_letter;
};

// Set active, hide and unhide: changes the partition table alone (hiding also takes the
// drive letter away).
class CPartitionTablePendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CPartitionTablePendingOperation"; }
    CPartitionTablePendingOperation(int code, const std::string& name, IManager* source, IManager* target,
                                    IManagerItem* partition, IManagerItem* changed, bool dropLetter);
    int Execute(MomProgressCallback progress, void* user) override;

private:
    bool m_dropLetter;
};

// Wipe a partition (its whole range becomes zeros) or a disk (every sector becomes zero,
// then the empty table of its style is written).
class CWipePendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CWipePendingOperation"; }
    CWipePendingOperation(IManager* source, IManager* target, IManagerItem* item, IManagerItem* changed);
    int Execute(MomProgressCallback progress, void* user) override;
};

// MBR to GPT (code 4129) or GPT to MBR (4130) through the conversion engine.
class CDiskConvertPendingOperation : public CPanelPendingOperation {
public:
    static const char* MomClassName() { return "CDiskConvertPendingOperation"; }
    CDiskConvertPendingOperation(int code, IManager* source, IManager* target, IManagerItem* disk,
                                 IManagerItem* changed);
    int Execute(MomProgressCallback progress, void* user) override;
    IManagerItem* GetDiskItem() override { return m_targetItem; }
};

}  // namespace panelhost
