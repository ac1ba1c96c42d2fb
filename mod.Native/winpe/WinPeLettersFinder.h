// COfflineWindowsFinder: looks for an installed Windows on one volume (the "WINDOWS" folder,
// then other short folder names) that names this very volume as its system drive.
#pragma once

#include "SystemFileExport.h"

#include <string>

#include <platform/WinFile.h>

#include "WinPeLettersRestorer.h"

// True when every file and folder of a Windows folder exists below folder.
DW_NATIVE_EXPORT bool IsWindowsDirectory(const std::u16string& folder);
// The "SystemRoot" text of the Windows folder's SOFTWARE hive; false when it cannot be read.
DW_NATIVE_EXPORT bool ReadOfflineSystemRoot(const std::u16string& windowsFolder, std::u16string* systemRoot);

class DW_NATIVE_EXPORT COfflineWindowsFinder {
public:
    COfflineWindowsFinder(const VolumeKey& key, const std::u16string& root);
    ~COfflineWindowsFinder();
    COfflineWindowsFinder(const COfflineWindowsFinder&) = delete;
    COfflineWindowsFinder& operator=(const COfflineWindowsFinder&) = delete;

    // "<root>WINDOWS"; true (and the hive path set) when it is this volume's Windows.
    bool TryWindowsFolder(std::u16string* hivePath);
    bool StartFind();
    // The next other folder that holds this volume's Windows.
    bool NextWindowsFolder(std::u16string* hivePath);
    bool IsInstalledWindows(const std::u16string& folder, const std::u16string& folderName) const;
    bool CheckMountedDeviceSignature(void* systemHive, char16_t letter) const;

private:
    void CloseFind();

    VolumeKey m_key;
    std::u16string m_root;
    size_t m_rootLength;
    WIN32_FIND_DATAW m_entry{};
    HANDLE m_find = INVALID_HANDLE_VALUE;
};
