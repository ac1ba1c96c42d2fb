// The UI-language readers and writer, the language font and the translators of the hub.
#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTranslator>

#include <cstring>

#include <platform/WinRegistry.h>

#include "HubState.h"
#include "Util.h"

namespace {

// The position is the language index that GetLanguageIndex returns, and kCodes in
// GetCloneLanguageCode is ordered by it. A name added or moved here needs the same change there;
// "English" has to stay at 1, the index given for unknown names.
const char* const kLanguageNames[] = {"ChineseSimp", "English", "Japanese", "German",     "Italian",
                                      "Spanish",     "French",  "Polish",   "Portuguese", "Dutch",
                                      "ChineseTrad", "Danish",  "Korean"};

// "IsKSV" of "../res/UIConfig.ini" as the private-profile reader reads a number: names
// without case, leading digits, 0 when absent.
int ProductFlagFromUiConfig() {
    QString value;
    if (!Util::readIni(QStringLiteral("Public"), QStringLiteral("IsKSV"), value, QStringLiteral("../res/UIConfig.ini")))
        return 0;
    // Text after the digits is ignored: "12abc" gives 12, "abc" gives 0. A number too large for
    // int also gives 0, since toInt fails.
    static const QRegularExpression digits(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch match = digits.match(value);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// "Language" (REG_SZ of at most maxBytes UTF-16 bytes) of key under root; empty when absent.
QString ReadLanguageValue(HKEY root, const char16_t* key, DWORD maxBytes) {
    // maxBytes must not exceed the 260 bytes of the buffer. The callers pass 100, which is room
    // for 50 UTF-16 units; a longer value makes the query fail and reads as absent.
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return QString();
    char16_t buffer[130] = {};
    DWORD type = 0;
    DWORD size = maxBytes;
    const LSTATUS status =
        RegQueryValueExW(handle, u"Language", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS || type != REG_SZ) return QString();
    // The size is in bytes and normally counts the closing zero: "English" takes 16 bytes, so 8
    // units, and the cut at the first zero leaves 7 characters.
    const int units = static_cast<int>(size / 2);
    QString text = QString::fromUtf16(buffer, units);
    const int zero = text.indexOf(QChar(0));
    if (zero >= 0) text.truncate(zero);
    return text;
}

// IsKSV may load the configuration, so this must not be used while LoadConfigIni is still
// gathering its file list.
const char16_t* ProductKeyW() { return CUIPublic::IsKSV() ? u"Software\\VARNOK\\KSV" : u"Software\\VARNOK\\KLT"; }

// Font families go into a style sheet: plain names only.
bool IsPlainFontName(const QString& name) {
    // Quotes, semicolons and braces are refused, as they could end the quoted family name and
    // begin another rule in the style sheet.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9 _\\-]{1,64}$"));
    return pattern.match(name).hasMatch();
}

}  // namespace

// Reads only the machine-wide value. A value that is no string leaves language empty although the
// status is success, so callers test the text.
int ReadUiLanguage(std::string& language) {
    language.clear();
    // The product is read straight from the ini file, not through IsKSV. LoadConfigIni comes here
    // by way of GetLangConfigPath before a parser exists, and IsKSV would then start loading again
    // without end.
    const char* key = ProductFlagFromUiConfig() != 0 ? "Software\\VARNOK\\KSV" : "Software\\VARNOK\\KLT";
    HKEY handle = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle);
    if (status != ERROR_SUCCESS) return status;
    char buffer[261] = {};
    DWORD type = 0;
    DWORD size = 260;
    status = RegQueryValueExA(handle, "Language", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(handle);
    if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ))
        language.assign(buffer, strnlen(buffer, 259));
    return status;
}

// The user's own value wins over the machine-wide one, and "English" stands in when both are
// absent, so language is not empty on return. The result is success in every case.
int GetLanguage(QString& language) {
    language = ReadLanguageValue(HKEY_CURRENT_USER, ProductKeyW(), 100);
    if (language.isEmpty()) language = ReadLanguageValue(HKEY_LOCAL_MACHINE, ProductKeyW(), 100);
    if (language.isEmpty()) language = QStringLiteral("English");
    return ERROR_SUCCESS;
}

