// Test fixture for the disk layer: a temporary disks folder, sparse image files, the disk
// table, and the peer tools (sfdisk, sgdisk, fdisk, blkid) run with argument lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

struct ToolResult {
    int status = -1;     // exit status, -1 when the tool could not run
    std::string output;  // stdout
    std::string errors;  // stderr
};

// Runs a program found on PATH (or /sbin, /usr/sbin) with arguments and optional standard input.
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input = {});
// True when the program can be found.
bool HaveTool(const std::string& name);

class DiskFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A sparse image of the given size in the disks folder; its absolute path.
    std::string MakeImage(const std::string& name, uint64_t bytes);
    // Writes disks.ini with one [DiskN] row per image (sector size per row).
    struct Row {
        Row(int n, std::string file, uint32_t size = 512, std::string more = {})
            : number(n), image(std::move(file)), sectorSize(size), extra(std::move(more)) {}
        int number;
        std::string image;
        uint32_t sectorSize;
        std::string extra;  // further "Key=Value" lines
    };
    void WriteTable(const std::vector<Row>& rows);
    // Writes a file with the given text.
    static void WriteText(const std::string& path, const std::string& text);
    static std::string ReadText(const std::string& path);
    // Reads an image's layout through our reader.
    static DWORD ReadLayout(const std::string& image, uint32_t sectorSize, platform::DiskLayout* layout);

    // Log lines written while the test ran.
    bool Logged(const std::string& fragment) const;

    std::string m_dir;  // temporary folder (the disks folder)
    std::vector<std::string> m_log;
};
