// A BIOS machine in real mode for boot-code tests, on the unicorn emulator: the disk is held in
// memory, and the firmware services boot code uses are answered (INT 10h teletype output to the
// screen text, INT 13h extension check, extended read and reset for the one drive number the
// disk answers to, INT 18h as "no bootable disk"). RunFirstSector loads one sector of the disk
// to 0000:7C00 and runs it, as the BIOS does with sector 0 and the MBR program with a
// partition's boot record.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bootmachine {

constexpr uint32_t kLoadAddress = 0x7C00;

struct Machine {
    std::vector<uint8_t> disk;
    uint32_t sectorSize = 512;
    uint8_t drive = 0x80;  // the BIOS drive number the disk answers to
    std::string screen;
    bool extensions = true;
    int bootstrapCalls = 0;  // INT 18h
    int reads = 0;
};

// Loads the sector at `first` of the machine's disk to 0000:7C00 and runs it with DL = the
// machine's drive for at most the given number of instructions. The stopped emulator is the
// caller's to read and close; null when it could not be opened.
uc_engine* RunFirstSector(Machine& machine, uint64_t instructions, uint64_t first = 0);

}  // namespace bootmachine
