// boot.ini on a volume, read and replaced through the platform's file calls.
#include "BootIniFile.h"

#include <platform/WinFile.h>

namespace bootfixer {
namespace {

constexpr DWORD kMaxBootIni = 1 << 20;  // boot.ini is a few hundred bytes; refuse anything absurd

// Owns one handle and closes it on every way out of a function. Copying is barred because two
// owners would close the same handle twice.
class FileHandle {
public:
    explicit FileHandle(HANDLE h) : m_h(h) {}
    ~FileHandle() {
        if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return m_h; }
    // CreateFileA reports failure with INVALID_HANDLE_VALUE, not with null.
    bool ok() const { return m_h != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_h;
};

// Writes the whole text to a new file and flushes it; the file is closed on return.
bool WriteWholeFile(const char* path, const std::string& text) {
    // CREATE_ALWAYS empties a temporary file left over from an earlier attempt.
    FileHandle file(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) return false;
    DWORD written = 0;
    // Empty text skips the write and leaves an empty file; a short write counts as a failure.
    if (!text.empty() && (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
                          written != text.size()))
        return false;
    // The data is flushed before the caller moves the file into place, so a write error that shows
    // up only here still spares the old file.
    return FlushFileBuffers(file.get()) != 0;
}

}  // namespace

bool ReadBootIniFile(const char* path, std::string& text) {
    FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) return false;
    LARGE_INTEGER size{};
    // Checked before the buffer is allocated; the limit also keeps the size within the DWORD that
    // ReadFile takes.
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 || size.QuadPart > kMaxBootIni) return false;
    // From here on the caller's text is overwritten, even if the read then fails.
    text.assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!text.empty() &&
        (!ReadFile(file.get(), &text[0], static_cast<DWORD>(text.size()), &read, nullptr) || read != text.size()))
        return false;
    return true;
}

bool ReplaceBootIniFile(const char* path, const std::string& text) {
    // The temporary file sits in the same folder, so the move stays on one volume; without
    // MOVEFILE_COPY_ALLOWED a move to another volume would fail.
    const std::string temporary = std::string(path) + ".dwnew";
    if (!WriteWholeFile(temporary.c_str(), text)) {
        DeleteFileA(temporary.c_str());
        return false;
    }
    if (!MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace bootfixer
