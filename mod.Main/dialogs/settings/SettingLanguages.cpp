/*
 * Translates between a language's stored key and its combo box index through one fixed table, and
 * passes the experience-programme switch on to a file-scope CStatWrapper. The row position is the
 * index, so the lists and both lookups agree because they all read kLanguages.
 */
#include "dialogs/settings/SettingLanguages.h"

#include "dialogs/stats/CStatWrapper.h"

namespace {

struct Language {
    const char* key;
    const char* display;
};

// Inserting a row shifts the index of those after it: "French" is 4 only while four rows precede
// it.
constexpr Language kLanguages[] = {
    {"Danish", "Dansk"},         {"German", "Deutsch"},       {"English", "English"},  {"Spanish", "Español"},
    {"French", "Français"},      {"Italian", "Italiano"},     {"Dutch", "Nederlands"}, {"Polish", "Polski"},
    {"Portuguese", "Português"}, {"ChineseTrad", "繁體中文"}, {"Japanese", "日本語"},  {"Korean", "한국어"},
};
constexpr int kCount = static_cast<int>(sizeof kLanguages / sizeof kLanguages[0]);

// Its constructor tries to load the library during static initialisation, normally before main
// runs.
CStatWrapper g_settingsStat;

}  // namespace

void GetLanguageKeys(std::vector<std::string>& keys) {
    if (!keys.empty()) return;
    for (const Language& language : kLanguages) keys.emplace_back(language.key);
}

std::vector<QString> GetLanguageDisplayNames() {
    std::vector<QString> names;
    for (const Language& language : kLanguages) names.push_back(QString::fromUtf8(language.display));
    return names;
}

int LanguageKeyToIndex(const std::string& key) {
    for (int i = 0; i < kCount; ++i)
        if (key == kLanguages[i].key) return i;
    return -1;
}

std::string IndexToLanguageKey(int index) { return index >= 0 && index < kCount ? kLanguages[index].key : ""; }

bool QueryUserInfoCollect() { return g_settingsStat.IsEnableUserInfoCollect(); }

void SetUserInfoCollect(bool on) { g_settingsStat.EnableUserInfoCollect(on); }

CStatWrapper& SettingsStatWrapper() { return g_settingsStat; }
