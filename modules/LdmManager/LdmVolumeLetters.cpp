/*
 * Settles the letters in two passes over the scan's volumes, which share one set of letters
 * already taken, seeded from the volume table. The first pass settles the unreadable volumes and
 * those with a sidecar entry; the second gives the others their hint if it is still free. The
 * first pass must run to its end before any hint is used, or an earlier volume's hint could take a
 * letter that a later volume's sidecar names.
 */
#include "LdmVolumeLetters.h"

#include <cctype>
#include <map>
#include <set>
#include <string>

namespace ldm {

namespace {
// The sidecar's letter for the volume (0 for "-", none): true when a member's section names one.
bool SidecarLetter(const ReadVolume& volume, const std::vector<platform::DiskRecord>& disks,
                   std::map<int, platform::IniFile>* sidecars, char* letter) {
    // The first member in extent order whose section has a Letter key decides, even when that key
    // means no letter; later members are then not asked.
    for (const ReadExtent& e : volume.extents) {
        if (e.diskNumber < 0) continue;
        auto found = sidecars->find(e.diskNumber);
        if (found == sidecars->end()) {
            platform::IniFile sidecar;
            for (const platform::DiskRecord& d : disks)
                if (d.number == e.diskNumber && !d.sidecarPath.empty()) sidecar.Load(d.sidecarPath);
            // Kept even when nothing was loaded, so each disk's sidecar is looked up once however
            // many volumes lie on it.
            found = sidecars->emplace(e.diskNumber, sidecar).first;
        }
        // The section is named by the member's offset in decimal: an extent at 1048576 is looked
        // up as "Volume@1048576".
        const std::string section = "Volume@" + std::to_string(e.offset);
        if (!found->second.HasKey(section, "Letter")) continue;
        const std::string value = found->second.Value(section, "Letter");
        // Only the first character counts: "e:" gives E, while "-" or an empty value gives 0. The
        // cast is needed because isalpha is undefined for negative char values.
        const bool named = !value.empty() && std::isalpha(static_cast<unsigned char>(value[0]));
        *letter = named ? char(std::toupper(static_cast<unsigned char>(value[0]))) : 0;
        return true;
    }
    return false;
}
}  // namespace

void GiveVolumeLetters(LdmScan* scan, const std::vector<platform::DiskRecord>& disks,
                       const std::vector<platform::VolumeRecord>& volumes) {
    std::set<char> taken;
    for (const platform::VolumeRecord& v : volumes)
        if (v.letter) taken.insert(v.letter);
    std::map<int, platform::IniFile> sidecars;
    std::vector<bool> set(scan->volumes.size(), false);
    // A volume too few of whose members are present is not mounted: it has no letter.
    for (size_t i = 0; i < scan->volumes.size(); ++i) {
        ReadVolume& v = scan->volumes[i];
        char letter = 0;
        if (!v.readable) {
            v.letter = 0;
            set[i] = true;
            continue;
        }
        if (!SidecarLetter(v, disks, &sidecars, &letter)) continue;
        set[i] = true;
        // A sidecar letter that is already taken leaves the volume without one; since set[i] is
        // true, the second pass does not fall back to the hint.
        v.letter = letter && !taken.count(letter) ? letter : 0;
        if (v.letter) taken.insert(v.letter);
    }
    for (size_t i = 0; i < scan->volumes.size(); ++i) {
        if (set[i]) continue;
        ReadVolume& v = scan->volumes[i];
        v.letter = v.hint && !taken.count(v.hint) ? v.hint : 0;
        if (v.letter) taken.insert(v.letter);
    }
}

}  // namespace ldm
