// CUIPublic: the instance, its lifetime, the accessors, the message box and the string
// conversions.
#include "CUIPublic.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <dlfcn.h>

#include <atomic>

#include "CBPIniParser.h"
#include "CMsgBox.h"
#include "DeviceModel.h"
#include "HubState.h"
#include "LogWriter.h"
#include "Module.h"
#include "PanelHostRoot.h"
#include "PendingOperation.h"

namespace {

// A non-null value makes GetInstance skip the library altogether. It is atomic because GetInstance
// reads it without taking g_hostLock.
std::atomic<CUIPublic*> g_testInstance{nullptr};

// Guards the folder and the resolved entry point together, so a thread can't pair a new folder
// with the function found in the old one.
std::mutex g_hostLock;
QString g_hostFolder;                              // empty: the program's own folder
PanelHostCreateObjectFn g_createObject = nullptr;  // resolved once, the library stays loaded

// Held only while a hook is stored or copied, not while one runs.
std::mutex g_hookLock;
CUIPublic::AnimationStarter g_animationStarter;
CUIPublic::ApplyProgressSink g_applyProgressSink;

// The folder of the running program.
QString ProgramFolder() {
    // The link names the executable itself, so the result does not depend on the current
    // directory, which main changes. A program at /opt/pm/bin/app gives /opt/pm/bin.
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return QFileInfo(exe.symLinkTarget()).absolutePath();
}

}  // namespace

// ------------------------------------------------------------------------------------
// Instance and lifetime
// ------------------------------------------------------------------------------------

PanelHostRoot* CreatePanelHostObject() {
    // A local copy lets the factory run after g_hostLock is released. The mutex is not recursive,
    // so a factory that came back into this function or SetPanelHostFolder would otherwise
    // deadlock.
    PanelHostCreateObjectFn create = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_hostLock);
        // Only success is remembered: while the pointer is null, each call looks for the library
        // again, so one that appears later is still found.
        if (!g_createObject) {
            // By absolute path from the program folder only, never through a search path.
            const QString folder = g_hostFolder.isEmpty() ? ProgramFolder() : g_hostFolder;
            const QString path = folder + QStringLiteral("/libPanelHost.so");
            // A relative folder set through SetPanelHostFolder is refused here, and the answer is
            // then null.
            if (QDir::isAbsolutePath(folder) && QFileInfo::exists(path)) {
                // RTLD_NOW makes unresolved symbols fail here as a null handle instead of at some
                // later call. The handle is not kept and dlclose is not called, which keeps the
                // stored function pointer valid.
                if (void* library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL))
                    g_createObject = reinterpret_cast<PanelHostCreateObjectFn>(dlsym(library, "CreateObject"));
            }
        }
        create = g_createObject;
    }
    return create ? create() : nullptr;
}

CUIPublic* CUIPublic::GetInstance() {
    if (CUIPublic* installed = g_testInstance.load()) return installed;
    // Nothing is cached at this level: without a test instance, every call runs the factory and
    // asks its root for the hub.
    PanelHostRoot* root = CreatePanelHostObject();
    return root ? root->GetUIPublic() : nullptr;
}

CUIPublic* CUIPublic::Instance() { return GetInstance(); }

void CUIPublic::SetInstanceForTests(CUIPublic* instance) { g_testInstance.store(instance); }

void CUIPublic::SetPanelHostFolder(const QString& absoluteFolder) {
    std::lock_guard<std::mutex> guard(g_hostLock);
    g_hostFolder = absoluteFolder;
    // Forgetting the entry point makes the next CreatePanelHostObject resolve it from the new
    // folder. A library already loaded from the old folder stays loaded.
    g_createObject = nullptr;
}

CUIPublic::CUIPublic() : m_version(new VersionCache), m_catalogue(new Catalogue), m_switchLock(nullptr) {
    FillControllerTables();
    {
        std::lock_guard<std::recursive_mutex> guard(ConfigLock());
        // The hub is passed explicitly because this object is still being constructed and need not
        // be what Instance() answers yet.
        LoadConfigIni(this);
    }
    FillClickEventTable();
}

CUIPublic::~CUIPublic() {
    // Both translators are members and die right after this body, so they are taken out of the
    // application first.
    if (m_application) {
        m_application->removeTranslator(&m_appTranslator);
        m_application->removeTranslator(&m_qtTranslator);
    }
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    // Deleting again after Cleanup is harmless, since Cleanup leaves these pointers null and the
    // list of retired parsers empty.
    delete m_config;
    m_config = nullptr;
    for (CBPIniParser* old : m_retiredConfigs) delete old;
    m_retiredConfigs.clear();
    delete m_animationItem;
    delete m_pendingItem;
    m_switchLock.Close();
}

