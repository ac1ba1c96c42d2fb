// The installer's language-dependent traces and their rewrite for a new UI language:
// the entries of the product's Start-menu folder (renamed by the language tables of
// "../multi/"), the links of its Internet shortcuts, the uninstall entry's links and
// language, and the installation's stored "Language". Every step is best effort: a missing
// table, key, folder or registry key skips that step only. Names read from the tables are
// used only when they are plain file names; links only when they are http or https; a
// shortcut is rewritten in place keeping its other lines; links are never written through
// a symbolic link. The Start-menu folder is [Public] "CommonProgramsFolder" of the merged
// configuration (an absolute folder; none when empty). GUI thread (the settings window).
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <string>

// The URL set whose tables "../multi/setup_urls/<set>/" holds.
inline constexpr const char* kSetupUrlSet = "default";
// The uninstall entries of the product and of the sibling product.
inline constexpr const char* kUninstallKeyKsv = "Varnok Diskwright_is1";
inline constexpr const char* kUninstallKeyKlt = "Varnok Diskmend_is1";

// "../res/langind.ini" [language] "res"; empty when absent or not a plain folder name.
QString ReadLangIndValue(const std::string& language);
// [Setup] key of the language's "../multi/<res>/Setup.ini"; out unchanged when missing.
void ReadSetupMessage(const std::string& language, const QString& key, QString& out);
// The product name, a blank and the short release version.
QString GetStartMenuGroupName();
// The common programs folder followed by the group name; empty when not configured.
QString GetStartMenuFolder();
// old file name -> new file name from the product's Setup.ini files (stops at the first key
// that lacks a name) and from the sibling's UIConfigAdd.ini files (skips such a key).
void GetStartMenuEntryNames(const std::string& oldLanguage, const std::string& newLanguage,
                            QMap<QString, QString>& names);
void GetStartMenuEntryNamesKlt(const std::string& oldLanguage, const std::string& newLanguage,
                               QMap<QString, QString>& names);
// The Start-menu steps of the product and of the sibling; 0.
int RenameStartMenuEntriesKsv(const std::string& oldLanguage, const std::string& newLanguage);
int RenameStartMenuEntriesKlt(const std::string& oldLanguage, const std::string& newLanguage);
// The sibling's "Help" and "ProgramOnTheWeb" shortcut links, in the moved file named exactly so.
void WriteStartMenuUrlFilesKlt(const std::string& newLanguage, const QStringList& movedPaths);
// The uninstall entry's links and language and the installation's "Language", each best
// effort (a failure is logged); 0.
int UpdateUninstallUrls(const std::string& newLanguage);
// REG_SZ values of the uninstall entry (opened, never created: it is the installer's) and of
// the installation key (made when a fresh installation lacks it); 0 when written, -1 otherwise.
int WriteUninstallValue(const char* valueName, const QString& text);
int WriteInstallValue(const char* valueName, const QString& text);
// At most n - 1 units of text into the zero-filled buffer of n units; the count copied.
int QStringToWChars(const QString& text, char16_t* buffer, int n);
