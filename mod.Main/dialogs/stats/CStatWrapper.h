// CStatWrapper: the binding to the optional statistics library (libStatWrap.so in the
// program's own folder). Construction loads the library by absolute path and resolves its
// 13 exports; each call operation then takes the wrapper's lock, calls its export when it
// resolved and answers 0, false or null otherwise. Three file-scope instances exist (the
// main window's, the settings window's, the usage events'); each is usable from any
// thread. The library is never unloaded. Strings crossing the library are UTF-16.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class CStatWrapper {
public:
    // The library's file name, appended to the program folder.
    static constexpr const char* kLibraryName = "libStatWrap.so";
    // Length counted for the file name when checking the path limit of 260.
    static constexpr size_t kNameAllowance = 14;

    CStatWrapper();
    ~CStatWrapper();
    CStatWrapper(const CStatWrapper&) = delete;
    CStatWrapper& operator=(const CStatWrapper&) = delete;

    // Loads the library from `folder` (with its closing slash) when the folder's length plus
    // kNameAllowance is below 260; false otherwise or when the library does not resolve in full.
    bool LoadStatisticsLibrary(const std::string& folder);
    // Loads the library at `path` and resolves every export; refused (false) for a null path
    // or when this wrapper already holds a library. True only when all 13 exports resolved;
    // the library stays loaded either way and each resolved export stays usable.
    bool ResolveStatsExports(const char* path);
    void* ModuleHandle() const { return m_module; }

    bool IsEnableUserInfoCollect();
    bool EnableUserInfoCollect(bool on);
    // The user identifier, zero-terminated, into buffer (capacity in UTF-16 units).
    bool GetUserUid(char16_t* buffer, unsigned capacity);
    bool EndCache();
    void* OpenSession(uint8_t flag);
    bool CloseSession(void* session);
    bool AddParamToSessionW(void* session, const char16_t* key, const char16_t* value);

    // One event with one to four key/value pairs, then the application identifier; refused
    // without calling when any text is null.
    bool SendStatPairs1(const char16_t* k1, const char16_t* v1, const char* application);
    bool SendStatPairs2(const char16_t* k1, const char16_t* v1, const char16_t* k2, const char16_t* v2,
                        const char* application);
    bool SendStatPairs3(const char16_t* k1, const char16_t* v1, const char16_t* k2, const char16_t* v2,
                        const char16_t* k3, const char16_t* v3, const char* application);
    bool SendStatPairs4(const char16_t* k1, const char16_t* v1, const char16_t* k2, const char16_t* v2,
                        const char16_t* k3, const char16_t* v3, const char16_t* k4, const char16_t* v4,
                        const char* application);

private:
    using OpenSessionFn = void* (*)(uint8_t);
    using CloseSessionFn = bool (*)(void*);
    using AddParamAFn = bool (*)(void*, const char*, const char*);
    using AddParamWFn = bool (*)(void*, const char16_t*, const char16_t*);
    using SendInfoFn = bool (*)(uint8_t, uint8_t, ...);
    using EnableFn = bool (*)(bool);
    using UnusedFn = void (*)();
    using QueryFn = bool (*)();
    using GetUidFn = bool (*)(char16_t*, uint32_t);

    void* m_module = nullptr;
    OpenSessionFn m_openSession = nullptr;
    CloseSessionFn m_closeSession = nullptr;
    AddParamAFn m_addParamA = nullptr;
    AddParamWFn m_addParamW = nullptr;
    SendInfoFn m_sendInfo = nullptr;
    EnableFn m_enableCollect = nullptr;
    UnusedFn m_installConfigFilePath = nullptr;
    UnusedFn m_installInitUid = nullptr;
    UnusedFn m_uninstallStart = nullptr;
    UnusedFn m_uninstallEnd = nullptr;
    QueryFn m_isCollectEnabled = nullptr;
    QueryFn m_endCache = nullptr;
    GetUidFn m_getUserUid = nullptr;
    std::recursive_mutex m_lock;
};

// The folder of the running program with its closing slash, into buffer (260 bytes, always
// zero-terminated); false when the program's path cannot be read or holds no slash.
bool GetModuleFolder(char* buffer);