void CUIPublic::SetPanelHostObject(PanelHostRoot* root) {
    // The root is borrowed: neither Cleanup nor the destructor deletes it. Without an instance the
    // pointer is simply dropped, so the call has to be repeated once a hub exists.
    if (CUIPublic* hub = Instance()) hub->m_root = root;
}

PanelHostRoot* CUIPublic::GetPanelHostObject() {
    CUIPublic* hub = Instance();
    return hub ? hub->m_root : nullptr;
}

void CUIPublic::SetMainModule(IMainModule* registry) {
    if (CUIPublic* hub = Instance()) hub->m_registry = registry;
}

IMainModule* CUIPublic::GetControllerRegistry() {
    CUIPublic* hub = Instance();
    return hub ? hub->m_registry : nullptr;
}

IOperationManager* CUIPublic::GetOperationManager() {
    IMainModule* registry = GetControllerRegistry();
    return registry ? registry->GetOperationManager() : nullptr;
}

void CUIPublic::Cleanup() {
    CUIPublic* hub = Instance();
    if (!hub) return;
    {
        // This scope ends before m_stateLock is taken below, so the two locks are not nested here.
        std::lock_guard<std::recursive_mutex> guard(ConfigLock());
        delete hub->m_config;
        hub->m_config = nullptr;
        for (CBPIniParser* old : hub->m_retiredConfigs) delete old;
        hub->m_retiredConfigs.clear();
    }
    delete hub->m_animationItem;
    // The hub object lives on after Cleanup, so the pointer is reset to keep the getter and the
    // destructor from touching a deleted widget.
    hub->m_animationItem = nullptr;
    delete hub->m_pendingItem;
    hub->m_pendingItem = nullptr;
    std::lock_guard<std::mutex> guard(hub->m_stateLock);
    hub->m_diskMaps.clear();
}

void CUIPublic::ResetUrlSection() {
    CUIPublic* hub = Instance();
    if (!hub) return;
    // Text and index change under one lock, so a reader holding m_stateLock can't see an empty
    // text with an old index.
    std::lock_guard<std::mutex> guard(hub->m_stateLock);
    hub->m_urlSection.clear();
    hub->m_urlSectionIndex = -1;
}

// ------------------------------------------------------------------------------------
// Windows, device model and state
// ------------------------------------------------------------------------------------

void CUIPublic::SetMainWindow(QWidget* window) {
    if (CUIPublic* hub = Instance()) hub->m_mainWindow = window;
}

QWidget* CUIPublic::GetMainWindow() {
    CUIPublic* hub = Instance();
    return hub ? hub->m_mainWindow : nullptr;
}

void CUIPublic::SetAnimationHost(QWidget* host) {
    if (CUIPublic* hub = Instance()) hub->m_animationHost = host;
}

QWidget* CUIPublic::GetAnimationHost() {
    CUIPublic* hub = Instance();
    return hub ? hub->m_animationHost : nullptr;
}

void CUIPublic::SetRightKeyMenu(bool fromContextMenu) {
    if (CUIPublic* hub = Instance()) hub->m_rightKeyMenu = fromContextMenu;
}

bool CUIPublic::IsRightKeyMenu() {
    CUIPublic* hub = Instance();
    return hub && hub->m_rightKeyMenu;
}

namespace {
// Looked up by name on each call. The device model is kept by this module and not by the hub, so
// the four model accessors below do not ask for the instance.
IDeviceManagerModule* DeviceModule() {
    IObject* module = GetModuleInterface("DeviceManager");
    return module ? InterfaceCast<IDeviceManagerModule>(module) : nullptr;
}
}  // namespace

IManager* CUIPublic::GetDeviceManager() {
    IDeviceManagerModule* module = DeviceModule();
    return module ? module->GetDeviceManager() : nullptr;
}

void CUIPublic::SetDeviceManager(IManager* model) {
    if (IDeviceManagerModule* module = DeviceModule()) module->SetDeviceManager(model);
}

IManagerItem* CUIPublic::GetSelectedItem() {
    IManager* model = GetDeviceManager();
    return model ? model->GetSelectedItem() : nullptr;
}

void CUIPublic::SetSelectedItem(IManagerItem* item) {
    if (IManager* model = GetDeviceManager()) model->SetSelectedItem(item);
}

