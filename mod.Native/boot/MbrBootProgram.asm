; Master boot record program (the first 440 bytes of sector 0; the disk signature and the
; partition table follow it). Moves itself from 0000:7C00 to 0000:0600, finds the one
; active entry of the partition table, reads that partition's first sector to 0000:7C00
; with the BIOS extended read (INT 13h, AH=42h) and starts it with DL = boot drive and
; DS:SI = the active entry, as a partition boot record expects.
bits 16
org 0x0600

RELOC       equ 0x0600
LOAD        equ 0x7C00
TABLE       equ RELOC + 446

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, LOAD
    mov ds, ax
    mov es, ax
    sti
    cld
    mov si, LOAD
    mov di, RELOC
    mov cx, 256
    rep movsw
    jmp 0:relocated

relocated:
    mov [boot_drive], dl

    ; Exactly one entry may be active (0x80); every other boot indicator must be 0.
    mov si, TABLE
    mov cx, 4
    xor bp, bp
.scan:
    mov al, [si]
    cmp al, 0x80
    je .active
    test al, al
    jnz invalid_table
    jmp .next
.active:
    test bp, bp
    jnz invalid_table
    mov bp, si
.next:
    add si, 16
    loop .scan
    test bp, bp
    jnz .load
    int 0x18                    ; no active partition: let the firmware try the next device
    jmp halt

.load:
    ; The extended read must be offered by the firmware.
    mov ah, 0x41
    mov bx, 0x55AA
    mov dl, [boot_drive]
    int 0x13
    jc load_error
    cmp bx, 0xAA55
    jne load_error
    test cl, 1
    jz load_error

    mov eax, [bp + 8]           ; the partition's first sector
    mov [dap_lba], eax
    mov di, 5                   ; attempts
.read:
    mov si, dap
    mov ah, 0x42
    mov dl, [boot_drive]
    int 0x13
    jnc .loaded
    xor ah, ah                  ; reset the drive and try again
    mov dl, [boot_drive]
    int 0x13
    dec di
    jnz .read
    jmp load_error

.loaded:
    cmp word [LOAD + 510], 0xAA55
    jne missing_os
    mov si, bp
    mov dl, [boot_drive]
    jmp 0:LOAD

invalid_table:
    mov si, msg_invalid
    jmp fail
load_error:
    mov si, msg_load
    jmp fail
missing_os:
    mov si, msg_missing
fail:
    lodsb
    test al, al
    jz halt
    mov ah, 0x0E
    mov bx, 0x0007
    int 0x10
    jmp fail
halt:
    hlt
    jmp halt

dap:
    db 0x10, 0
    dw 1                        ; one sector
    dw LOAD, 0                  ; to 0000:7C00
dap_lba:
    dd 0, 0

boot_drive:     db 0x80
msg_invalid:    db "Invalid partition table", 0
msg_load:       db "Error loading operating system", 0
msg_missing:    db "Missing operating system", 0

%if ($ - $$) > 440
%error "MBR program longer than 440 bytes"
%endif
    times 448 - ($ - $$) db 0
