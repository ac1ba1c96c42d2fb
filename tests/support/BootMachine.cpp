/*
 * Runs a boot sector on an emulated 16-bit x86 processor and plays the BIOS for it. RunFirstSector
 * loads the sector and starts the engine; interrupts raised by the code arrive in Interrupt, which
 * takes the request from the registers, serves it from the Machine's disk image and notes screen
 * output and calls in the same Machine. Failures are reported to the boot code through the carry
 * flag.
 */
#include "BootMachine.h"

#include <cstring>

namespace bootmachine {

namespace {

uint16_t Reg16(uc_engine* uc, int reg) {
    uint16_t v = 0;
    uc_reg_read(uc, reg, &v);
    return v;
}

void SetCarry(uc_engine* uc, bool carry) {
    uint32_t flags = 0;
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &flags);
    flags = carry ? (flags | 1u) : (flags & ~1u);
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
}

// The firmware services boot code uses.
void Interrupt(uc_engine* uc, uint32_t number, void* user) {
    auto* m = static_cast<Machine*>(user);
    const uint16_t ax = Reg16(uc, UC_X86_REG_AX);
    const uint8_t ah = ax >> 8;
    if (number == 0x13 && (ah == 0x41 || ah == 0x42) && (Reg16(uc, UC_X86_REG_DX) & 0xFF) != m->drive) {
        SetCarry(uc, true);  // no such drive
        return;
    }
    if (number == 0x10 && ah == 0x0E) {
        m->screen.push_back(static_cast<char>(ax & 0xFF));
    } else if (number == 0x13 && ah == 0x41) {
        // The extensions check answers with the signature's bytes swapped, and bit 0 of CX
        // announces packet reads.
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
        // A real-mode address: segment 0x07E0 with offset 0 gives 0x7E00.
        const uint32_t target = (uint32_t(packet[6] | packet[7] << 8) << 4) + (packet[4] | packet[5] << 8);
        uint64_t lba = 0;
        std::memcpy(&lba, packet + 8, 8);
        // Counted before the range check, so refused reads count too.
        ++m->reads;
        const uint64_t size = m->sectorSize;
        if ((lba + count) * size > m->disk.size() || target + count * size > 0xA0000) {
            SetCarry(uc, true);
            return;
        }
        uc_mem_write(uc, target, m->disk.data() + lba * size, count * size);
        // The emulator keeps translated code of the old contents; a real machine has none.
        uc_ctl_remove_cache(uc, target, target + count * size);
        SetCarry(uc, false);
    } else if (number == 0x13 && ah == 0x00) {
        SetCarry(uc, false);
    } else if (number == 0x18) {
        ++m->bootstrapCalls;
        uc_emu_stop(uc);
    }
}

}  // namespace

// The engine is returned open for inspection, and the caller must close it; null means it could
// not be opened. The hook keeps the address of m, so m must outlive any further run.
uc_engine* RunFirstSector(Machine& m, uint64_t instructions, uint64_t first) {
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK) return nullptr;
    uc_mem_map(uc, 0, 1024 * 1024, UC_PROT_ALL);
    uc_mem_write(uc, kLoadAddress, m.disk.data() + first * m.sectorSize, 512);
    // A BIOS hands the boot drive over in DL.
    uint16_t dx = m.drive, zero = 0;
    uc_reg_write(uc, UC_X86_REG_DX, &dx);
    uc_reg_write(uc, UC_X86_REG_CS, &zero);
    uc_reg_write(uc, UC_X86_REG_DS, &zero);
    uc_hook hook;
    uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(Interrupt), &m, 1, 0);
    uc_emu_start(uc, kLoadAddress, 0, 0, instructions);
    return uc;
}

}  // namespace bootmachine
