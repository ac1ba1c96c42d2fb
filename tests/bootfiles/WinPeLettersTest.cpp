// The Windows PE drive-letter restoration: the installed Windows is found on a volume of the
// platform's volume table (its tree written into the volume's NTFS file system inside the
// image), its offline SYSTEM hive's MountedDevices decides the letters, and the volumes are
// remounted; the matching rules on a prefilled map.
#include <gtest/gtest.h>

#include <cstring>

#include <WinPeLettersCrc64.h>
#include <WinPeLettersRestorer.h>
#include <platform/DiskTable.h>
#include <platform/HiveFile.h>

#include "BootFixture.h"

using namespace bootfixture;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// The same number as the label-id in MakeVolumes. A MountedDevices value is matched to a partition
// by signature and offset, so the two have to change together.
constexpr uint32_t kSignature = 0x0A0B0C0D;
const char* const kGuids[] = {"cccccccc-0000-4000-8000-000000000001", "cccccccc-0000-4000-8000-000000000002",
                              "cccccccc-0000-4000-8000-000000000003"};

// The MountedDevices form of an MBR partition: the disk signature in 4 bytes, then the partition's
// byte offset in 8, both low byte first on a little-endian host. Signature 0x0A0B0C0D at 1 MiB
// gives 0D 0C 0B 0A 00 00 10 00 00 00 00 00.
std::vector<uint8_t> MbrForm(uint32_t signature, uint64_t offset) {
    std::vector<uint8_t> v(12);
    std::memcpy(v.data(), &signature, 4);
    std::memcpy(v.data() + 4, &offset, 8);
    return v;
}

// The code units as raw bytes without a terminating null, two bytes per unit.
std::vector<uint8_t> Utf16Bytes(const std::u16string& text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    return std::vector<uint8_t>(p, p + 2 * text.size());
}

// Asks the platform's volume table anew on each call, so it shows remounts made since the last
// one. A volume the table does not hold gives '?', which no expectation here accepts.
char LetterOf(const char* guid) {
    GUID g{};
    platform::GuidFromString(guid, &g);
    platform::VolumeRecord volume;
    return platform::FindVolumeByGuid(g, &volume) ? volume.letter : '?';
}

// Registry text for the SYSTEM hive. Names go in unescaped by this function, so callers pass them
// with the backslashes already doubled, as the text format wants them.
std::string SystemHive(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& values) {
    std::string reg = "[ROOT\\MountedDevices]\r\n";
    for (const auto& [name, data] : values) reg += "\"" + name + "\"=" + RegHex(data) + "\r\n";
    return reg;
}

// Doubles each backslash for the registry text: C:\WINDOWS is written as C:\\WINDOWS and reads
// back from the hive with one.
std::string Software(const std::string& systemRoot) {
    std::string escaped;
    for (char c : systemRoot) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "[ROOT\\Microsoft\\Windows NT\\CurrentVersion]\r\n\"SystemRoot\"=\"" + escaped + "\"\r\n";
}

}  // namespace

class WinPeLetters : public BootFixture {
protected:
    // Three MBR volumes: D: (holds the installed Windows, NTFS), C: and F:.
    void MakeVolumes() {
        // The sidecar names volumes by byte offset and the table gives sectors of 512 bytes, so
        // the two must agree: 2048 is 1048576 (1 MiB), 34816 is 17825792 (17 MiB) and 67584 is
        // 34603008 (33 MiB).
        const std::string image =
            MakeDisk(0, 64 * kMiB,
                     "label: dos\nlabel-id: 0x0A0B0C0D\nstart=2048, size=32768, type=7\nstart=34816, size=32768, "
                     "type=7\nstart=67584, size=16384, type=7\n",
                     std::string("[Volume@1048576]\nGuid={") + kGuids[0] + "}\nLetter=D\n[Volume@17825792]\nGuid={" +
                         kGuids[1] + "}\nLetter=C\n[Volume@34603008]\nGuid={" + kGuids[2] + "}\nLetter=F\n");
        // The range is the first partition's 32768 sectors. The other two get no file system here,
        // as the tests look at their letters and not their files.
        MakeFileSystem(image, "ntfs", 1 * kMiB, 16 * kMiB);
    }
};

