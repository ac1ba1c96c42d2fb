/*
 * Answers the NT symbolic-link calls and DefineDosDeviceW from in-process tables and the
 * platform's volume list. DefineDosDeviceW edits a stack of targets per name.
 * ZwOpenSymbolicLinkObject resolves a name against those stacks first and the volumes second, and
 * hands out a handle that ZwQuerySymbolicLinkObject reads and ZwClose drops. NtDeviceToPath turns
 * a device name into a GLOBALROOT path. g_lock guards the tables, and Resolve expects its caller
 * to hold it.
 */
#include "NtNamespace.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/DiskTable.h"

namespace {

std::mutex g_lock;
std::map<std::u16string, std::vector<std::u16string>> g_dosDevices;  // upper-cased name -> definitions
std::map<uintptr_t, std::u16string> g_links;                         // open handle -> target
uintptr_t g_nextHandle = 0x4E540000;

std::u16string Upper(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return text;
}

// Widens byte by byte, which is right for ASCII text only.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Numbers start at 1 and follow the order of ListVolumes: index 0 is \Device\HarddiskVolume1.
std::u16string VolumeDevice(size_t index) { return u"\\Device\\HarddiskVolume" + Wide(std::to_string(index + 1)); }

std::u16string PartitionName(const platform::VolumeRecord& v) {
    return u"\\Device\\Harddisk" + Wide(std::to_string(v.diskNumber)) + u"\\Partition" +
           Wide(std::to_string(v.partitionNumber));
}

// The target of a link name, or empty.
std::u16string Resolve(const std::u16string& name) {
    const std::u16string key = Upper(name);
    if (key.rfind(u"\\??\\", 0) == 0) {
        auto defined = g_dosDevices.find(key.substr(4));
        // The newest definition hides the older ones; a name whose definitions were all removed
        // falls through to the volumes.
        if (defined != g_dosDevices.end() && !defined->second.empty()) return defined->second.back();
    }
    const std::vector<platform::VolumeRecord> volumes = platform::ListVolumes();
    for (size_t i = 0; i < volumes.size(); ++i) {
        const platform::VolumeRecord& v = volumes[i];
        std::string volumeName = v.name;  // "\\?\Volume{...}\"
        if (!volumeName.empty() && volumeName.back() == '\\') volumeName.pop_back();
        const std::u16string names[] = {
            Upper(PartitionName(v)), Upper(u"\\??\\" + Wide(volumeName.substr(4))),
            v.letter ? Upper(u"\\??\\" + std::u16string(1, char16_t(v.letter)) + u":") : std::u16string()};
        for (const std::u16string& n : names)
            if (!n.empty() && n == key) return VolumeDevice(i);
    }
    return {};
}

}  // namespace

NTSTATUS ZwOpenSymbolicLinkObject(HANDLE* link, uint32_t, OBJECT_ATTRIBUTES* attributes) {
    if (!link || !attributes || !attributes->ObjectName || !attributes->ObjectName->Buffer)
        return STATUS_INVALID_PARAMETER;
    const UNICODE_STRING& name = *attributes->ObjectName;
    std::lock_guard<std::mutex> guard(g_lock);
    // Length counts bytes and the text need not end in a null, so Length / 2 gives the characters.
    const std::u16string target = Resolve(std::u16string(name.Buffer, name.Length / 2));
    if (target.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
    const uintptr_t handle = g_nextHandle++;
    // The target is copied, so a later redefinition does not change what an open handle reports.
    g_links[handle] = target;
    *link = reinterpret_cast<HANDLE>(handle);
    return STATUS_SUCCESS;
}

NTSTATUS ZwQuerySymbolicLinkObject(HANDLE link, UNICODE_STRING* target, uint32_t* returned) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_links.find(reinterpret_cast<uintptr_t>(link));
    if (it == g_links.end()) return STATUS_INVALID_HANDLE;
    if (!target || !target->Buffer) return STATUS_INVALID_PARAMETER;
    const size_t bytes = it->second.size() * 2;
    // Set before the size test, so that a caller whose buffer is too small learns the bytes
    // needed.
    if (returned) *returned = static_cast<uint32_t>(bytes);
    if (bytes > target->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    std::copy(it->second.begin(), it->second.end(), target->Buffer);
    target->Length = static_cast<uint16_t>(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_links.erase(reinterpret_cast<uintptr_t>(handle)) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

BOOL DefineDosDeviceW(DWORD flags, const char16_t* name, const char16_t* target) {
    if (!name || !*name) return FALSE;
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<std::u16string>& definitions = g_dosDevices[Upper(name)];
    if (flags & DDD_REMOVE_DEFINITION) {
        if (definitions.empty()) return FALSE;
        if (!(flags & DDD_EXACT_MATCH_ON_REMOVE) || !target) {
            definitions.pop_back();
            return TRUE;
        }
        auto it = std::find(definitions.rbegin(), definitions.rend(), std::u16string(target));
        if (it == definitions.rend()) return FALSE;
        // The base of a reverse iterator lies one past its element, hence the extra step: removing
        // A from {A, B, A} erases index 2, the newest match.
        definitions.erase(std::next(it).base());
        return TRUE;
    }
    if (!target || !*target) return FALSE;
    // Without a raw target the target is a DOS path; both are kept as given.
    definitions.push_back(target);
    return TRUE;
}

std::u16string NtDeviceToPath(const std::u16string& device) {
    std::lock_guard<std::mutex> guard(g_lock);
    const std::u16string key = Upper(device);
    const std::vector<platform::VolumeRecord> volumes = platform::ListVolumes();
    for (size_t i = 0; i < volumes.size(); ++i) {
        // Both spellings of a device end in the partition form, such as
        // \\?\GLOBALROOT\Device\Harddisk0\Partition1.
        if (key == Upper(VolumeDevice(i)) || key == Upper(PartitionName(volumes[i])))
            return u"\\\\?\\GLOBALROOT" + PartitionName(volumes[i]);
    }
    return {};
}
