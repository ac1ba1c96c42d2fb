/*
 * Switches a registry value for the length of a scope and keeps a second value, the note, for runs
 * that end before the destructor. Disable and Enable both go through Write, which sets the switch,
 * remembers the change and then updates the note. The destructor reverses the remembered change
 * through the same path, while RestoreAfterCrash works from the note alone, without a guard
 * object.
 */
#include "DiskAutoPlay.h"

#include <cstdio>

#include "LogWriter.h"

namespace {

const char kNoteKey[] = "Software\\VARNOK\\DiskAutoPlay";
const char kNoteValue[] = "PendingUndo";

void PrintFailure(const char* what, long error, int line) {
    std::printf("DiskAutoPlay::%s failed, Last Error Code %d (%s, %d)\n", what, static_cast<int>(error), __FILE__,
                line);
    std::fflush(stdout);
}

// Notes the value the destructor is to write back; without a value the note is dropped.
void NoteUndo(const DWORD* value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kNoteKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    if (value)
        RegSetValueExA(key, kNoteValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(value), sizeof(*value));
    else
        RegDeleteValueA(key, kNoteValue);
    RegCloseKey(key);
}

}  // namespace

DiskAutoPlay::DiskAutoPlay() : m_key(nullptr), m_keep(false), m_lastChange(0) { OpenKey(); }

DiskAutoPlay::~DiskAutoPlay() {
    if (!m_keep) {
        if (m_lastChange == 1)
            Enable(false);
        else if (m_lastChange == 2)
            Disable(false);
        // The reversing write goes through Write and so notes an undo of itself; left there,
        // RestoreAfterCrash would later turn the restored switch round again.
        if (m_lastChange != 0) NoteUndo(nullptr);
    }
    if (m_key) {
        RegCloseKey(m_key);
        m_key = nullptr;
    }
}

bool DiskAutoPlay::OpenKey() {
    const LSTATUS status = RegCreateKeyExA(GetRootKey(), GetSubKey(), 0, nullptr, REG_OPTION_NON_VOLATILE, 0x2001F,
                                           nullptr, &m_key, nullptr);
    if (status != ERROR_SUCCESS) {
        m_key = nullptr;
        PrintFailure("OpenKey", status, __LINE__);
        return false;
    }
    return true;
}

bool DiskAutoPlay::Disable(bool keep) { return Write(1, keep, 1, "Disable", __LINE__); }

bool DiskAutoPlay::Enable(bool keep) { return Write(0, keep, 2, "Enable", __LINE__); }

bool DiskAutoPlay::Write(DWORD value, bool keep, int change, const char* what, int line) {
    if (!m_key) return false;
    const LSTATUS status =
        RegSetValueExA(m_key, GetValueName(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    if (status != ERROR_SUCCESS) {
        PrintFailure(what, status, line);
        return false;
    }
    // Set only after a successful write, so a failed Disable or Enable leaves the destructor with
    // the change before it.
    m_lastChange = change;
    m_keep = keep;
    // Disable wrote 1, so 0 is noted, the same value the destructor's Enable writes. A kept change
    // needs no undo and drops the note instead.
    const DWORD undo = value ? 0 : 1;
    NoteUndo(keep ? nullptr : &undo);
    return true;
}

bool DiskAutoPlay::RestoreAfterCrash() {
    HKEY note = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kNoteKey, 0, KEY_READ, &note) != ERROR_SUCCESS) return false;
    DWORD value = 0, type = 0, size = sizeof(value);
    const LSTATUS status = RegQueryValueExA(note, kNoteValue, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(note);
    // A missing value ends here quietly. ERROR_MORE_DATA means a value exists but is larger than a
    // DWORD, so it goes on to be dropped as malformed.
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return false;
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value) || value > 1) {
        CLogWriter::Log("DiskAutoPlay: dropped a malformed note of an earlier run");
        NoteUndo(nullptr);
        return false;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(GetRootKey(), GetSubKey(), 0, nullptr, REG_OPTION_NON_VOLATILE, 0x2001F, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const bool restored = RegSetValueExA(key, GetValueName(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                         sizeof(value)) == ERROR_SUCCESS;
    RegCloseKey(key);
    // The note goes only once the value is written; after a failure it stays for the next call.
    if (restored) {
        NoteUndo(nullptr);
        CLogWriter::Log("DiskAutoPlay: autoplay value %u put back after an earlier run ended without restoring it",
                        value);
    }
    return restored;
}