// The wanted letters collide with the present ones: the first volume wants C: while the second
// still holds it and has to move to E:. The Q: value has the first volume's offset but a foreign
// signature, so a match by offset alone would show.
TEST_F(WinPeLetters, VolumesTakeTheLettersOfTheInstalledWindows) {
    MakeVolumes();
    // The installed Windows on the first volume calls it C: and the second volume E:.
    MakeWindowsTree(VolumeFolder(kGuids[0]), 10, 0, Software("C:\\WINDOWS"),
                    SystemHive({{"\\\\DosDevices\\\\C:", MbrForm(kSignature, 1 * kMiB)},
                                {"\\\\DosDevices\\\\E:", MbrForm(kSignature, 17 * kMiB)},
                                {"\\\\DosDevices\\\\Q:", MbrForm(0x77777777, 1 * kMiB)}}),
                    "WINDOWS");
    PushVolumes();
    CDriveLetterRestorer restorer;
    ASSERT_EQ(restorer.LoadFromInstalledWindows(), 0u);
    ASSERT_EQ(restorer.Volumes().size(), 3u);
    EXPECT_EQ(restorer.ApplyDriveLetters(), 0u);
    EXPECT_EQ(LetterOf(kGuids[0]), 'C');
    EXPECT_EQ(LetterOf(kGuids[1]), 'E');
    EXPECT_EQ(LetterOf(kGuids[2]), 'F') << "a volume the installed Windows does not name keeps its letter";
    // A second load on a filled map does nothing.
    EXPECT_EQ(restorer.LoadFromInstalledWindows(), 0u);
}

TEST_F(WinPeLetters, OnlyAWindowsThatNamesThisVolumeIsTaken) {
    MakeVolumes();
    const std::string volume = VolumeFolder(kGuids[0]);
    // This hive names the volume correctly, so in the first case below the length of the folder
    // name is the one thing that rules the Windows out.
    const auto system = SystemHive({{"\\\\DosDevices\\\\C:", MbrForm(kSignature, 1 * kMiB)},
                                    {"\\\\DosDevices\\\\G:", MbrForm(kSignature, 17 * kMiB)}});
    // A folder name of 13 characters is never examined.
    MakeWindowsTree(volume, 10, 0, Software("C:\\WINDOWS_OLD_X"), system, "WINDOWS_OLD_X");
    PushVolumes();
    {
        CDriveLetterRestorer restorer;
        EXPECT_EQ(restorer.LoadFromInstalledWindows(), kRestoreBadArgument);
        // Applying after a failed load must leave the letters as MakeVolumes set them, D and C.
        restorer.ApplyDriveLetters();
        EXPECT_EQ(LetterOf(kGuids[0]), 'D');
        EXPECT_EQ(LetterOf(kGuids[1]), 'C');
    }
    // A Windows whose system drive is another partition of the disk is not this volume's.
    MakeWindowsTree(volume, 10, 0, Software("C:\\WIN10"),
                    SystemHive({{"\\\\DosDevices\\\\C:", MbrForm(kSignature, 17 * kMiB)}}), "WIN10");
    PushVolumes();
    {
        CDriveLetterRestorer restorer;
        EXPECT_EQ(restorer.LoadFromInstalledWindows(), kRestoreBadArgument);
    }
    // A short folder other than WINDOWS is found when it names this volume.
    MakeWindowsTree(volume, 10, 0, Software("C:\\WIN10"), system, "WIN10");
    PushVolumes();
    // A new restorer for each case, since a load on a map that is already filled does nothing.
    CDriveLetterRestorer restorer;
    ASSERT_EQ(restorer.LoadFromInstalledWindows(), 0u);
    restorer.ApplyDriveLetters();
    EXPECT_EQ(LetterOf(kGuids[0]), 'C');
    EXPECT_EQ(LetterOf(kGuids[1]), 'G');
}

