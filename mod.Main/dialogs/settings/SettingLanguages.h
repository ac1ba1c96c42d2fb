// The settings window's language table (its combo box order, keys as stored, display names
// as shown untranslated) and its switch of the experience programme, which goes through the
// settings window's own statistics binding.
#pragma once

#include <QString>

#include <string>
#include <vector>

// The 12 keys in table order, appended to `keys` when it is empty.
void GetLanguageKeys(std::vector<std::string>& keys);
// The display names in table order.
std::vector<QString> GetLanguageDisplayNames();
// The key's index (exact, case-sensitive), or -1.
int LanguageKeyToIndex(const std::string& key);
// The index's key, or an empty text outside 0 to 11.
std::string IndexToLanguageKey(int index);

// Whether the user takes part in the experience programme, and the switch.
bool QueryUserInfoCollect();
void SetUserInfoCollect(bool on);

class CStatWrapper;
// The settings window's own statistics binding (tests load a library into it).
CStatWrapper& SettingsStatWrapper();
