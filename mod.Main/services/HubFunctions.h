// The free functions of the UI services: size texts, item texts, the UI-language and
// OEM readers, the language index and the small system questions (Windows PE, bitness).
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include <platform/WinTypes.h>

#include "DwServicesExport.h"
#include "SizeFormat.h"

struct IManagerItem;
struct PartInfo;

// ---- Item texts ----
// The display name of a file-system code ("FAT32", "Unformatted", ...; empty for 0, 7 and
// 24 to 254), translated when asked.
DWSERVICES_EXPORT QString FileSystemTypeName(uint8_t code, bool translate);
// "C:" for the snapshot's drive letter, "*:" when it has none.
DWSERVICES_EXPORT QString DriveLetterText(const PartInfo& info);
// The identifier under which a disk is remembered: GPT disk GUID as "%x-%x-%x-%x%x%x%x%x%x%x%x",
// else the MBR signature in lower-case hexadecimal; empty for null or a disk without IDiskEntry.
// A disk without either (no partition table yet, or a zero signature or GUID) is known by its
// file (platform::DiskFileIdentity), so that no two such disks share one identifier, and another
// image at the same number or of the same size is another disk; empty while its file is not there.
DWSERVICES_EXPORT std::string DiskIdText(IManagerItem* item);
// The identifier earlier versions gave such a disk, "disk<number>-<sectors in hex>" (empty for a
// disk with a signature or GUID): a mark of that form is honoured for the file found there first.
DWSERVICES_EXPORT std::string OldDiskIdText(IManagerItem* item);
// "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X".
DWSERVICES_EXPORT QString GuidToText(const GUID& guid);

// ---- Language and product settings ----
// "Language" of HKLM "Software\VARNOK\KSV" (or "...\KLT" when "IsKSV" of
// "../res/UIConfig.ini" is 0 or absent); at most 259 characters; 0 when read.
DWSERVICES_EXPORT int ReadUiLanguage(std::string& language);
// The UI language: "Language" of the product key under HKCU, then HKLM; "English" when none.
DWSERVICES_EXPORT int GetLanguage(QString& language);
// Writes "Language" under the product key of HKCU (created when missing).
DWSERVICES_EXPORT int SetLanguage(const QString& language);
// The "font" of the language (HKCU, then HKLM "Software\VARNOK\KSV") in "../res/langind.ini";
// "Segoe UI" when absent.
DWSERVICES_EXPORT QString GetLanguageFontFamily();
// "ChineseSimp" 0, "English" 1, ... "Korean" 12 for the language ReadUiLanguage gives; 1 otherwise.
DWSERVICES_EXPORT int GetLanguageIndex();
// "OEM" of HKLM "Software\VARNOK\KSV\Version"; empty when absent.
DWSERVICES_EXPORT int ReadOemTag(std::string& tag);
DWSERVICES_EXPORT bool IsOemTag(const char* tag, bool prefix);
// Non-zero in Windows PE ("Public"/"IsWinPE" of the merged configuration, else detected).
DWSERVICES_EXPORT int IsWinPE();
// 64 or 32; false (out untouched) for an unknown processor.
DWSERVICES_EXPORT bool GetOSBitness(int& bits);

// ---- Language-file lookups ----
// The folder above the program folder, with a trailing separator.
DWSERVICES_EXPORT void GetProgramRoot(QString& root);
// Test seam: the executable path GetProgramRoot starts from (empty: the real one).
DWSERVICES_EXPORT void SetExecutablePathForTests(const QString& path);
// A value of an ini file read as the private-profile reader does (names without case; at
// most 200 characters; empty when absent).
DWSERVICES_EXPORT void ReadIniString(const QString& file, const QString& section, const QString& key, QString& out);
DWSERVICES_EXPORT void ReadLangIndexEntry(const QString& section, const QString& key, QString& out);
// The application ("ts") or Qt ("tsqt") translation file of the UI language, below the
// program root; empty when not configured or not a plain relative path.
DWSERVICES_EXPORT void GetTranslationFile(QString& out, bool qt);
DWSERVICES_EXPORT void GetLanguageFont(QString& out);

// ---- Windows volumes seen from Windows PE ----
// Sets byte 10 of "<volume>\Windows\bootstat.dat" to 1: the close status when written;
// -65534 for a null item, -65530 without a volume path (or one of 260 characters or
// more), -1 when the file cannot be opened or the byte not written.
DWSERVICES_EXPORT int WriteBootStatus(IManagerItem* partition);
// In Windows PE: a GPT disk (basic or dynamic) holding an EFI system partition, the
// partition of the running Windows or, dynamic, the boot manager's partition.
DWSERVICES_EXPORT bool IsPEBootGptDisk(IManagerItem* disk);
DWSERVICES_EXPORT bool IsOnPEBootGptDisk(IManagerItem* item);
