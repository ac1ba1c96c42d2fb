// CCheckFileSystemDlg: the modal file-system check window. It keeps the partitions that can be
// checked (IsFileSystemCheckable), checks them on its worker (CheckFileSystemThread), shows one
// line per partition and a progress bar, ends its modal run when the worker has finished, and
// hands the results to its caller (GetResults). Its one creator is the hub's CheckFileSystems,
// through the runner RunFileSystemCheck installs. The window owns its worker; GUI thread only.
// Decided here:
//  - while the worker runs the window cannot be closed (the close button, Esc and Alt+F4 are
//    refused), so results are read only after the worker has finished;
//  - a window destroyed while its worker still runs asks the worker to stop before the next
//    partition and waits for it a while; a worker still busy then is left to end and delete
//    itself;
//  - a check that has finished before the modal run starts ends that run at once.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include "CBPPopWnd.h"

class CBPGradientProgressBar;
class CheckFileSystemThread;
class QTextBrowser;
struct IManagerItem;

// True when the partition has a FAT or NTFS file system (codes 1 to 4) with its extended
// information, and its status does not exclude it from the check (bit 0x10).
bool IsFileSystemCheckable(IManagerItem* item);

class CCheckFileSystemDlg : public CBPPopWnd {
    Q_OBJECT
public:
    using Records = QList<QPair<IManagerItem*, bool>>;

    CCheckFileSystemDlg(const QList<IManagerItem*>& items, QWidget* parent, const QString& title);
    ~CCheckFileSystemDlg() override;

    // Writes the result of every partition the worker checked into its record; other records
    // keep their flag.
    void GetResults(Records& records) const;
    bool GetResult(IManagerItem* item) const;

    // Creates the window for the records' partitions, runs it and writes the results back: the
    // hub's file-system check runner.
    static void RunFileSystemCheck(Records& records, QWidget* parent, const QString& title);
    // Makes RunFileSystemCheck the hub's runner.
    static void InstallAsHubRunner();

    int exec() override;
    // Refused while the worker runs.
    void done(int result) override;
    QString GetText() const;
    double GetProgress() const;
    bool IsChecking() const;
    // The worker (null when nothing was checkable).
    CheckFileSystemThread* Worker() const { return m_worker; }

public slots:
    void slotCheckNext(IManagerItem* item);
    void slotCheckFinished();

private:
    void InitUI(const QString& title);
    void AppendText(const QString& text);

    int m_current = 0;
    int m_count = 0;
    QList<IManagerItem*> m_items;
    QTextBrowser* m_textView = nullptr;
    CBPGradientProgressBar* m_progressBar = nullptr;
    CheckFileSystemThread* m_worker = nullptr;
    bool m_finished = false;
};