// No disk is made here: the map is filled by hand, so the matching rules are tested apart from the
// search for an installed Windows.
TEST_F(WinPeLetters, MountedDevicesValuesMarkTheirVolumes) {
    const std::u16string unit1 = u"\\??\\USB#Disk&Ven_X#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    const std::u16string unit2 = u"\\??\\USB#Disk&Ven_X#0002#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    const std::u16string unit3 = u"\\??\\USB#Disk&Ven_X#0003#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    std::vector<uint8_t> dmio = {'D', 'M', 'I', 'O', ':', 'I', 'D', ':'};
    const auto partition = GuidBytes("dddddddd-0000-4000-8000-000000000001");
    dmio.insert(dmio.end(), partition.begin(), partition.end());

    CDriveLetterRestorer restorer;
    // Files a record under the key the restorer derives from a raw value, as a volume found on the
    // machine would be. The returned key finds that record again after the load.
    auto add = [&](const std::vector<uint8_t>& data, uint32_t keep) {
        VolumeKey key;
        EXPECT_TRUE(restorer.KeyFromMountedDeviceValue(data.data(), data.size(), &key));
        VolumeRecord record;
        record.keepWithoutLetter = keep;
        restorer.Volumes()[key] = record;
        return key;
    };
    const VolumeKey first = add(Utf16Bytes(unit1), 0);
    const VolumeKey second = add(Utf16Bytes(unit2), 0);
    const VolumeKey mbr = add(MbrForm(kSignature, 1 * kMiB), 0);
    // Kept without a letter: the hive below names this partition under a "#{...}" name, which
    // marks the record as matched but gives no mount point.
    const VolumeKey gpt = add(dmio, 1);
    EXPECT_EQ(first.first, 0u);
    EXPECT_EQ(second.first, 1u) << "same device model: next index";
    // Both units share the second half of the key, so the index in the first half is what keeps
    // them as two entries of the map.
    EXPECT_EQ(first.second, second.second);
    // The checksum covers the 16 GUID bytes and leaves out the "DMIO:ID:" prefix.
    EXPECT_EQ(gpt.second, ComputeCrc64(partition.data(), 16));

    const std::string hive = m_dir + "/SYSTEM";
    // Unit 3 is not in the map, so H: must fall to another unit of its model, and unit 2 must
    // still get G:. The lower-case e: has to come out as E:, and COM1, with the same data, must
    // not displace it.
    MakeHive(hive, SystemHive({{"\\\\DosDevices\\\\H:", Utf16Bytes(unit3)},
                               {"\\\\DosDevices\\\\G:", Utf16Bytes(unit2)},
                               {"\\\\DosDevices\\\\e:", MbrForm(kSignature, 1 * kMiB)},
                               {"#{aaaa-bbbb}", dmio},
                               {"\\\\DosDevices\\\\COM1", MbrForm(kSignature, 1 * kMiB)}}));
    ASSERT_EQ(restorer.LoadMountedDevices(platform::Utf8ToUtf16(hive)), 0u);
    auto& map = restorer.Volumes();
    EXPECT_EQ(map[second].wantedMountPoint, u"G:\\") << "the exact device path wins";
    EXPECT_EQ(map[first].wantedMountPoint, u"H:\\") << "another unit of the model: first unmatched volume";
    EXPECT_EQ(map[mbr].wantedMountPoint, u"E:\\") << "only \\DosDevices\\X: names give letters";
    EXPECT_EQ(map[gpt].matched, 1u);
    EXPECT_EQ(map[gpt].wantedMountPoint, u"");

    // An empty path and a file that is not there are told apart by their codes.
    EXPECT_EQ(restorer.LoadMountedDevices(u""), kRestoreBadArgument);
    EXPECT_EQ(restorer.LoadMountedDevices(platform::Utf8ToUtf16(m_dir + "/missing")), kRestoreReadFailed);
}
