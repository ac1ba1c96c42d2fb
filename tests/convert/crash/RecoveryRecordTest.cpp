// The conversion's recovery record as the next start meets it, the run stopped at chosen points
// (made here step by step through the record's own calls, with the bytes the run would write): what
// the start offers follows how far the run got, a put-back leaves whatever changed after the stop
// as it is or refuses to undo it, a record damaged anywhere but at its torn end is not used, and
// old bytes kept from a read as before are saved once and put back.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ConversionRecovery.h"
#include "ImageFixture.h"
#include "StartOffer.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"
#include "support/VolumeTree.h"

using starttest::Offer;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// An MBR disk as Windows Setup makes it: "System Reserved" (NTFS, which a conversion to GPT formats
// FAT32 as its EFI system partition), then C: (NTFS, which the run keeps).
constexpr uint64_t kDiskBytes = 64 * kMiB, kSrOffset = 2048 * 512, kSrBytes = 8 * kMiB, kWinOffset = 18432 * 512,
                   kWinBytes = 40 * kMiB;
constexpr uint64_t kTotalSectors = kDiskBytes / 512;

uint32_t Get32(const std::vector<char>& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
}
void Put32(std::vector<char>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (8 * i));
}

// Where a record's head ends (its CRC32 follows): past the magic, disk number, sector size, total
// sectors and style converted to come the image path, the letters and the partitions.
size_t HeadEnd(const std::vector<char>& b) {
    size_t at = 28;
    at += 4 + Get32(b, at);
    at += 4 + 12 * size_t(Get32(b, at));
    return at + 4 + 24 * size_t(Get32(b, at));
}

// The record's head and first part sealed again with their CRC32s, as the run writes them.
void Reseal(std::vector<char>& b) {
    const size_t head = HeadEnd(b), body = head + 4 + 8, bodyBytes = Get32(b, head + 4 + 4);
    Put32(b, head, platform::GptCrc32(b.data(), head));
    Put32(b, body + bodyBytes, platform::GptCrc32(b.data() + body, bodyBytes));
}

}  // namespace

class RecoveryRecord : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        for (const char* tool : {"sfdisk", "sgdisk", "mkfs.fat", "mkntfs", "ntfsfix", "ntfscat", "dd"})
            ASSERT_TRUE(HaveTool(tool)) << tool;
        MakeDisk(kDiskBytes);
        ASSERT_TRUE(Run({"sfdisk", "-q", m_image}, nullptr,
                        "label: dos\nlabel-id: 0x12345678\nstart=2048, size=16384, type=7, bootable\n"
                        "start=18432, size=81920, type=7\n"));
        MakeFileSystem("ntfs", kSrOffset, kSrBytes);
        MakeFileSystem("ntfs", kWinOffset, kWinBytes);
        m_master = m_dir + "/master.img";
        ASSERT_TRUE(Run({"cp", "--sparse=always", m_image, m_master}));
        m_record = m_image + ".convert-undo";
        m_sector0 = ReadBytes(0, 512);
    }

    // The record a conversion to GPT saves before its first write: the GPT's areas at both ends,
    // the partitions as found, System Reserved to be formatted anew.
    void BeginRun() {
        m_journal.reset(new CConversionJournal);
        ASSERT_TRUE(m_journal->Attach(0));
        m_journal->Protect(0, 34);
        m_journal->Protect(kTotalSectors - 33, 33);
        m_journal->NotePartition(kSrOffset, kSrBytes);
        m_journal->NotePartition(kWinOffset, kWinBytes);
        m_journal->NoteReformatted(kSrOffset);
        m_journal->NoteTargetStyle(true);
        ASSERT_TRUE(m_journal->Save());
    }
    // The run stops where it is: its record stays as it is, nothing more is noted in it.
    void Stop() {
        m_journal.reset();
        platform::ReloadDiskTable();
    }

    // The new table the run writes: GPT with the partitions where they lie, laid out on a copy.
    std::string NewTable() {
        const std::string copy = m_dir + "/gpt.img";
        EXPECT_TRUE(Run({"cp", "--sparse=always", m_image, copy}));
        EXPECT_TRUE(Run({"sgdisk", "-g", "-t", "1:ef00", "-t", "2:0700", copy}));
        return copy;
    }
    void CopySectors(const std::string& from, uint64_t first, uint64_t count) {
        EXPECT_TRUE(
            Run({"dd", "if=" + from, "of=" + m_image, "bs=512", "skip=" + std::to_string(first),
                 "seek=" + std::to_string(first), "count=" + std::to_string(count), "conv=notrunc", "status=none"}));
    }

    static Offer OfferNow() { return starttest::OfferOf(FindInterruptedConversions()); }

    bool PutBack(std::string* why = nullptr) {
        const std::vector<InterruptedConversion> found = FindInterruptedConversions();
        if (found.size() != 1u) {
            if (why) *why = "no record offered";
            return false;
        }
        return RestoreInterruptedConversion(found[0], why);
    }

    bool Clean(uint64_t offset, uint64_t length, std::string* report) const {
        const std::string part = m_dir + "/check.img";
        ::unlink(part.c_str());
        return Run({"dd", "if=" + m_image, "of=" + part, "bs=1M", "iflag=skip_bytes,count_bytes", "conv=sparse",
                    "skip=" + std::to_string(offset), "count=" + std::to_string(length), "status=none"}) &&
               Run({"ntfsfix", "-n", part}, report) && report->find("BAD") == std::string::npos;
    }
    std::string NtfsFile(uint64_t offset, uint64_t length, const std::string& path) const {
        const std::string part = m_dir + "/read.img";
        ::unlink(part.c_str());
        std::string out;
        if (!Run({"dd", "if=" + m_image, "of=" + part, "bs=1M", "iflag=skip_bytes,count_bytes", "conv=sparse",
                  "skip=" + std::to_string(offset), "count=" + std::to_string(length), "status=none"}) ||
            !Run({"ntfscat", "-f", part, path}, &out))
            return "(absent)";
        return out;
    }
    // A file written into the NTFS at the range from elsewhere (as a Windows started from the image
    // writes its boot store's log).
    void WriteElsewhere(uint64_t offset, uint64_t length, const std::string& name, const std::string& text) {
        const std::string tree = m_dir + "/elsewhere";
        ASSERT_TRUE(Run({"rm", "-rf", tree}));
        ASSERT_TRUE(Run({"mkdir", "-p", tree + "/Boot"}));
        std::ofstream(tree + "/Boot/" + name) << text;
        std::string why;
        ASSERT_TRUE(dwtest::PushTree(tree, m_image, offset, length, &why)) << why;
    }

    std::unique_ptr<CConversionJournal> m_journal;
    std::string m_master, m_record;
    std::vector<uint8_t> m_sector0;
};

