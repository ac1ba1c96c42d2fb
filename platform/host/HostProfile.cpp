// The host profile: read from res/platform.ini (section [Host]) or set by a test.
#include "platform/WinHost.h"

#include "LogWriter.h"
#include "ProgramFolder.h"
#include "RegularFile.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <mutex>
#include <unistd.h>

namespace platform {

namespace {

// One instance serves the whole process, and lock guards the other fields. While forced is set,
// the file is not read.
struct ProfileState {
    std::mutex lock;
    bool loaded = false;
    bool forced = false;  // set by a test
    HostProfile profile;
    std::string file;  // empty: default location
};

// Allocated once and never freed, so code that runs during static destruction at exit can still
// use it.
ProfileState& P() {
    static ProfileState* state = new ProfileState;
    return *state;
}

// Narrows a half-open range from both ends; a blank string ends with a equal to b and gives an
// empty result. The casts matter because isspace is undefined for negative char values.
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Base 0 accepts C notation, so "0x10" is 16 and "010" is 8. Trailing text such as "10abc" is
// refused, and out is written only on success.
bool ParseNumber(const std::string& text, long long lo, long long hi, long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    long long v = strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool ParseBool(const std::string& text, bool* out) {
    std::string t = Lower(text);
    if (t == "1" || t == "true" || t == "yes") {
        *out = true;
        return true;
    }
    if (t == "0" || t == "false" || t == "no") {
        *out = false;
        return true;
    }
    return false;
}

// Applies one key of [Host]; false when the key or its value is not understood.
bool Apply(HostProfile& p, const std::string& key, const std::string& value) {
    const std::string k = Lower(key);
    long long n = 0;
    // Runs only after the key name in the same condition has matched. If the value is out of
    // range, the chain falls through to the final false and the field keeps what it had.
    auto num = [&](long long lo, long long hi) { return ParseNumber(value, lo, hi, &n); };
    if (k == "majorversion" && num(0, UINT32_MAX))
        p.majorVersion = static_cast<DWORD>(n);
    else if (k == "minorversion" && num(0, UINT32_MAX))
        p.minorVersion = static_cast<DWORD>(n);
    else if (k == "buildnumber" && num(0, UINT32_MAX))
        p.buildNumber = static_cast<DWORD>(n);
    else if (k == "platformid" && num(0, UINT32_MAX))
        p.platformId = static_cast<DWORD>(n);
    else if (k == "servicepack" && value.size() < 128)
        p.servicePack = value;
    else if (k == "servicepackmajor" && num(0, 0xFFFF))
        p.servicePackMajor = static_cast<WORD>(n);
    else if (k == "servicepackminor" && num(0, 0xFFFF))
        p.servicePackMinor = static_cast<WORD>(n);
    else if (k == "suitemask" && num(0, 0xFFFF))
        p.suiteMask = static_cast<WORD>(n);
    else if (k == "producttype" && num(0, 0xFF))
        p.productType = static_cast<BYTE>(n);
    else if (k == "productinfo" && num(0, UINT32_MAX))
        p.productInfo = static_cast<DWORD>(n);
    else if (k == "starter")
        return ParseBool(value, &p.starter);
    else if (k == "bitness" && (value == "64" || value == "32"))
        p.is64Bit = value == "64";
    else if (k == "wow64")
        return ParseBool(value, &p.wow64);
    else if (k == "winpe")
        return ParseBool(value, &p.winPE);
    else if (k == "safemode" && num(0, 2))
        p.safeMode = static_cast<int>(n);
    else if (k == "systemdrive" && !value.empty() && isalpha(static_cast<unsigned char>(value[0])) &&
             (value.size() == 1 || (value.size() == 2 && value[1] == ':')))
        p.systemDrive = static_cast<char>(toupper(static_cast<unsigned char>(value[0])));
    else if (k == "firmware" && (Lower(value) == "uefi" || Lower(value) == "bios"))
        p.uefi = Lower(value) == "uefi";
    else if (k == "screenwidth" && num(1, 100000))
        p.screenWidth = static_cast<int>(n);
    else if (k == "screenheight" && num(1, 100000))
        p.screenHeight = static_cast<int>(n);
    else if (k == "framewidth" && num(0, 1000))
        p.frameWidth = static_cast<int>(n);
    else if (k == "captionheight" && num(0, 1000))
        p.captionHeight = static_cast<int>(n);
    else if (k == "versionqueryfails")
        return ParseBool(value, &p.versionQueryFails);
    else if (k == "missingexports") {
        // The line replaces the earlier set, so with repeated lines the last one counts, and an
        // empty value empties the set.
        p.missingExports.clear();
        std::string piece;
        // Runs one step past the end so that the last piece is stored without a closing comma. "A,
        // B,,C" gives A, B and C; blank pieces are dropped. The case is kept, because
        // GetKernel32Export compares names exactly.
        for (size_t i = 0; i <= value.size(); ++i) {
            if (i == value.size() || value[i] == ',') {
                if (!Trim(piece).empty()) p.missingExports.insert(Trim(piece));
                piece.clear();
            } else {
                piece += value[i];
            }
        }
    } else
        return false;
    return true;
}

}  // namespace

std::string ProgramFolder() { return dw::ProgramFolder(); }

// Starts from the defaults, so a false result leaves a complete default profile and keys absent
// from the file keep their default values. A line that is not understood is logged and skipped and
// does not make the read fail.
bool ReadHostProfile(const std::string& iniPath, HostProfile* profile) {
    *profile = HostProfile();
    std::string text;
    if (dw::ReadRegularFile(iniPath, dw::kMaxSettingsFileBytes, &text) != dw::FileCheck::Regular) return false;
    std::istringstream in(text);
    std::string line, section;
    int lineNo = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so the number in the log matches the file.
        ++lineNo;
        line = Trim(line);
        // A comment must have the line to itself: text after a value belongs to the value, so
        // "buildnumber = 7601 ; note" is refused as a number.
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = Lower(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        size_t eq = line.find('=');
        // Other sections, and lines without an equals sign, are passed over without a log entry.
        if (section != "host" || eq == std::string::npos) continue;
        // Splits at the first equals sign, so a value may contain more of them.
        std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (!Apply(*profile, key, value))
            CLogWriter::Log("HostProfile: %s line %d: ignored %s", iniPath.c_str(), lineNo, key.c_str());
    }
    return true;
}

// Loads the file on first use, under the lock, so concurrent callers cause one read. The result is
// a copy, which the caller can use without the lock and which later changes do not affect.
HostProfile CurrentHostProfile() {
    ProfileState& s = P();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.loaded && !s.forced) {
        std::string file = s.file.empty() ? ProgramFolder() + "/../res/platform.ini" : s.file;
        if (!ReadHostProfile(file, &s.profile))
            CLogWriter::Log("HostProfile: %s not readable, using the default host", file.c_str());
        // Set even when the read failed, so the defaults stay in use and the file is not tried
        // again on every call.
        s.loaded = true;
    }
    return s.profile;
}

// The given profile wins over the file until ResetHostProfile is called.
void SetHostProfile(const HostProfile& profile) {
    ProfileState& s = P();
    std::lock_guard<std::mutex> guard(s.lock);
    s.profile = profile;
    s.forced = true;
}

// Drops a forced or loaded profile, and the next query reads the file again. The path set by
// SetHostProfileFile is kept.
void ResetHostProfile() {
    ProfileState& s = P();
    std::lock_guard<std::mutex> guard(s.lock);
    s.forced = false;
    s.loaded = false;
    s.profile = HostProfile();
}

// The new file is read at the next query and not here. A forced profile stays in effect, and the
// path then matters only after a reset.
void SetHostProfileFile(const std::string& iniPath) {
    ProfileState& s = P();
    std::lock_guard<std::mutex> guard(s.lock);
    s.file = iniPath;
    s.loaded = false;
    if (!s.forced) s.profile = HostProfile();
}

// Uses the same default as CurrentHostProfile; the two must agree, or the path reported would not
// be the one that is read.
std::string HostProfileFile() {
    ProfileState& s = P();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.file.empty() ? ProgramFolder() + "/../res/platform.ini" : s.file;
}

}  // namespace platform
