// UEFI variables as files "<Name>-<guid>" in the firmware folder: 4 bytes of attributes,
// then the data. Never the machine's own variables.
#include "platform/HiveFile.h"
#include "platform/WinFirmware.h"
#include "platform/WinHost.h"
#include "platform/WinRegistry.h"

#include "platform/AtomicFile.h"

#include "LogWriter.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr DWORD kDefaultAttributes =
    VARIABLE_ATTRIBUTE_NON_VOLATILE | VARIABLE_ATTRIBUTE_BOOTSERVICE_ACCESS | VARIABLE_ATTRIBUTE_RUNTIME_ACCESS;
constexpr size_t kMaxNameBytes = 1024;
constexpr DWORD kMaxData = 64 * 1024;

// lock guards folder and also the reading, writing and deleting of the variable files.
struct FirmwareState {
    std::mutex lock;
    std::string folder;
};

// Never freed, so it can still be used while static objects are destroyed at exit.
FirmwareState& F() {
    static FirmwareState* s = new FirmwareState;
    return *s;
}

// "{8be4df61-93ca-11d2-aa0d-00e098032b8c}" -> "8be4df61-93ca-11d2-aa0d-00e098032b8c".
bool NormaliseGuid(const std::string& text, std::string* out) {
    std::string g = text;
    if (g.size() == 38 && g.front() == '{' && g.back() == '}') g = g.substr(1, 36);
    if (g.size() != 36) return false;
    for (size_t i = 0; i < g.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? g[i] != '-' : !isxdigit(static_cast<unsigned char>(g[i]))) return false;
        // Lower case throughout, so that both spellings of a GUID lead to the same file.
        g[i] = static_cast<char>(tolower(static_cast<unsigned char>(g[i])));
    }
    *out = g;
    return true;
}