// Step by step as the run goes: nothing written, the format begun, the new table written in part
// (its protective MBR, which makes it current, comes last), the new table whole. Only a partition
// half formatted under the old table forces the put-back; once the new table is there the disk is
// converted and the start offers to keep it. Put back at the last step, the disk is the one the
// run began with, byte for byte.
TEST_F(RecoveryRecord, WhatTheStartOffersFollowsHowFarTheRunGot) {
    ASSERT_NO_FATAL_FAILURE(BeginRun());
    std::string gpt;
    struct Step {
        const char* what;
        std::function<void()> step;
        Offer offer;
    };
    const Step steps[] = {
        {"the record saved, nothing written", [] {}, Offer::kChoiceOldTable},
        {"the format of System Reserved begun",
         [&] {
             ASSERT_TRUE(m_journal->ProtectContent({{kSrOffset, kSrBytes}}));
             MakeFileSystem("fat", kSrOffset, kSrBytes);
         },
         Offer::kPutBackOnly},
        {"the new table written but for its protective MBR",
         [&] {
             gpt = NewTable();
             CopySectors(gpt, 1, 33);
             CopySectors(gpt, kTotalSectors - 33, 33);
         },
         Offer::kPutBackOnly},
        {"the new table written", [&] { CopySectors(gpt, 0, 1); }, Offer::kChoiceConverted},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_NO_FATAL_FAILURE(s.step());
        platform::ReloadDiskTable();
        EXPECT_EQ(OfferNow(), s.offer) << Name(OfferNow()) << " offered, " << Name(s.offer) << " expected";
    }
    Stop();
    std::string why;
    ASSERT_TRUE(PutBack(&why)) << why;
    EXPECT_TRUE(SameAsCopy(m_master));
    EXPECT_EQ(OfferNow(), Offer::kNothing);
}

