// The names of a FAT folder's entries as written: whether a name may be written at all, the
// 8.3 short name every entry has (the name itself upper-cased where it fits 8.3, else a "~N"
// alias unique in its folder) and the long-name entries (with the short name's checksum) that
// carry any other name. A name that fits 8.3 with each of its base and extension in one case
// is its short entry alone, the case in the entry's flags; one with both cases in a part
// ("Boot") keeps the short name "BOOT" and carries its case in a long name.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace copyfiles {

using ShortName = std::array<uint8_t, 11>;  // "NAME    EXT" as stored

struct FatName {
    ShortName shortName{};
    uint8_t caseFlags = 0;  // 0x08: the base is shown in lower case, 0x10: the extension
    bool needsLong = false;
};

// Why the name cannot be a FAT name (empty when it can).
QString FatNameProblem(const QString& name);
// The short name a name that fits 8.3 as it stands (case aside) has: upper case, with the
// flags that show each part in lower case and whether a part mixes cases. False when it does
// not fit (then only an alias names it).
bool PlainShortName(const QString& name, ShortName* shortName, uint8_t* caseFlags = nullptr, bool* mixedCase = nullptr);
// The name's short form; taken says whether a short name is in use in the folder already.
// False when no "~N" alias is free.
bool MakeFatName(const QString& name, const std::function<bool(const ShortName&)>& taken, FatName* made);
uint8_t ShortNameSum(const uint8_t* shortName);
// The long-name entries of name (as they precede the short entry), appended to out.
void AppendLongEntries(const QString& name, uint8_t sum, std::vector<uint8_t>* out);
// The 32-byte entries name takes at most.
int EntriesFor(const QString& name);

}  // namespace copyfiles