bool ValidName(const std::string& name) {
    // The name becomes part of a file name: a slash would lead into another folder, and control
    // characters are refused as well.
    if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// The file of a variable, or an error for the last-error slot.
DWORD VariableFile(const std::string& name, const std::string& guid, std::string* path) {
    // Tested before the name, so a program that probes with an empty name learns the kind of
    // machine: ERROR_INVALID_FUNCTION without UEFI, ERROR_NOACCESS from the next line with it.
    if (!CurrentHostProfile().uefi) return ERROR_INVALID_FUNCTION;
    if (name.empty()) return ERROR_NOACCESS;
    std::string g;
    if (!ValidName(name) || !NormaliseGuid(guid, &g)) {
        CLogWriter::Log("Firmware: invalid variable name or namespace");
        return ERROR_INVALID_PARAMETER;
    }
    *path = FirmwareFolder() + "/" + name + "-" + g;
    return ERROR_SUCCESS;
}

DWORD GetVariable(const std::string& name, const std::string& guid, void* buffer, DWORD size, DWORD* attributes) {
    std::string path;
    // VariableFile takes the lock through FirmwareFolder, and std::mutex is not recursive, so this
    // must come before the guard below.
    DWORD err = VariableFile(name, guid, &path);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return 0;
    }
    std::lock_guard<std::mutex> guard(F().lock);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Four bytes of attributes are the least a file can hold; with the largest data it has 65536 +
    // 4 = 65540 bytes.
    if (bytes.size() < 4 || bytes.size() - 4 > kMaxData) {
        CLogWriter::Log("Firmware: variable file %s is damaged", path.c_str());
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    const DWORD length = static_cast<DWORD>(bytes.size() - 4);
    // For 10 bytes of data, a buffer of 4 gives ERROR_INSUFFICIENT_BUFFER, and so does a null
    // buffer with size 0; a null buffer with a size above 0 gives ERROR_NOACCESS. Neither output
    // is touched.
    if (size < length || (length && !buffer)) {
        SetLastError(!buffer && size ? static_cast<DWORD>(ERROR_NOACCESS) : ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (attributes) std::memcpy(attributes, bytes.data(), 4);
    if (length) std::memcpy(buffer, bytes.data() + 4, length);
    // A file of just 4 bytes is a variable without data and returns 0 like a failure; the cleared
    // last error tells them apart.
    SetLastError(ERROR_SUCCESS);
    return length;
}

BOOL SetVariable(const std::string& name, const std::string& guid, const void* value, DWORD size, DWORD attributes) {
    std::string path;
    DWORD err = VariableFile(name, guid, &path);
    // 65536 bytes pass and 65537 do not. Too large a size wins over a null value.
    if (err == ERROR_SUCCESS && ((size && !value) || size > kMaxData))
        err = size > kMaxData ? static_cast<DWORD>(ERROR_INVALID_PARAMETER) : ERROR_NOACCESS;
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    // Fetched before the guard, because FirmwareFolder takes the same lock and would deadlock.
    const std::string folder = FirmwareFolder();
    std::lock_guard<std::mutex> guard(F().lock);
    // A size of 0 deletes the variable, whatever the attributes are.
    if (size == 0) {
        if (unlink(path.c_str()) != 0) {
            SetLastError(errno == ENOENT ? ERROR_ENVVAR_NOT_FOUND : ErrorFromErrno(errno, ERROR_ACCESS_DENIED));
            return FALSE;
        }
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    std::string partial;
    // Makes each folder on the way: "/a/b" makes "/a", then "/a/b". Results are ignored, since
    // mkdir also fails for a folder that exists; a real failure shows when the temporary file
    // cannot be created.
    for (size_t i = 0; i <= folder.size(); ++i) {
        if ((i == folder.size() || folder[i] == '/') && !partial.empty()) mkdir(partial.c_str(), 0755);
        if (i < folder.size()) partial += folder[i];
    }
    err = ReplaceFileAtomically(path, [&](const std::string& temp) -> DWORD {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        // Low byte first: 7 is stored as 07 00 00 00. GetVariable copies these bytes straight into
        // a DWORD, which matches on a little-endian machine.
        uint8_t head[4] = {static_cast<uint8_t>(attributes), static_cast<uint8_t>(attributes >> 8),
                           static_cast<uint8_t>(attributes >> 16), static_cast<uint8_t>(attributes >> 24)};
        out.write(reinterpret_cast<const char*>(head), 4);
        out.write(static_cast<const char*>(value), size);
        // Closed before the test, so that a failed flush shows in the stream's state.
        out.close();
        return out ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
    });
    if (err != ERROR_SUCCESS) {
        CLogWriter::Log("Firmware: cannot write variable %s (error %u)", name.c_str(), err);
        SetLastError(err);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// A null name becomes an empty one, which VariableFile answers with ERROR_NOACCESS; a null GUID
// fails in NormaliseGuid and gives ERROR_INVALID_PARAMETER.
std::string W(LPCWSTR s) { return s ? Utf16ToUtf8(s) : std::string(); }
std::string A(LPCSTR s) { return s ? std::string(s) : std::string(); }

}  // namespace

void SetFirmwareFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(F().lock);
    F().folder = folder;
}

std::string FirmwareFolder() {
    {
        std::lock_guard<std::mutex> guard(F().lock);
        if (!F().folder.empty()) return F().folder;
    }
    return RegistryFolder() + "/firmware";
}

}  // namespace platform

using namespace platform;

DWORD GetFirmwareEnvironmentVariableA(LPCSTR name, LPCSTR guid, PVOID buffer, DWORD size) {
    return GetVariable(A(name), A(guid), buffer, size, nullptr);
}

DWORD GetFirmwareEnvironmentVariableW(LPCWSTR name, LPCWSTR guid, PVOID buffer, DWORD size) {
    return GetVariable(W(name), W(guid), buffer, size, nullptr);
}

DWORD GetFirmwareEnvironmentVariableExW(LPCWSTR name, LPCWSTR guid, PVOID buffer, DWORD size, LPDWORD attributes) {
    return GetVariable(W(name), W(guid), buffer, size, attributes);
}

// The caller cannot pass attributes here, so the default ones are stored with the data.
BOOL SetFirmwareEnvironmentVariableA(LPCSTR name, LPCSTR guid, PVOID value, DWORD size) {
    return SetVariable(A(name), A(guid), value, size, kDefaultAttributes);
}

BOOL SetFirmwareEnvironmentVariableW(LPCWSTR name, LPCWSTR guid, PVOID value, DWORD size) {
    return SetVariable(W(name), W(guid), value, size, kDefaultAttributes);
}

BOOL SetFirmwareEnvironmentVariableExW(LPCWSTR name, LPCWSTR guid, PVOID value, DWORD size, DWORD attributes) {
    return SetVariable(W(name), W(guid), value, size, attributes);
}
