// The MBR boot program, run on an emulated x86 in real mode with a small BIOS: it must load
// the active partition's boot record with the extended read and start it at 0000:7C00 with
// DL = boot drive and DS:SI = the active entry, and print its messages otherwise.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <string>
#include <vector>

#include "CommonMbrGptConvertBootImages.h"

namespace {

constexpr uint64_t kSector = 512;
constexpr uint32_t kLoaded = 0x7C00;
constexpr uint32_t kMarker = 0x0500;

struct Machine {
    std::vector<uint8_t> disk;
    std::string screen;
    bool extensions = true;
    int bootstrapCalls = 0;  // INT 18h
    int reads = 0;
};

uint16_t Reg16(uc_engine* uc, int reg)
{
    uint16_t v = 0;
    uc_reg_read(uc, reg, &v);
    return v;
}

void SetCarry(uc_engine* uc, bool carry)
{
    uint32_t flags = 0;
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &flags);
    flags = carry ? (flags | 1u) : (flags & ~1u);
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
}

// The firmware services the program uses.
void Interrupt(uc_engine* uc, uint32_t number, void* user)
{
    auto* m = static_cast<Machine*>(user);
    const uint16_t ax = Reg16(uc, UC_X86_REG_AX);
    const uint8_t ah = ax >> 8;
    if (number == 0x10 && ah == 0x0E) {
        m->screen.push_back(static_cast<char>(ax & 0xFF));
    } else if (number == 0x13 && ah == 0x41) {
        if (m->extensions && Reg16(uc, UC_X86_REG_BX) == 0x55AA) {
            uint16_t bx = 0xAA55, cx = 1;
            uc_reg_write(uc, UC_X86_REG_BX, &bx);
            uc_reg_write(uc, UC_X86_REG_CX, &cx);
            SetCarry(uc, false);
        } else {
            SetCarry(uc, true);
        }
    } else if (number == 0x13 && ah == 0x42) {
        const uint32_t dap = uint32_t(Reg16(uc, UC_X86_REG_DS)) * 16 + Reg16(uc, UC_X86_REG_SI);
        uint8_t packet[16];
        uc_mem_read(uc, dap, packet, sizeof packet);
        const uint16_t count = packet[2] | packet[3] << 8;
        const uint32_t target = (uint32_t(packet[6] | packet[7] << 8) << 4) + (packet[4] | packet[5] << 8);
        uint64_t lba = 0;
        std::memcpy(&lba, packet + 8, 8);
        ++m->reads;
        if ((lba + count) * kSector > m->disk.size()) {
            SetCarry(uc, true);
            return;
        }
        uc_mem_write(uc, target, m->disk.data() + lba * kSector, count * kSector);
        // The emulator keeps translated code of the old contents; a real machine has none.
        uc_ctl_remove_cache(uc, target, target + count * kSector);
        SetCarry(uc, false);
    } else if (number == 0x13 && ah == 0x00) {
        SetCarry(uc, false);
    } else if (number == 0x18) {
        ++m->bootstrapCalls;
        uc_emu_stop(uc);
    }
}

struct Entry {
    uint8_t boot;
    uint8_t type;
    uint32_t lba;
};

// Runs the program from sector 0 of a disk whose MBR has the given entries; the partition at
// LBA 2048 holds a boot record that stores a marker, DL and SI, then halts.
Machine Boot(const std::vector<Entry>& entries, bool bootSignature = true, bool extensions = true)
{
    Machine m;
    m.extensions = extensions;
    m.disk.assign(4096 * kSector, 0);
    std::memcpy(m.disk.data(), kMbrBootProgram, kMbrBootCodeBytes);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = m.disk.data() + 446 + 16 * i;
        e[0] = entries[i].boot;
        e[4] = entries[i].type;
        std::memcpy(e + 8, &entries[i].lba, 4);
        const uint32_t count = 1000;
        std::memcpy(e + 12, &count, 4);
    }
    m.disk[510] = 0x55;
    m.disk[511] = 0xAA;
    // mov word [0x500], 0xBEEF ; mov [0x502], dl ; mov [0x504], si ; hlt
    const uint8_t record[] = {0xC7, 0x06, 0x00, 0x05, 0xEF, 0xBE, 0x88, 0x16, 0x02, 0x05, 0x89, 0x36, 0x04, 0x05, 0xF4};
    uint8_t* boot = m.disk.data() + 2048 * kSector;
    std::memcpy(boot, record, sizeof record);
    if (bootSignature) {
        boot[510] = 0x55;
        boot[511] = 0xAA;
    }

    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK)
        return m;
    uc_mem_map(uc, 0, 1024 * 1024, UC_PROT_ALL);
    uc_mem_write(uc, kLoaded, m.disk.data(), kSector);
    uint16_t dx = 0x0080, zero = 0;
    uc_reg_write(uc, UC_X86_REG_DX, &dx);
    uc_reg_write(uc, UC_X86_REG_CS, &zero);
    uc_reg_write(uc, UC_X86_REG_DS, &zero);
    uc_hook hook;
    uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(Interrupt), &m, 1, 0);
    uc_emu_start(uc, kLoaded, 0, 0, 200000);
    uint8_t marker[6] = {};
    uc_mem_read(uc, kMarker, marker, sizeof marker);
    if (marker[0] == 0xEF && marker[1] == 0xBE)
        m.screen += "[started dl=" + std::to_string(marker[2]) + " si=" + std::to_string(marker[4] | marker[5] << 8) + "]";
    uc_close(uc);
    return m;
}

}  // namespace

TEST(MbrBootProgram, FitsInFrontOfTheTable)
{
    ASSERT_EQ(kMbrBootProgramSize, 448u);
    for (size_t i = kMbrBootCodeBytes; i < kMbrBootProgramSize; ++i)
        EXPECT_EQ(kMbrBootProgram[i], 0) << i;
}

TEST(MbrBootProgram, StartsTheActivePartitionsBootRecord)
{
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool bootSignature;
        bool extensions;
        std::string screen;
    };
    const std::string started2 = "[started dl=128 si=" + std::to_string(0x600 + 446 + 16 * 2) + "]";
    const Case cases[] = {
        {"third entry active", {{0, 0x07, 100}, {0, 0x83, 1200}, {0x80, 0x07, 2048}}, true, true, started2},
        {"two active entries", {{0x80, 0x07, 100}, {0x80, 0x07, 2048}}, true, true, "Invalid partition table"},
        {"a broken boot indicator", {{0x12, 0x07, 2048}}, true, true, "Invalid partition table"},
        {"no boot signature", {{0x80, 0x07, 2048}}, false, true, "Missing operating system"},
        {"no extended read", {{0x80, 0x07, 2048}}, true, false, "Error loading operating system"},
        {"a partition past the disk", {{0x80, 0x07, 900000}}, true, true, "Error loading operating system"},
    };
    for (const Case& c : cases) {
        const Machine m = Boot(c.entries, c.bootSignature, c.extensions);
        EXPECT_EQ(m.screen, c.screen) << c.name;
    }
    const Machine none = Boot({{0, 0x07, 2048}});
    EXPECT_EQ(none.bootstrapCalls, 1);
    EXPECT_TRUE(none.screen.empty());
}
