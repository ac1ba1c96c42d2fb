/*
 * Loads a statistics library at run time and forwards calls to the function pointers found in it.
 * The constructor finds the program's folder, LoadStatisticsLibrary checks the length and adds the
 * file name, and ResolveStatsExports opens the library and fills the pointers. Later calls share
 * those pointers under the same lock, each testing its own, so a missing or incomplete library
 * turns single calls into failures and needs no check by the caller.
 */
#include "dialogs/stats/CStatWrapper.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "dialogs/stats/CStatLock.h"

namespace {

constexpr size_t kPathLimit = 260;

template <class Fn>
Fn Resolve(void* module, const char* name) {
    return reinterpret_cast<Fn>(dlsym(module, name));
}

}  // namespace

bool GetModuleFolder(char* buffer) {
    if (!buffer) return false;
    // readlink writes no closing zero; asking for one byte less than the buffer holds leaves room
    // for the one added below.
    const ssize_t length = readlink("/proc/self/exe", buffer, kPathLimit - 1);
    if (length <= 0) {
        buffer[0] = '\0';
        return false;
    }
    buffer[length] = '\0';
    char* slash = std::strrchr(buffer, '/');
    if (!slash) return false;
    // Cuts behind the last slash, so "/opt/app/main" becomes "/opt/app/" and a file name can be
    // appended directly.
    slash[1] = '\0';
    return true;
}

CStatWrapper::CStatWrapper() {
    // Loading from here takes the same lock three levels deep, in this constructor,
    // LoadStatisticsLibrary and ResolveStatsExports, so the mutex has to stay recursive.
    CStatLock lock(&m_lock);
    char folder[kPathLimit] = {};
    if (GetModuleFolder(folder)) LoadStatisticsLibrary(folder);
}

CStatWrapper::~CStatWrapper() = default;

bool CStatWrapper::LoadStatisticsLibrary(const std::string& folder) {
    CStatLock lock(&m_lock);
    // The allowance of 14 is the length of "libStatWrap.so": a folder of 245 bytes gives 259 and
    // passes, 246 gives 260 and is refused.
    if (folder.size() + kNameAllowance >= kPathLimit) return false;
    return ResolveStatsExports((folder + kLibraryName).c_str());
}

bool CStatWrapper::ResolveStatsExports(const char* path) {
    CStatLock lock(&m_lock);
    // A failed dlopen leaves m_module null, so another path can be tried later; after a successful
    // one the pointers are never replaced.
    if (!path || m_module) return false;
    // RTLD_NOW makes a library with unresolved functions fail here and not in the middle of a
    // later call; RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
    m_module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!m_module) return false;
    m_openSession = Resolve<OpenSessionFn>(m_module, "AliyunOpenSession");
    m_closeSession = Resolve<CloseSessionFn>(m_module, "AliyunCloseSession");
    m_addParamA = Resolve<AddParamAFn>(m_module, "AliyunAddParamToSessionA");
    m_addParamW = Resolve<AddParamWFn>(m_module, "AliyunAddParamToSessionW");
    m_sendInfo = Resolve<SendInfoFn>(m_module, "AliyunSendInfo");
    m_enableCollect = Resolve<EnableFn>(m_module, "AliyunEnableUserInfoCollect");
    m_installConfigFilePath = Resolve<UnusedFn>(m_module, "AliyunInstallConfigFilePath");
    m_installInitUid = Resolve<UnusedFn>(m_module, "AliyunInstallInitUid");
    m_uninstallStart = Resolve<UnusedFn>(m_module, "AliyunUninstallStart");
    m_uninstallEnd = Resolve<UnusedFn>(m_module, "AliyunUninstallEnd");
    m_isCollectEnabled = Resolve<QueryFn>(m_module, "AliyunIsEnableUserInfoCollect");
    m_endCache = Resolve<QueryFn>(m_module, "AliyunEndCache");
    m_getUserUid = Resolve<GetUidFn>(m_module, "AliyunGetUserUid");
    return m_openSession && m_closeSession && m_addParamA && m_addParamW && m_sendInfo && m_enableCollect &&
           m_installConfigFilePath && m_installInitUid && m_uninstallStart && m_uninstallEnd && m_isCollectEnabled &&
           m_endCache && m_getUserUid;
}

bool CStatWrapper::IsEnableUserInfoCollect() {
    CStatLock lock(&m_lock);
    return m_isCollectEnabled ? m_isCollectEnabled() : false;
}

bool CStatWrapper::EnableUserInfoCollect(bool on) {
    CStatLock lock(&m_lock);
    return m_enableCollect ? m_enableCollect(on) : false;
}

bool CStatWrapper::GetUserUid(char16_t* buffer, unsigned capacity) {
    CStatLock lock(&m_lock);
    return m_getUserUid ? m_getUserUid(buffer, capacity) : false;
}

bool CStatWrapper::EndCache() {
    CStatLock lock(&m_lock);
    return m_endCache ? m_endCache() : false;
}

void* CStatWrapper::OpenSession(uint8_t flag) {
    CStatLock lock(&m_lock);
    return m_openSession ? m_openSession(flag) : nullptr;
}

bool CStatWrapper::CloseSession(void* session) {
    CStatLock lock(&m_lock);
    return m_closeSession ? m_closeSession(session) : false;
}

bool CStatWrapper::AddParamToSessionW(void* session, const char16_t* key, const char16_t* value) {
    CStatLock lock(&m_lock);
    return m_addParamW ? m_addParamW(session, key, value) : false;
}

// The export is variadic, so the compiler checks neither the number nor the type of the texts: the
// UTF-16 pairs must come first and the application identifier, a plain char string, last. The two
// leading numbers are the same for one to four pairs, so the pair count is not passed.
bool CStatWrapper::SendStatPairs1(const char16_t* k1, const char16_t* v1, const char* application) {
    CStatLock lock(&m_lock);
    if (!m_sendInfo || !k1 || !v1 || !application) return false;
    return m_sendInfo(0, 1, k1, v1, application);
}

bool CStatWrapper::SendStatPairs2(const char16_t* k1, const char16_t* v1, const char16_t* k2, const char16_t* v2,
                                  const char* application) {
    CStatLock lock(&m_lock);
    if (!m_sendInfo || !k1 || !v1 || !k2 || !v2 || !application) return false;
    return m_sendInfo(0, 1, k1, v1, k2, v2, application);
}

bool CStatWrapper::SendStatPairs3(const char16_t* k1, const char16_t* v1, const char16_t* k2, const char16_t* v2,
                                  const char16_t* k3, const char16_t* v3, const char* application) {
    CStatLock lock(&m_lock);
    if (!m_sendInfo || !k1 || !v1 || !k2 || !v2 || !k3 || !v3 || !application) return false;
    return m_sendInfo(0, 1, k1, v1, k2, v2, k3, v3, application);
}

bool CStatWrapper::SendStatPairs4(const char16_t* k1, const char16_t* v1, const char16_t* k2, const char16_t* v2,
                                  const char16_t* k3, const char16_t* v3, const char16_t* k4, const char16_t* v4,
                                  const char* application) {
    CStatLock lock(&m_lock);
    if (!m_sendInfo || !k1 || !v1 || !k2 || !v2 || !k3 || !v3 || !k4 || !v4 || !application) return false;
    return m_sendInfo(0, 1, k1, v1, k2, v2, k3, v3, k4, v4, application);
}
