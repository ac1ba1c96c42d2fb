// One registry hive file, read and changed through libhivex: keys addressed by paths below
// the hive's root ("Objects\{...}\Elements"), names matched without regard to case, and a
// commit that writes a temporary file and renames it over the hive, so that a crash leaves
// either the old or the new hive. CreateEmpty writes a new minimal hive (libhivex cannot
// create one). A HiveFile is not thread-safe; the registry guards its own.
#pragma once

#include "platform/HostTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One value: name ("" is the key's default value), registry type (REG_*), raw data.
struct HiveValue {
    std::string name;
    DWORD type = 0;
    std::vector<uint8_t> data;
};

// Counts and longest lengths of a key (lengths in characters for names, bytes for data).
struct HiveKeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyNameLen = 0;
    DWORD values = 0;
    DWORD maxValueNameLen = 0;
    DWORD maxValueDataLen = 0;
    int64_t lastWriteTime = 0;  // FILETIME units
};

class DW_PLATFORM_EXPORT HiveFile {
public:
    // Writes a new hive holding only its root key rootName (through temp file + rename).
    // Refuses to replace an existing file unless overwrite is set (ERROR_FILE_EXISTS).
    static DWORD CreateEmpty(const std::string& path, const std::string& rootName = "ROOT", bool overwrite = false);

    // Opens a hive; *error gets ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED or ERROR_BADDB
    // (not a valid hive) on failure, which is also logged.
    static std::unique_ptr<HiveFile> Open(const std::string& path, bool writable, DWORD* error);

    ~HiveFile();
    HiveFile(const HiveFile&) = delete;
    HiveFile& operator=(const HiveFile&) = delete;

    const std::string& Path() const { return m_path; }
    bool IsWritable() const { return m_writable; }
    // True when changes are waiting for Commit.
    bool IsDirty() const { return m_dirty; }
    // True when the file on disk is no longer the one this object read or last wrote.
    bool ChangedOnDisk() const;
    std::string RootName() const;

    // Key paths use backslashes; "" is the root. Component names longer than 255
    // characters give ERROR_INVALID_PARAMETER; a missing key ERROR_FILE_NOT_FOUND.
    DWORD KeyExists(const std::string& keyPath) const;
    // Makes the key and every missing key above it; *created tells whether the last was new.
    DWORD CreateKey(const std::string& keyPath, bool* created = nullptr);
    // Removes a key; with recursive false a key that has subkeys gives ERROR_ACCESS_DENIED.
    DWORD DeleteKey(const std::string& keyPath, bool recursive = false);
    // The exact (stored) spelling of the key's path.
    DWORD CanonicalPath(const std::string& keyPath, std::string* stored) const;
    DWORD ListSubKeys(const std::string& keyPath, std::vector<std::string>* names) const;
    DWORD ListValues(const std::string& keyPath, std::vector<HiveValue>* values) const;
    DWORD GetValue(const std::string& keyPath, const std::string& name, HiveValue* value) const;
    DWORD GetKeyInfo(const std::string& keyPath, HiveKeyInfo* info) const;
    // Sets (replaces) or removes one value; the change is kept in memory until Commit.
    DWORD SetValue(const std::string& keyPath, const std::string& name, DWORD type, const void* data, size_t size);
    DWORD DeleteValue(const std::string& keyPath, const std::string& name);

    // Writes the hive to "<path>.tmp-<pid>", flushes it and renames it over the file.
    // On failure the file on disk is untouched, the temporary file is removed and the
    // error (ERROR_WRITE_FAULT, ERROR_ACCESS_DENIED ...) is logged and returned.
    DWORD Commit();

private:
    HiveFile(const std::string& path, bool writable, void* handle);
    struct Stamp {
        uint64_t dev = 0, ino = 0, size = 0;
        int64_t mtimeNs = 0;
    };
    static Stamp StampOf(const std::string& path);
    DWORD Find(const std::string& keyPath, size_t* node) const;
    // The node and values of a key about to be changed; ERROR_ACCESS_DENIED when read-only.
    DWORD ValuesToChange(const std::string& keyPath, size_t* node, std::vector<HiveValue>* values) const;
    // Replaces all values of the node with values; action names the change in the log.
    DWORD WriteValues(size_t node, std::vector<HiveValue>& values, const char* action);

    std::string m_path;
    bool m_writable;
    bool m_dirty = false;
    void* m_hive;  // hive_h*
    Stamp m_stamp;
};

// Splits a registry path at backslashes, dropping empty pieces ("\A\\B\" -> A, B).
DW_PLATFORM_EXPORT std::vector<std::string> SplitKeyPath(const std::string& keyPath);
// Case-insensitive comparison of two registry names (UTF-8).
DW_PLATFORM_EXPORT bool SameRegistryName(const std::string& a, const std::string& b);

// UTF-16 <-> UTF-8 for the W calls (invalid sequences become U+FFFD).
DW_PLATFORM_EXPORT std::string Utf16ToUtf8(const char16_t* text, size_t length);
DW_PLATFORM_EXPORT std::string Utf16ToUtf8(const char16_t* text);  // up to the zero
DW_PLATFORM_EXPORT std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace platform
