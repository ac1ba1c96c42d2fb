// The converter's volume steps that no run takes, on an image with three volumes: the volume
// lock, the release through the device model, the two letter restorations, the version
// question, and the object-manager names of a partition with the DOS devices made from them
// (a path through one reaches the files of the volume's file system inside the image).
#include <atomic>
#include <fstream>
#include <map>

#include "CVolumeLock.h"
#include "CommonMbrGptConvert.h"
#include "ImageFixture.h"
#include "NtNamespace.h"
#include "SystemFileBase.h"
#include "platform/DiskTable.h"
#include "platform/WinFile.h"
#include "platform/WinHost.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

std::atomic<int> g_reports{0};
uint32_t CountReport(tagOC_PARAM*, void*) {
    ++g_reports;
    return 0;
}

}  // namespace

class VolumeSteps : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        ASSERT_TRUE(HaveTool("sfdisk"));
        MakeDisk(64 * kMiB);
        ASSERT_TRUE(Run({"sfdisk", "-q", m_image}, nullptr,
                        "label: dos\nstart=2048, size=8192, type=83\nstart=10240, size=8192, type=83\n"
                        "start=18432, size=8192, type=17\n"));
        WriteSidecar("[Volume@1048576]\nLetter=E\n[Volume@5242880]\nLetter=F\n[Volume@9437184]\nLetter=G\n");
        m_disk = LoadDisk0();
        ASSERT_NE(m_disk, nullptr);
        ASSERT_EQ(m_converter.Attach(m_disk), 1);
        for (const uint64_t start : {2048, 10240, 18432}) {
            ConvertPartitionRecord r;
            r.start = static_cast<int64_t>(start * 512);
            r.length = 8192 * 512;
            m_records.push_back(r);
        }
    }

    std::map<uint64_t, char> Letters() const {
        platform::ReloadDiskTable();
        std::map<uint64_t, char> letters;
        for (const platform::VolumeRecord& v : platform::ListVolumes())
            if (v.diskNumber == 0) letters[v.offset / 512] = v.letter;
        return letters;
    }

    IManagerItem* Partition(int64_t startSector) {
        IManagerItem* found = nullptr;
        IIterator* it = InterfaceCast<IPartitionManager>(m_disk)->GetPartitions();
        it->AddRef();
        while (IObject* object = it->Next()) {
            auto* entry = InterfaceCast<IPartitionEntry>(object);
            if (entry && entry->GetStartSector() == startSector) found = InterfaceCast<IManagerItem>(object);
        }
        it->Release();
        return found;
    }

    IManagerItem* m_disk = nullptr;
    CMbrGptConverter m_converter;
    ConvertRecordList m_records;
};

TEST_F(VolumeSteps, AVolumeLockExcludesOthersUntilItIsGivenBack) {
    IManagerItem* partition = Partition(2048);
    ASSERT_NE(partition, nullptr);
    CVolumeLock first(partition), second(partition);
    ASSERT_TRUE(first.Lock(&CountReport, nullptr));
    EXPECT_FALSE(second.Lock(nullptr, nullptr));
    EXPECT_TRUE(first.Dismount());
    EXPECT_TRUE(first.Unlock(nullptr, nullptr));
    EXPECT_FALSE(first.Dismount());
    EXPECT_TRUE(second.Lock(nullptr, nullptr));
    second.Close();
    EXPECT_TRUE(first.Lock(nullptr, nullptr));
}

TEST_F(VolumeSteps, ReleasingThroughTheModelTakesEveryLetter) {
    // One volume is held locked elsewhere: it cannot be dismounted but still loses its letter.
    CVolumeLock held(Partition(10240));
    ASSERT_TRUE(held.Lock(nullptr, nullptr));
    ASSERT_EQ(m_converter.SetProgressCallback(&CountReport, nullptr), 1);
    EXPECT_EQ(m_converter.DismountPartitionVolumes(m_disk), 1);
    EXPECT_EQ(Letters(), (std::map<uint64_t, char>{{2048, 0}, {10240, 0}, {18432, 0}}));
}

