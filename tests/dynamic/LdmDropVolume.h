// Test preparation on a Windows-made group: a volume dropped from the group's database through
// the database writer, which frees the runs its members used.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "LdmDatabase.h"
#include "LdmDatabaseEdit.h"
#include "LdmDatabaseRules.h"
#include "platform/DiskTable.h"

namespace ldmfixtures {

// Drops volume `name` from the group as the database writer would: its records go from the
// database of every disk of the table, the sequence moves on, carried by what the volume's disks
// keep (ldm::CarryChangeSequence).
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
    ldm::DatabaseEdit edit(m);
    std::set<uint32_t> touched;
    int volumes = 0;
    for (const ldm::VblkRecord& v : m.records) {
        if (v.type != 1 || v.name != name) continue;
        edit.Remove(v), ++volumes;
        for (const ldm::VblkRecord& c : m.records) {
            if (c.type != 2 || c.parent != v.id) continue;
            edit.Remove(c);
            for (const ldm::VblkRecord& p : m.records)
                if (p.type == 3 && p.parent == c.id) edit.Remove(p), touched.insert(p.diskId);
        }
    }
    ASSERT_EQ(volumes, 1);
    ldm::CarryChangeSequence(edit, touched, m.CommittedSequence() + 1);
    std::vector<uint8_t> database;
    std::string why;
    ASSERT_TRUE(edit.Build(&database, &why)) << why;
    for (size_t i = 0; i < disks.size(); ++i) {
        const int fd = platform::OpenDiskImage(disks[i], true);
        EXPECT_TRUE(ldm::WriteDatabase(fd, metadata[i], database, nullptr, &why)) << why;
        ::close(fd);
    }
}

}  // namespace ldmfixtures