// After the stop the disk is used elsewhere (its partitions changed in place) before the start
// puts the record back. A partition the run was to format and had not begun to keeps what it holds
// (only the table goes back); one the run changed files in is put back when every sector it saved
// holds what the run left there (or what a change under way at the stop may have), and is refused,
// the record kept and nothing written, when a sector holds anything else.
TEST_F(RecoveryRecord, APutBackNeverUndoesWhatChangedAfterTheStop) {
    // Inside C:, away from its first sector: what the run's file changes overwrite.
    const uint64_t changeAt = kWinOffset + 4 * kMiB, changeBytes = 16 * 1024;
    const auto runChangesC = [&](bool done) {
        m_journal->ObserveFileChanges(true);
        ASSERT_TRUE(m_journal->ProtectContent({{changeAt, changeBytes}}));
        WriteBytes(changeAt, std::vector<uint8_t>(done ? changeBytes : changeBytes / 2, 0xC5));
        if (done) m_journal->ObserveFileChanges(false);
    };
    struct Case {
        const char* what;
        std::function<void()> run;        // the run, up to its stop
        std::function<void()> elsewhere;  // what is done to the disk after it
        bool putBack;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"System Reserved written elsewhere before its format began",
         [&] {
             ASSERT_TRUE(m_journal->ProtectContent({{kSrOffset, kSrBytes}}));
         },
         [&] { WriteElsewhere(kSrOffset, kSrBytes, "BCD.LOG", "written by Windows after the stop"); }, true,
         [&] {
             EXPECT_EQ(NtfsFile(kSrOffset, kSrBytes, "/Boot/BCD.LOG"), "written by Windows after the stop");
             std::string report;
             EXPECT_TRUE(Clean(kSrOffset, kSrBytes, &report)) << report;
         }},
        {"C: changed by the run, as the run left it", [&] { runChangesC(true); }, [] {}, true,
         [&] { EXPECT_TRUE(SameAsCopy(m_master)); }},
        {"C: changed by the run, stopped in its change", [&] { runChangesC(false); }, [] {}, true,
         [&] { EXPECT_TRUE(SameAsCopy(m_master)); }},
        {"C: changed by the run, then elsewhere", [&] { runChangesC(true); },
         [&] { WriteBytes(changeAt + 4096, std::vector<uint8_t>(512, 0x3C)); }, false, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Run({"cp", "--sparse=always", m_master, m_image}));
        ASSERT_NO_FATAL_FAILURE(BeginRun());
        ASSERT_NO_FATAL_FAILURE(c.run());
        Stop();
        ASSERT_NO_FATAL_FAILURE(c.elsewhere());
        platform::ReloadDiskTable();
        ASSERT_EQ(OfferNow(), Offer::kChoiceOldTable);
        const std::string before = CopyImage();
        std::string why;
        EXPECT_EQ(PutBack(&why), c.putBack) << why;
        if (c.putBack) {
            EXPECT_EQ(::access(m_record.c_str(), F_OK), -1) << "the record goes";
            EXPECT_EQ(ReadBytes(0, 512), m_sector0);
            c.check();
        } else {
            EXPECT_NE(why.find("changed after the conversion stopped"), std::string::npos) << why;
            EXPECT_TRUE(SameAsCopy(before)) << "nothing written";
            EXPECT_EQ(::access(m_record.c_str(), F_OK), 0) << "the record stays";
            ::unlink(m_record.c_str());
        }
    }
}

