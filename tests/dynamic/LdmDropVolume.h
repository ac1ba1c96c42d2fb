// Test preparation on the Windows-made group: a volume dropped from the group's database
// through the database writer, which frees the runs its members used.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "LdmDatabase.h"
#include "platform/DiskTable.h"

namespace ldmfixtures {

// Drops volume `name` from the group as the database writer would: its records' slots blank on
// every disk of the table, the database's counts lowered, its sequence moved on.
inline void DropVolume(const std::vector<platform::DiskRecord>& disks, const std::string& name) {
    std::vector<ldm::LdmMetadata> metadata;
    for (const platform::DiskRecord& d : disks) {
        const int fd = platform::OpenDiskImage(d, false);
        ASSERT_GE(fd, 0);
        ldm::LdmMetadata m;
        std::string why;
        ASSERT_TRUE(ldm::ReadLdmMetadata(fd, 512, &m, &why)) << why;
        ::close(fd);
        metadata.push_back(std::move(m));
    }
    const ldm::LdmMetadata& m = metadata.front();
    std::vector<uint8_t> database(m.Vmdb(), m.Vmdb() + m.UsedBytes());
    uint32_t volumes = 0, components = 0, partitions = 0;
    const auto blank = [&](const ldm::VblkRecord& r) {
        for (uint32_t s : r.entries)
            std::memset(database.data() + m.firstSlotOffset + s * m.slotBytes + 8, 0, m.slotBytes - 8);
    };
    for (const ldm::VblkRecord& v : m.records) {
        if (v.type != 1 || v.name != name) continue;
        blank(v), ++volumes;
        for (const ldm::VblkRecord& c : m.records) {
            if (c.type != 2 || c.parent != v.id) continue;
            blank(c), ++components;
            for (const ldm::VblkRecord& p : m.records)
                if (p.type == 3 && p.parent == c.id) blank(p), ++partitions;
        }
    }
    ASSERT_EQ(volumes, 1u);
    const auto lower = [&](size_t at, uint32_t by) {
        uint8_t* p = database.data() + at;
        const uint32_t v = (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]) - by;
        p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
    };
    for (size_t at : {0x85u, 0xA1u}) lower(at, volumes), lower(at + 4, components), lower(at + 8, partitions);
    for (size_t at : {0x75u, 0x7Du}) database[at + 7] += 1;
    for (size_t i = 0; i < disks.size(); ++i) {
        const int fd = platform::OpenDiskImage(disks[i], true);
        std::string why;
        EXPECT_TRUE(ldm::WriteDatabase(fd, metadata[i], database, nullptr, &why)) << why;
        ::close(fd);
    }
}

}  // namespace ldmfixtures