int CUIPublic::ShowMessage(int kind, const QString& text, QWidget* parent, const QString& title, int buttons,
                           const QString& detail) {
    CUIPublic* hub = Instance();
    if (text.isEmpty() || !hub) return 256;
    // The main window may itself be unset, in which case the box gets a null parent.
    if (!parent) parent = hub->m_mainWindow;
    CMsgBox box(parent);
    return box.message(kind, text, title, buttons, detail);
}

// ------------------------------------------------------------------------------------
// Texts and conversions
// ------------------------------------------------------------------------------------

std::string ToUtf8StdString(const QString& text) {
    // The byte count is passed on explicitly, so a zero character inside the text survives,
    // whereas WStringToQString stops at the first one.
    if (text.isEmpty()) return std::string();
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString CUIPublic::WStringToQString(const std::wstring& text) {
    // Up to the terminator, as the wide text's own buffer holds it.
    return QString::fromWCharArray(text.c_str());
}

int CUIPublic::CopyToWideBuffer(const QString& text, char16_t* buffer, int capacity) {
    if (!buffer || capacity <= 0) return 0;
    // One unit stays free for a terminator the caller may write at buffer[count]. With "Backup"
    // and capacity 5, min(6, 4) = 4 units "Back" are copied, 4 is returned and buffer[4] is
    // untouched.
    const int count = qMin(text.size(), capacity - 1);
    for (int i = 0; i < count; ++i) buffer[i] = text.at(i).unicode();
    return count;
}

unsigned CUIPublic::MapHiddenPartitionType(bool hide, unsigned type) {
    static const unsigned kPairs[][2] = {{0x01, 0x11}, {0x04, 0x14}, {0x06, 0x16}, {0x07, 0x17}, {0x0B, 0x1B},
                                         {0x0C, 0x1C}, {0x0E, 0x1E}, {0x82, 0x92}, {0x83, 0x93}};
    // The first column holds visible codes, the second their hidden forms, and no code is in both.
    // Hiding 0x07 gives 0x17 and unhiding 0x17 gives 0x07. Hiding 0x17 matches nothing and falls
    // through unchanged, as does a code outside the table, so repeating a call does no harm.
    for (const auto& pair : kPairs) {
        if (hide && type == pair[0]) return pair[1];
        if (!hide && type == pair[1]) return pair[0];
    }
    return type;
}

int CUIPublic::InertQuery() { return 0; }

bool CUIPublic::InertCheck(void*) { return false; }

bool CUIPublic::InertCheck(int, void*, void*) { return false; }

// ------------------------------------------------------------------------------------
// Animation hooks
// ------------------------------------------------------------------------------------

void CUIPublic::SetAddOperationAnimationStarter(AnimationStarter starter) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    // An empty function removes the starter.
    g_animationStarter = std::move(starter);
}

bool CUIPublic::StartAddOperationAnimation() {
    AnimationStarter starter;
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        // The starter is copied so that it runs without g_hookLock and may install hooks itself
        // without deadlocking.
        starter = g_animationStarter;
    }
    // The order matters: calling an empty std::function throws, so the starter is tested before it
    // is called, and it does not run at all without a hub.
    return Instance() && starter && starter();
}

void CUIPublic::SetApplyProgressSink(ApplyProgressSink sink) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_applyProgressSink = std::move(sink);
}

void CUIPublic::ReportApplyProgress(int stage, int64_t value) {
    ApplyProgressSink sink;
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        // The copy lets a slow sink run without holding up SetApplyProgressSink. It also means a
        // report already under way can still call the old sink after it was replaced, so whatever
        // the sink captures must outlive that call.
        sink = g_applyProgressSink;
    }
    if (sink) sink(stage, value);
}

void CUIPublic::SetAnimationWidgets(QWidget* animationItem, QWidget* pendingItem) {
    CUIPublic* hub = Instance();
    if (!hub) return;
    // Passing the widget already held keeps it, while a different one or null deletes the old one.
    // To replace only one of the two, pass the other's current pointer again.
    if (hub->m_animationItem != animationItem) delete hub->m_animationItem;
    if (hub->m_pendingItem != pendingItem) delete hub->m_pendingItem;
    hub->m_animationItem = animationItem;
    hub->m_pendingItem = pendingItem;
}

QWidget* CUIPublic::GetAnimationItem() {
    CUIPublic* hub = Instance();
    // The widget is lent, not given: the hub still deletes it, and after Cleanup the answer is
    // null until new widgets are set.
    return hub ? hub->m_animationItem : nullptr;
}

QWidget* CUIPublic::GetPendingItem() {
    CUIPublic* hub = Instance();
    return hub ? hub->m_pendingItem : nullptr;
}
