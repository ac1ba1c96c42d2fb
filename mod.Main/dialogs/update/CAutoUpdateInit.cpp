/*
 * Loads the update-check library on first use, gets an instance from its factory function and runs
 * the version check through it. The library handle is shared by all objects, while each object
 * holds its own instance and abort flag. CheckUpdate sets time-out and address, compares versions
 * and only then fills the caller's buffers.
 */
#include "dialogs/update/CAutoUpdateInit.h"

#include <QFile>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <dlfcn.h>

#include "CBPIniParser.h"
#include "CUIPublic.h"
#include "IUpdateCheck.h"
#include "LogWriter.h"
#include "ProgramFolder.h"
#include "dialogs/region/NetworkTimeout.h"

namespace {

void* g_library = nullptr;  // GUI thread only
QString g_folder;           // GUI thread only

QString LibraryPath() {
    const QString folder = g_folder.isEmpty() ? QString::fromStdString(dw::ProgramFolder()) : g_folder;
    return folder + QStringLiteral("/libUpdateCheck.so");
}

void CopyBounded(char* target, const char* text) {
    // The target must hold kBufferSize bytes; longer text is cut and still terminated, and null
    // gives an empty text.
    std::snprintf(target, CAutoUpdateInit::kBufferSize, "%s", text ? text : "");
}

int ConfigHexInt(const char* key) {
    std::lock_guard<std::recursive_mutex> lock(CUIPublic::ConfigLock());
    CBPIniParser* config = CUIPublic::GetConfigIni();
    return config ? config->GetHexInt(QString::fromLatin1(key), QStringLiteral("Info")) : -1;
}

}  // namespace

void CAutoUpdateInit::SetLibraryFolder(const QString& folder) { g_folder = folder; }

CAutoUpdateInit::CAutoUpdateInit(QWidget* parent) {
    // A failed load leaves the handle null, so the next object tries again.
    if (!g_library) {
        g_library = dlopen(QFile::encodeName(LibraryPath()).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!g_library) {
            CLogWriter::Log("CAutoUpdateInit: %s", dlerror());
            CUIPublic::ShowMessage(3, tr("Failed to load UpdateCheck.DLL."), parent, QString(), 4, QString());
            return;
        }
    }
    auto factory = reinterpret_cast<GetUpdateCheckInstanceFn>(dlsym(g_library, "GetUpdateCheckInstance"));
    if (!factory) {
        CUIPublic::ShowMessage(3, tr("Invalid UpdateCheck.DLL, GetUpdateCheckInstance cannot be found."), parent,
                               QString(), 4, QString());
        return;
    }
    m_instance = factory();
}

CAutoUpdateInit::~CAutoUpdateInit() {
    // The instance came from the library's factory, so it is given back through Release, not
    // deleted.
    if (m_instance) m_instance->Release();
}

void CAutoUpdateInit::Abort() {
    // Nothing resets the flag, so a check begun later returns at once as unreachable.
    m_aborted = true;
    if (m_instance) m_instance->Abort();
}

long CAutoUpdateInit::CheckUpdate(char* current, char* newVersion, char* link) {
    if (!m_instance || !current || !newVersion || !link) return kNoInstance;
    if (m_aborted) return updatecheck::kUnreachable;
    m_instance->SetTimeout(NetworkTimeoutMs());
    const std::string url = CUIPublic::ReadRegString("AutoUpdate", "URL");
    // A non-zero code here or from CheckVersion returns before the buffers are touched.
    if (const int code = m_instance->SetUrl(url.c_str(), 0)) return code;
    const auto major = static_cast<uint32_t>(ConfigHexInt("MajorVer"));
    const auto minor = static_cast<uint32_t>(ConfigHexInt("MinorVer"));
    if (const int code = m_instance->CheckVersion(major, minor)) return code;

    char scratch[updatecheck::kVersionBuffer] = {};
    // The high and low 16 bits are the two parts: 0x00020005 gives "2.5".
    std::snprintf(scratch, sizeof scratch, "%u.%u", (major >> 16) & 0xFFFFu, major & 0xFFFFu);
    CopyBounded(current, scratch);
    // Clearing removes the current version, so it cannot show up as the new one.
    std::memset(scratch, 0, sizeof scratch);
    m_instance->GetNewVersion(scratch);
    scratch[sizeof scratch - 1] = '\0';
    CopyBounded(newVersion, scratch);

    std::string language;
    ReadUiLanguage(language);
    std::string oem;
    ReadOemTag(oem);
    // Both texts are cut to 259 bytes, which leaves room for the terminator in 260.
    m_instance->GetDownloadUrl(link, language.substr(0, 259).c_str(), oem.substr(0, 259).c_str(), 0);
    link[kBufferSize - 1] = '\0';
    return 0;
}
