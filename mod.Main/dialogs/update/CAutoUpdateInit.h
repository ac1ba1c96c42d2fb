// CAutoUpdateInit: one update check over the update-check library (UpdateCheck.dll, the
// file libUpdateCheck.so of the program folder loaded by absolute path, once per process on
// the GUI thread, never unloaded).
// Created on the GUI thread (a failed binding shows its message box there); CheckUpdate
// then runs on a worker; Abort may be called from any thread while it runs.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>

struct IUpdateCheck;

class CAutoUpdateInit : public QObject {
    Q_OBJECT
public:
    // Result codes of CheckUpdate besides those of the library.
    static constexpr long kNoInstance = 1;
    static constexpr long kNoExecuter = 255;
    // The buffers every caller hands to CheckUpdate.
    static constexpr int kBufferSize = 260;

    // Binds the library; `parent` is the parent of the binding's message boxes.
    explicit CAutoUpdateInit(QWidget* parent);
    ~CAutoUpdateInit() override;

    // 0 when a newer version exists (the three buffers of kBufferSize bytes then hold the
    // current version, the newest version and the download link), else a failure code.
    long CheckUpdate(char* current, char* newVersion, char* link);
    // Ends a running check soon (it reports the service as unreachable) and every later one.
    void Abort();
    bool HasInstance() const { return m_instance != nullptr; }

    // The folder the library is loaded from: the program folder unless a test set another
    // (an empty text restores it). Takes effect until the library has been bound.
    static void SetLibraryFolder(const QString& folder);

private:
    IUpdateCheck* m_instance = nullptr;
    std::atomic<bool> m_aborted{false};
};