// A record whose parts were appended as the run went: damaged in a part with another after it,
// cut short in its first part (written whole with the head), or followed by bytes no append
// writes, it is not used at all; cut short or failing its check in its last part only (where a
// kill mid-append leaves it), it is used up to there, as long as what that part holds is still on
// the disk (a kill stops the run before the writes the part protects). Cut inside a part whose
// sectors the run then wrote (as a copy that ran out of room leaves it), or saving a table already
// in the style its run converts to, it is refused in words. A record not used writes nothing.
TEST_F(RecoveryRecord, ARecordDamagedAnywhereButItsTornEndIsNotUsed) {
    ASSERT_NO_FATAL_FAILURE(BeginRun());
    const auto sizeOf = [&] {
        std::ifstream in(m_record, std::ios::binary | std::ios::ate);
        return uint64_t(in.tellg());
    };
    const uint64_t firstPartEnd = sizeOf();
    // Parts that hold bytes: each range begins with its file system's boot sector. The run writes
    // inside the first range (away from its boot sector) before it saves the second.
    ASSERT_TRUE(m_journal->ProtectContent({{kSrOffset, 64 * 1024}}));
    WriteBytes(kSrOffset + 32 * 1024, std::vector<uint8_t>(4096, 0xE5));
    ASSERT_TRUE(m_journal->ProtectContent({{kWinOffset, 64 * 1024}}));
    const uint64_t lastPartEnd = sizeOf();
    Stop();
    std::vector<char> whole(lastPartEnd);
    std::ifstream(m_record, std::ios::binary).read(whole.data(), std::streamsize(whole.size()));
    const std::string before = CopyImage();
    // The protective MBR of the GPT the run writes.
    const std::vector<uint8_t> protective = [&] {
        const std::string gpt = NewTable();
        std::vector<uint8_t> sector(512);
        std::ifstream(gpt, std::ios::binary).read(reinterpret_cast<char*>(sector.data()), 512);
        return sector;
    }();
    // The second part: its tag, length, run count and run head, then System Reserved's saved bytes.
    const uint64_t srSaved = firstPartEnd + 32;

    struct Case {
        const char* what;
        std::function<void(std::vector<char>&)> damage;
        bool used;
        const char* words;  // the refusal says this; null where the record does not read at all
    };
    const Case cases[] = {
        {"whole", [](std::vector<char>&) {}, true, nullptr},
        {"a byte of the middle part changed", [&](std::vector<char>& b) { b[firstPartEnd + 100] ^= 1; }, false,
         nullptr},
        {"the first part cut short", [&](std::vector<char>& b) { b.resize(firstPartEnd - 10); }, false, nullptr},
        {"bytes after the last part", [](std::vector<char>& b) { b.insert(b.end(), 64, '\x55'); }, false, nullptr},
        {"the last part cut short", [&](std::vector<char>& b) { b.resize(lastPartEnd - 10); }, true, nullptr},
        {"the last part's CRC32 changed", [&](std::vector<char>& b) { b[lastPartEnd - 2] ^= 1; }, true, nullptr},
        {"a saved byte of the last part changed", [&](std::vector<char>& b) { b[lastPartEnd - 20] ^= 1; }, false,
         "no longer hold what it saved"},
        {"cut inside the middle part past the sectors the run wrote",
         [&](std::vector<char>& b) { b.resize(srSaved + 40 * 1024); }, false, "no longer hold what it saved"},
        {"cut inside the middle part before the sectors the run wrote",
         [&](std::vector<char>& b) { b.resize(srSaved + 16 * 1024); }, true, nullptr},
        {"its saved table a GPT's, in a conversion to GPT",
         [&](std::vector<char>& b) {
             std::memcpy(&b[HeadEnd(b) + 4 + 8 + 4 + 20], protective.data(), protective.size());
             Reseal(b);
         },
         false, "already GPT"},
        {"its saved table an MBR's, in a conversion to MBR",
         [&](std::vector<char>& b) {
             Put32(b, 24, 1);
             Reseal(b);
         },
         false, "already MBR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bytes = whole;
        c.damage(bytes);
        std::ofstream(m_record, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
        std::string why;
        EXPECT_EQ(ConversionRecordStateOf(0, &why),
                  c.used ? ConversionRecordState::kWaiting : ConversionRecordState::kDamaged);
        EXPECT_EQ(OfferNow(), c.used ? Offer::kChoiceOldTable : Offer::kNothing);
        if (c.used) continue;
        if (c.words) EXPECT_NE(why.find(c.words), std::string::npos) << why;
        // Taken up all the same (as a start that found it before it was damaged would), it is
        // refused with nothing written and stays where it is.
        std::string refusal;
        EXPECT_FALSE(RestoreInterruptedConversion({0, m_record, m_image}, &refusal));
        if (c.words) EXPECT_NE(refusal.find(c.words), std::string::npos) << refusal;
        EXPECT_TRUE(SameAsCopy(before)) << "nothing written";
        EXPECT_EQ(::access(m_record.c_str(), F_OK), 0) << "the record stays";
    }
}

// A record cut between two of its parts (a copy of the disks folder that ran out of room there)
// is whole as far as it goes, but saves at most the start of System Reserved, which the run had
// cleared. Cut before the part that saves System Reserved's first sector, it cannot put back what
// the format began with: refused in words, nothing written, the record where it was. Cut after it,
// the put-back writes that much and the table, and then System Reserved does not read as NTFS:
// the words say so and the record is set aside beside the disk, whole; the start no longer offers
// it.
TEST_F(RecoveryRecord, ARecordThatCannotPutAPartitionBackWholeIsRefusedOrSetAside) {
    const auto sizeOf = [&] {
        std::ifstream in(m_record, std::ios::binary | std::ios::ate);
        return uint64_t(in.tellg());
    };
    for (const bool firstSectorSaved : {false, true}) {
        SCOPED_TRACE(firstSectorSaved ? "cut after System Reserved's first part" : "cut before it");
        ASSERT_TRUE(Run({"cp", "--sparse=always", m_master, m_image}));
        ASSERT_NO_FATAL_FAILURE(BeginRun());
        uint64_t cut = sizeOf();
        ASSERT_TRUE(m_journal->ProtectContent({{kSrOffset, 8192}}));
        if (firstSectorSaved) cut = sizeOf();
        ASSERT_TRUE(m_journal->ProtectContent({{kSrOffset, kSrBytes}}));
        WriteBytes(kSrOffset, std::vector<uint8_t>(kSrBytes, 0));
        Stop();
        ASSERT_EQ(::truncate(m_record.c_str(), off_t(cut)), 0);
        std::vector<char> kept(cut);
        std::ifstream(m_record, std::ios::binary).read(kept.data(), std::streamsize(kept.size()));
        platform::ReloadDiskTable();
        const std::string before = CopyImage();

        std::string why, aside;
        EXPECT_FALSE(RestoreInterruptedConversion({0, m_record, m_image}, &why, &aside));
        if (!firstSectorSaved) {
            EXPECT_NE(why.find("does not hold the first sector of the partition at 1 MiB"), std::string::npos) << why;
            EXPECT_EQ(OfferNow(), Offer::kNothing);
            EXPECT_EQ(ConversionRecordStateOf(0), ConversionRecordState::kDamaged);
            EXPECT_TRUE(SameAsCopy(before)) << "nothing written";
            EXPECT_EQ(aside, "");
            EXPECT_EQ(::access(m_record.c_str(), F_OK), 0) << "the record stays";
            ::unlink(m_record.c_str());
            continue;
        }
        EXPECT_NE(why.find("does not read"), std::string::npos) << why;
        EXPECT_NE(why.find("NTFS"), std::string::npos) << why;
        EXPECT_EQ(aside, m_record + ".set-aside");
        EXPECT_EQ(::access(m_record.c_str(), F_OK), -1) << "the record is no longer where the start looks";
        std::vector<char> setAside(cut);
        std::ifstream(aside, std::ios::binary).read(setAside.data(), std::streamsize(setAside.size()));
        EXPECT_TRUE(setAside == kept) << "set aside whole";
        EXPECT_EQ(OfferNow(), Offer::kNothing);
    }
}

// The copy back reads System Reserved as it was before the run and has the record keep what it
// reads where its writes are to go (KeepRead, whole sectors of a read that need not begin or end
// on one). The change that then writes there saves only what was not kept (the sectors at the
// read's ends), ReadAsBefore gives the old bytes once they are overwritten, and a put-back, with
// the run stopped after its write or before any, leaves the disk it began with.
TEST_F(RecoveryRecord, BytesKeptFromAReadAreSavedOnceAndPutBack) {
    const auto sizeOf = [&] {
        std::ifstream in(m_record, std::ios::binary | std::ios::ate);
        return uint64_t(in.tellg());
    };
    const uint64_t readAt = kSrOffset + 100, readBytes = kSrBytes - 200;
    for (const bool written : {true, false}) {
        SCOPED_TRACE(written ? "stopped after the write" : "stopped before any write");
        ASSERT_TRUE(Run({"cp", "--sparse=always", m_master, m_image}));
        ASSERT_NO_FATAL_FAILURE(BeginRun());
        m_journal->ObserveFileChanges(true);
        std::vector<uint8_t> old(readBytes);
        ASSERT_TRUE(m_journal->ReadAsBefore(readAt, old.data(), old.size()));
        ASSERT_EQ(old, ReadBytes(readAt, readBytes));
        const uint64_t before = sizeOf();
        ASSERT_TRUE(m_journal->KeepRead(readAt, old.data(), old.size()));
        const uint64_t kept = sizeOf();
        EXPECT_GT(kept, before) << "System Reserved's NTFS is kept";
        if (written) {
            ASSERT_TRUE(m_journal->ProtectContent({{kSrOffset, kSrBytes}}));
            EXPECT_LE(sizeOf() - kept, 2 * 512 + 200u) << "only the two sectors at the read's ends are saved again";
            WriteBytes(kSrOffset, std::vector<uint8_t>(kSrBytes, 0xE5));
            std::vector<uint8_t> again(readBytes);
            ASSERT_TRUE(m_journal->ReadAsBefore(readAt, again.data(), again.size()));
            EXPECT_TRUE(again == old) << "the old bytes are read from the record";
        }
        Stop();
        EXPECT_EQ(OfferNow(), written ? Offer::kPutBackOnly : Offer::kChoiceOldTable);
        std::string why;
        ASSERT_TRUE(PutBack(&why)) << why;
        EXPECT_TRUE(SameAsCopy(m_master));
    }
}
