// partition_table_seeds <folder>: well-formed seed images for the partition-table fuzzer.
#include <cstdio>
#include <string>
#include <vector>

#include "LogWriter.h"
#include "platform/PartitionTableIO.h"

using namespace platform;

namespace {

// The mode byte goes first because the fuzzer takes data[0] as its mode and the rest as input: bit
// 0 selects 4096-byte sectors, bit 1 a drive-layout record instead of a disk image.
void Save(const std::string& path, uint8_t mode, const std::vector<uint8_t>& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputc(mode, f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

PartitionRecord Part(uint64_t start, uint64_t count, uint8_t type, bool logical = false) {
    PartitionRecord p;
    p.startLba = start;
    p.sectorCount = count;
    p.mbrType = type;
    p.logical = logical;
    p.typeGuid = PARTITION_BASIC_DATA_GUID;
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    CLogWriter::SetLogFile("/dev/null");
    std::string folder = argv[1];
    {
        MemorySectorDevice d(std::vector<uint8_t>(128 * 512), 512);
        DiskLayout l;
        l.style = PARTITION_STYLE_MBR;
        l.signature = 0x1234;
        // The type 5 container covers sectors 20 to 119 of 128. The logical partitions, 22 to 41
        // and 50 to 69, leave free sectors before them for their boot records.
        l.partitions = {Part(2, 10, 7), Part(20, 100, 5), Part(22, 20, 7, true), Part(50, 20, 0x0B, true)};
        WriteDiskLayout(d, l);
        Save(folder + "/mbr-logical", 0, d.Bytes());
    }
    for (uint32_t sector : {512u, 4096u}) {
        // Both disks are 64 KiB; 128 GPT entries fill 32 sectors of 512 bytes but only 4 of 4096,
        // so 16 sectors suffice.
        uint64_t sectors = sector == 512 ? 128 : 16;
        MemorySectorDevice d(std::vector<uint8_t>(sectors * sector), sector);
        DiskLayout l;
        l.style = PARTITION_STYLE_GPT;
        uint64_t first = 0, last = 0;
        GptUsableRange(sectors, sector, 128, &first, &last);
        // last is inclusive: with first 34 and last 94, the partitions are 34 to 35 and 36 to 94.
        l.partitions = {Part(first, 2, 0), Part(first + 2, last - first - 1, 0)};
        WriteDiskLayout(d, l);
        Save(folder + "/gpt-" + std::to_string(sector), sector == 4096 ? 1 : 0, d.Bytes());
        std::vector<uint8_t> record = ToDriveLayoutEx(l);
        Save(folder + "/record-" + std::to_string(sector), sector == 4096 ? 3 : 2, record);
    }
    return 0;
}
