; NTFS boot record (16 sectors of 512 bytes, or 2 of 4096). Only the jump (bytes 0-2) and
; the code from byte 80 on are written onto a volume; the volume's own BIOS parameter
; block (bytes 3-79) stays, and bytes 28-31 receive the partition's first sector.
;
; Stage 1 (first sector) reads the whole record again from the sector that bytes 28-31
; name, with the BIOS extended read, and enters stage 2. Stage 2 looks for the Windows boot
; manager; this build's stage 2 holds no NTFS reader and reports the boot manager missing.
bits 16
org 0x7C00

LOAD            equ 0x7C00
RECORD_BYTES    equ 8192

    jmp short stage1
    nop
    times 0x0B - ($ - $$) db 0
bpb_bytes_per_sector:   dw 512          ; placeholders: the volume's own values are kept
    times 0x1C - ($ - $$) db 0
bpb_hidden_sectors:     dd 0
    times 0x54 - ($ - $$) db 0

stage1:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, LOAD
    mov ds, ax
    mov es, ax
    sti
    cld
    mov [boot_drive], dl

    mov ah, 0x41
    mov bx, 0x55AA
    int 0x13
    jc read_error
    cmp bx, 0xAA55
    jne read_error

    ; Sectors to read: 8192 / bytes per sector.
    mov ax, RECORD_BYTES
    xor dx, dx
    mov cx, [bpb_bytes_per_sector]
    test cx, cx
    jz read_error
    div cx
    mov [dap_count], ax
    mov eax, [bpb_hidden_sectors]
    mov [dap_lba], eax
    mov si, dap
    mov ah, 0x42
    mov dl, [boot_drive]
    int 0x13
    jc read_error
    cmp word [stage2_magic], 0x4B56
    jne read_error
    jmp stage2

read_error:
    mov si, msg_read
    call print
    jmp restart

print:
    lodsb
    test al, al
    jz .done
    mov ah, 0x0E
    mov bx, 0x0007
    int 0x10
    jmp print
.done:
    ret

restart:
    mov si, msg_restart
    call print
.halt:
    hlt
    jmp .halt

dap:
    db 0x10, 0
dap_count:
    dw 16
    dw LOAD, 0
dap_lba:
    dd 0, 0

boot_drive:     db 0x80
msg_read:       db 13, 10, "A disk read error occurred", 0
msg_restart:    db 13, 10, "Press Ctrl+Alt+Del to restart", 13, 10, 0

    times 510 - ($ - $$) db 0
    dw 0xAA55

; ---- stage 2 (sectors after the first) ----
stage2_magic:   dw 0x4B56
stage2:
    mov si, msg_missing
    call print
    jmp restart

msg_missing:    db 13, 10, "BOOTMGR is missing", 0
msg_compressed: db 13, 10, "BOOTMGR is compressed", 0

    times RECORD_BYTES - ($ - $$) db 0
