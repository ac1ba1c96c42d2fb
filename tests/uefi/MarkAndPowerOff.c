// The EFI program the UEFI start test puts where a converted system disk's boot manager goes:
// it writes one mark line to the console (the serial port under the emulator's firmware) and
// powers the machine off, so that the test learns the firmware started the disk's boot files.
#include <efi.h>

// The mark the test looks for; nothing else the firmware prints contains it.
#define MARK L"DISKWRIGHT-UEFI-START-OK\r\n"

// Called by gnu-efi's start code, which passes the firmware's arguments on in this ABI.
EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE* system) {
    (void)image;
    system->ConOut->OutputString(system->ConOut, (CHAR16*)MARK);
    system->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
    // A firmware that returns from a shutdown leaves the test's bounded wait to end the machine.
    for (;;) __asm__ volatile("hlt");
}
