// The minimal-hive writer and the hive layer, checked with the hivex tools.
#include "TestSupport.h"

#include "platform/HiveFile.h"
#include "platform/WinRegistry.h"

#include <csignal>
#include <dirent.h>
#include <sys/resource.h>

using namespace platform;
using namespace regtest;

namespace {

// Checks the hive layer from both sides: HiveFile creates, changes and commits hives, and the
// hivex command-line tools, an independent reader, confirm what reached the disk. Changes go
// through an open HiveFile and are written to the file by Commit. The remaining tests feed damaged
// files to Open and make a commit fail halfway, expecting an error code, the old bytes and no
// temporary file.
class HiveFileTest : public PlatformTest {};

// Lists the names in a folder without the two dot entries, in whatever order readdir gives them. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST_F(HiveFileTest, NewHiveOpensInHivexshAndTakesKeys) {
    const std::string path = m_temp.File("new.hiv");
    ASSERT_EQ(ERROR_SUCCESS, HiveFile::CreateEmpty(path, "ROOT"));

    std::string out;
    // hivexsh opens a hive read-only unless given -w, and its changes reach the file with the
    // final commit command.
    ASSERT_EQ(0, RunTool({"hivexsh", "-w", path}, &out, "add Alpha\ncd Alpha\nsetval 1\nName\nstring:Value\ncommit\n"));
    ASSERT_EQ(0, RunTool({"hivexget", path, "Alpha", "Name"}, &out));
    EXPECT_EQ("Value\n", out);

    // A second creation over the file is refused unless asked for.
    EXPECT_EQ(ERROR_FILE_EXISTS, HiveFile::CreateEmpty(path, "ROOT"));
    ASSERT_EQ(ERROR_SUCCESS, HiveFile::CreateEmpty(path, "ROOT", true));
    // Overwriting starts again from an empty root, so the key added above is gone.
    EXPECT_NE(0, RunTool({"hivexget", path, "Alpha", "Name"}, &out));
}

TEST_F(HiveFileTest, KeysAndValuesMatchWithoutCaseAndSurviveCommit) {
    const std::string path = m_temp.File("h.hiv");
    ASSERT_EQ(ERROR_SUCCESS, HiveFile::CreateEmpty(path, "ROOT"));
    DWORD err = 0;
    auto hive = HiveFile::Open(path, true, &err);
    ASSERT_TRUE(hive) << err;

    bool created = false;
    // One call makes the missing parents as well: Objects, {GUID} and Elements.
    ASSERT_EQ(ERROR_SUCCESS, hive->CreateKey("Objects\\{GUID}\\Elements", &created));
    EXPECT_TRUE(created);
    ASSERT_EQ(ERROR_SUCCESS, hive->CreateKey("OBJECTS\\{guid}", &created));
    EXPECT_FALSE(created);
    const uint32_t dword = 0x12345678;
    ASSERT_EQ(ERROR_SUCCESS, hive->SetValue("objects\\{Guid}\\elements", "Element", REG_DWORD, &dword, 4));
    // Same value, different case: the data is replaced and the spelling of the first write stays.
    ASSERT_EQ(ERROR_SUCCESS, hive->SetValue("Objects\\{GUID}\\Elements", "ELEMENT", REG_DWORD, &dword, 4));

    std::vector<HiveValue> values;
    ASSERT_EQ(ERROR_SUCCESS, hive->ListValues("Objects\\{GUID}\\Elements", &values));
    ASSERT_EQ(1u, values.size());  // replaced, not doubled
    EXPECT_EQ("Element", values[0].name);

    EXPECT_EQ(ERROR_ACCESS_DENIED, hive->DeleteKey("Objects\\{GUID}", false));  // has a subkey
    // A key name may have up to 255 characters, so 256 is the shortest that must be refused.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, hive->CreateKey(std::string(256, 'k')));
    ASSERT_EQ(ERROR_SUCCESS, hive->Commit());
    EXPECT_FALSE(hive->IsDirty());

    std::string out;
    ASSERT_EQ(0, RunTool({"hivexget", path, "Objects\\{GUID}\\Elements", "Element"}, &out));
    // hivexget prints a REG_DWORD in decimal: 0x12345678 is 305419896.
    EXPECT_EQ("305419896\n", out);
    for (const std::string& name : FolderEntries(m_temp.Path()))
        EXPECT_EQ(std::string::npos, name.find(".tmp-")) << "temporary file left behind: " << name;
}

TEST_F(HiveFileTest, DamagedHivesAreRefusedWithALogLine) {
    LogCapture log;
    const std::string good = m_temp.File("good.hiv");
    ASSERT_EQ(ERROR_SUCCESS, HiveFile::CreateEmpty(good));
    std::vector<uint8_t> bytes = ReadBytes(good);

    struct Case {
        const char* what;
        std::string content;
    };
    // 4096 bytes is just the header block of a hive, so the truncated case has a valid header and
    // no key data behind it.
    std::vector<Case> cases = {
        {"text file", "not a hive at all"},
        {"truncated", std::string(bytes.begin(), bytes.begin() + 4096)},
        {"bad checksum",
         [&] {
             std::string s(bytes.begin(), bytes.end());
             // Offset 0x1FC holds the checksum of the header; flipping bits there leaves the rest
             // of the file intact.
             s[0x1FC] ^= 0x55;
             return s;
         }()},
    };
    for (const Case& c : cases) {
        const std::string path = m_temp.File("bad.hiv");
        WriteText(path, c.content);
        DWORD err = 0;
        EXPECT_EQ(nullptr, HiveFile::Open(path, true, &err)) << c.what;
        EXPECT_EQ(ERROR_BADDB, err) << c.what;
    }
    EXPECT_TRUE(log.Contains("cannot open hive"));
    DWORD err = 0;
    EXPECT_EQ(nullptr, HiveFile::Open(m_temp.File("missing.hiv"), false, &err));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, err);
}

TEST_F(HiveFileTest, FailedCommitLeavesTheOldHiveUntouched) {
    const std::string path = m_temp.File("keep.hiv");
    ASSERT_EQ(ERROR_SUCCESS, HiveFile::CreateEmpty(path));
    DWORD err = 0;
    auto hive = HiveFile::Open(path, true, &err);
    ASSERT_TRUE(hive);
    ASSERT_EQ(ERROR_SUCCESS, hive->CreateKey("Kept"));
    ASSERT_EQ(ERROR_SUCCESS, hive->Commit());
    const std::vector<uint8_t> before = ReadBytes(path);

    // 200000 bytes cannot fit under the 4096-byte limit set below, so the commit has to fail while
    // writing.
    std::vector<uint8_t> big(200000, 0xAB);
    ASSERT_EQ(ERROR_SUCCESS, hive->SetValue("Kept", "Big", REG_BINARY, big.data(), big.size()));

    // The file system refuses to grow any file past 4 KiB while the commit runs.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Crossing the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that Commit can report.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Lowering the soft limit alone lets the process raise it again afterwards; a lowered hard
    // limit could not be undone without privileges.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and checked after the limit is lifted, because the limit applies to every
    // file this process writes, test output included.
    DWORD commit = hive->Commit();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_NE(ERROR_SUCCESS, commit);
    EXPECT_EQ(before, ReadBytes(path));
    for (const std::string& name : FolderEntries(m_temp.Path()))
        EXPECT_EQ(std::string::npos, name.find(".tmp-")) << name;
    std::string out;
    EXPECT_EQ(0, RunTool({"hivexsh", path}, &out, "cd Kept\nlsval\n"));
}

}  // namespace