TEST_F(VolumeSteps, LettersComeBackThroughMountPointsOrTheModel) {
    m_records[0].driveLetter = 'X';
    m_records[1].driveLetter = 0;
    m_records[2].driveLetter = 'Z';
    // Through the mount points every volume gets its record's letter, or none.
    EXPECT_EQ(m_converter.RestoreDriveLettersByMountPoint(m_records), 1);
    EXPECT_EQ(Letters(), (std::map<uint64_t, char>{{2048, 'X'}, {10240, 0}, {18432, 'Z'}}));

    // Through the model, hidden partitions (type 0x17) keep what they have.
    m_records[1].driveLetter = 'Q';
    m_records[2].driveLetter = 'R';
    m_disk = LoadDisk0();
    EXPECT_EQ(m_converter.ReassignRecordedLetters(m_disk, m_records), 1);
    EXPECT_EQ(Letters(), (std::map<uint64_t, char>{{2048, 'X'}, {10240, 'Q'}, {18432, 'Z'}}));
}

TEST_F(VolumeSteps, PreVistaIsAVersionBelowSix) {
    struct Case {
        DWORD major, minor;
        bool fails;
        bool preVista;
    };
    for (const Case c :
         {Case{5, 1, false, true}, Case{6, 0, false, false}, Case{10, 0, false, false}, Case{5, 1, true, false}}) {
        platform::HostProfile profile;
        profile.majorVersion = c.major;
        profile.minorVersion = c.minor;
        profile.versionQueryFails = c.fails;
        platform::SetHostProfile(profile);
        EXPECT_EQ(CMbrGptConverter::IsPreVistaWindows(), c.preVista) << c.major << "." << c.minor << " " << c.fails;
    }
    platform::ResetHostProfile();
}

TEST_F(VolumeSteps, APartitionsDeviceAndTheDosDevicesMadeFromIt) {
    // F: holds a FAT file system with one file, put there by mtools from outside.
    ASSERT_TRUE(HaveTool("mcopy"));
    MakeFileSystem("fat", 10240 * 512, 8192 * 512);
    const std::string marker = m_dir + "/marker.txt";
    std::ofstream(marker) << "here";
    ASSERT_TRUE(Run({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", m_image + "@@" + std::to_string(10240 * 512), marker,
                     "::/marker.txt"}));
    platform::ReloadDiskTable();

    sysfiles::WString device;
    ASSERT_TRUE(PartitionDevicePath(Partition(10240), &device));
    EXPECT_EQ(device.rfind(u"\\Device\\HarddiskVolume", 0), 0u);
    sysfiles::WString viaLetter;
    ASSERT_TRUE(QuerySymbolicLink(u"\\??\\F:", &viaLetter));
    EXPECT_EQ(viaLetter, device);
    EXPECT_FALSE(PartitionDevicePath(nullptr, &device));

    // A DOS device made from the volume's path names the same device, and a path through it
    // reaches the volume's files; removed, the name is gone.
    platform::VolumeRecord volume;
    ASSERT_TRUE(platform::FindVolumeByLetter('F', &volume));
    const sysfiles::WString volumePath(volume.name.begin(), volume.name.end());
    ASSERT_TRUE(MapDosDevice(volumePath, u"bootvoltemppart"));
    sysfiles::WString target;
    ASSERT_TRUE(QuerySymbolicLink(u"\\??\\BOOTVOLTEMPPART", &target));
    EXPECT_EQ(target, device);
    const std::u16string file = NtDeviceToPath(target) + u"\\marker.txt";
    EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((NtDeviceToPath(target) + u"\\absent.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(RemoveDosDevice(u"bootvoltemppart"));
    EXPECT_FALSE(QuerySymbolicLink(u"\\??\\bootvoltemppart", &target));
    EXPECT_FALSE(RemoveDosDevice(u"bootvoltemppart"));
}
