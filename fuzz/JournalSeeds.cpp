// journal_seeds <folder>: seeds for the journal fuzzer, written by the real writers: an undo
// journal with records of every kind, a move journal with a saved segment, a write record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CMoveJournal.h"
#include "ConversionRecovery.h"
#include "CUndoJournal.h"
#include "LogWriter.h"
#include "UndoJournalFormat.h"
#include "platform/DiskTable.h"
#include "platform/WriteRecord.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
        std::fclose(f);
    }
    return bytes;
}

void Save(const std::string& path, uint8_t mode, const std::vector<uint8_t>& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputc(mode, f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// One undo record of the old bytes at offset, stored as given (plain) or deflated.
void Record(std::vector<uint8_t>& out, uint32_t magic, uint64_t offset, const std::vector<uint8_t>& old) {
    std::vector<uint8_t> stored;
    if (magic == DW_UNDO_RECORD_MAGIC) stored = old;
    if (magic == DW_UNDO_DEFLATE_MAGIC) {
        uLongf size = compressBound(old.size());
        stored.resize(size);
        compress(stored.data(), &size, old.data(), old.size());
        stored.resize(size);
    }
    uint8_t fields[12];
    for (int i = 0; i < 8; ++i) fields[i] = uint8_t(offset >> (8 * i));
    for (int i = 0; i < 4; ++i) fields[8 + i] = uint8_t(old.size() >> (8 * i));
    uint32_t crc = crc32(0, fields, 8);
    crc = crc32(crc, fields + 8, 4);
    crc = crc32(crc, old.data(), old.size());
    Put32(out, magic);
    Put32(out, uint32_t(old.size()));
    Put64(out, offset);
    Put32(out, crc);
    Put32(out, magic == DW_UNDO_RECORD_MAGIC || magic == DW_UNDO_ZERO_MAGIC ? 0 : uint32_t(stored.size()));
    out.insert(out.end(), stored.begin(), stored.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    CLogWriter::SetLogFile("/dev/null");
    const std::string out = argv[1];
    char folder[] = "/tmp/dw-journal-seeds-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string disks = folder;
    if (FILE* f = std::fopen((disks + "/disks.ini").c_str(), "w")) {
        std::fputs("[Disk0]\nImage=disk0.img\nSectorSize=512\n", f);
        std::fclose(f);
    }
    const std::string image = disks + "/disk0.img";
    const int fd = ::open(image.c_str(), O_CREAT | O_RDWR, 0644);
    if (fd < 0 || ::ftruncate(fd, 1 << 20) != 0) return 1;
    platform::SetDisksFolder(disks);

    // An undo journal with a record of each kind.
    panelhost::moveresize::CUndoJournal undo;
    if (!undo.Create(image + ".resize-undo", fd, 0, 1 << 20)) return 1;
    std::vector<uint8_t> journal = ReadAll(image + ".resize-undo");
    const std::vector<uint8_t> block(4096, 0x5A), zeros(4096, 0);
    Record(journal, DW_UNDO_RECORD_MAGIC, 8192, block);
    Record(journal, DW_UNDO_ZERO_MAGIC, 16384, zeros);
    Record(journal, DW_UNDO_DEFLATE_MAGIC, 32768, block);
    Save(out + "/undo", 0, journal);

    // A move journal in its move phase with a saved segment.
    panelhost::moveresize::CMoveJournal::Plan plan;
    plan.request.diskNumber = 0;
    plan.request.oldStart = 256;
    plan.request.oldCount = 256;
    plan.request.newStart = 512;
    plan.request.newCount = 256;
    plan.diskBytes = 1 << 20;
    plan.move = {256 * 512, 512 * 512, 256 * 512, 64 * 512, true};
    panelhost::moveresize::CMoveJournal move;
    if (!move.Create(image + ".move-journal", fd, plan, panelhost::moveresize::CMoveJournal::kMove) ||
        !move.SaveSegment(0, block.data(), block.size()) ||
        !move.SetPosition(panelhost::moveresize::CMoveJournal::kMove, 1, 0x1234))
        return 1;
    Save(out + "/move", 1, ReadAll(image + ".move-journal"));

    // A write record of two ranges, one of them zeros.
    if (::pwrite(fd, block.data(), block.size(), 4096) != ssize_t(block.size())) return 1;
    platform::CWriteRecord record;
    platform::WriteRecordInfo info;
    info.operation = "Format";
    if (!record.Begin(0, info) || !record.Protect(4096, 4096, block.data()) || !record.Protect(65536, 4096)) return 1;
    Save(out + "/write", 2, ReadAll(image + ".write-undo"));
    record.Finish();

    // A conversion's recovery record: the table's sectors, then a part of saved content, some of
    // it zeros.
    CConversionJournal conversion;
    conversion.NotePartition(4096, 65536);
    conversion.NoteReformatted(4096);
    if (!conversion.Attach(0)) return 1;
    conversion.Protect(0, 34);
    if (!conversion.Save() || !conversion.ProtectContent({{4096, 8192}, {131072, 65536}})) return 1;
    Save(out + "/convert", 3, ReadAll(conversion.RecordPath()));
    conversion.Finish();
    // One whose run changed files twice in a partition it keeps: the sectors of each change, and
    // what the first left in them.
    CConversionJournal kept;
    kept.NotePartition(262144, 262144);
    if (!kept.Attach(0)) return 1;
    kept.Protect(0, 34);
    if (!kept.Save() || !kept.ProtectContent({{266240, 4096}}) || !kept.ProtectContent({{266240, 8192}})) return 1;
    Save(out + "/convert-kept", 3, ReadAll(kept.RecordPath()));
    kept.Finish();
    ::close(fd);
    std::remove((image + ".resize-undo").c_str());
    std::remove((image + ".move-journal").c_str());
    std::remove(image.c_str());
    std::remove((disks + "/disks.ini").c_str());
    ::rmdir(folder);
    return 0;
}