// Writes to the user's hive, which GetLanguage asks first. ReadUiLanguage reads HKEY_LOCAL_MACHINE
// and does not see the change.
int SetLanguage(const QString& language) {
    HKEY vendor = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\VARNOK", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &vendor, nullptr);
    if (status != ERROR_SUCCESS) return status;
    RegCloseKey(vendor);
    HKEY product = nullptr;
    status = RegCreateKeyExW(HKEY_CURRENT_USER, ProductKeyW(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, &product, nullptr);
    if (status != ERROR_SUCCESS) return status;
    const std::u16string text = language.toStdU16String();
    // The byte count includes the closing zero: "German" is 7 units, so 14 bytes.
    status = RegSetValueExW(product, u"Language", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(product);
    return status;
}

// Uses the KSV key whichever product runs, unlike GetLanguage. A missing font entry or a name that
// is not plain gives "Segoe UI".
QString GetLanguageFontFamily() {
    QString language = ReadLanguageValue(HKEY_CURRENT_USER, u"Software\\VARNOK\\KSV", 100);
    if (language.isEmpty()) language = ReadLanguageValue(HKEY_LOCAL_MACHINE, u"Software\\VARNOK\\KSV", 100);
    if (language.isEmpty()) language = QStringLiteral("English");
    QString font;
    Util::readIni(language, QStringLiteral("font"), font, QStringLiteral("../res/langind.ini"));
    font = font.left(199);
    return IsPlainFontName(font) ? font : QStringLiteral("Segoe UI");
}

// The comparison is exact, with case. An empty or unknown language gives 1, the place of
// "English".
int GetLanguageIndex() {
    std::string language;
    ReadUiLanguage(language);
    for (int i = 0; i < int(sizeof kLanguageNames / sizeof kLanguageNames[0]); ++i)
        if (language == kLanguageNames[i]) return i;
    return 1;
}

int CUIPublic::GetCloneLanguageCode() {
    // Indexed by the position in kLanguageNames: "German" at 3 gives 1, "Korean" at 12 gives 7,
    // and "ChineseSimp" at 0 gives 8. The 0 for an index out of range is also the code of
    // "English".
    static const int kCodes[] = {8, 0, 10, 1, 2, 3, 4, 5, 6, 12, 9, 11, 7};
    const int index = GetLanguageIndex();
    return index >= 0 && index < int(sizeof kCodes / sizeof kCodes[0]) ? kCodes[index] : 0;
}

// The first call has to pass the application, which the hub remembers; a later call with null
// applies the current language to it again, and does nothing if none was remembered.
void CUIPublic::SetApplicationLanguage(QApplication* app) {
    CUIPublic* hub = Instance();
    if (!hub) return;
    if (app) hub->m_application = app;
    QApplication* application = hub->m_application;
    if (!application) return;
    // On a repeated call the old translators come out first, so that when the new language has no
    // file its predecessor's texts do not stay in use.
    if (!app) {
        application->removeTranslator(&hub->m_qtTranslator);
        application->removeTranslator(&hub->m_appTranslator);
    }
    QString file;
    GetTranslationFile(file, true);
    // Qt searches the translator installed last first, so the program's own texts, installed after
    // this one, win over Qt's.
    if (!file.isEmpty() && hub->m_qtTranslator.load(file)) application->installTranslator(&hub->m_qtTranslator);
    GetTranslationFile(file, false);
    if (!file.isEmpty() && hub->m_appTranslator.load(file)) application->installTranslator(&hub->m_appTranslator);

    QString font;
    GetLanguageFont(font);
    if (!IsPlainFontName(font)) font.clear();
    // The rule is appended, so the existing style sheet is kept. Each call adds one more, and of
    // equal rules the last one counts, which lets the new font replace the earlier one.
    application->setStyleSheet(application->styleSheet() +
                               QStringLiteral("*{font-size:14px;font-family:\"%1\";}").arg(font));
}
