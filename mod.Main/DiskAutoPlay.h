// DiskAutoPlay: a scope guard around the current user's Explorer autoplay switch (HKCU
// "Software\Microsoft\Windows\CurrentVersion\Explorer\AutoplayHandlers", DWORD
// "DisableAutoplay", 1 = off). Disable/Enable write the value; the destructor writes the
// opposite of the last change unless that change was to be kept. Failures are printed to the
// standard output and answered false. Not thread-safe: one guard per scope and thread.
//
// A change that the destructor is to undo is also noted in HKCU "Software\VARNOK\DiskAutoPlay"
// (DWORD "PendingUndo": the value the destructor would write). A crash skips the destructor;
// RestoreAfterCrash, called at the next start, writes the noted value and drops the note.
#pragma once

#include "platform/WinRegistry.h"

class DiskAutoPlay {
public:
    DiskAutoPlay();
    ~DiskAutoPlay();
    DiskAutoPlay(const DiskAutoPlay&) = delete;
    DiskAutoPlay& operator=(const DiskAutoPlay&) = delete;

    bool OpenKey();
    // Writes 1 (autoplay off); keep leaves it so after the guard's end.
    bool Disable(bool keep);
    // Writes 0 (autoplay on); keep leaves it so after the guard's end.
    bool Enable(bool keep);

    HKEY GetKey() const { return m_key; }
    HKEY* GetKeyRef() { return &m_key; }
    static HKEY GetRootKey() { return HKEY_CURRENT_USER; }
    static const char* GetSubKey() {
        return "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";
    }
    static const char* GetValueName() { return "DisableAutoplay"; }

    // Puts back the value a guard left changed when the process ended without its destructor;
    // true when a value was put back.
    static bool RestoreAfterCrash();

private:
    bool Write(DWORD value, bool keep, int change, const char* what, int line);

    HKEY m_key;
    bool m_keep;
    int m_lastChange;  // 0 none, 1 Disable, 2 Enable
};
