; NTFS boot record (16 sectors of 512 bytes, or 2 of 4096). Only the jump (bytes 0-2) and
; the code from byte 80 on are written onto a volume; the volume's own BIOS parameter
; block (bytes 3-79) stays, and bytes 28-31 receive the partition's first sector.
;
; Stage 1 (first sector) reads the whole record again from the sector that bytes 28-31
; name, with the BIOS extended read, and enters stage 2. Stage 2 reads the volume's master
; file table, looks "BOOTMGR" up in the root directory's index (its root and, through the
; index allocation, its B-tree nodes), loads the file's data to 2000:0000 and starts it with
; DL = boot drive. Volumes up to 2^32 clusters; the boot manager must fit below A000:0000.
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
    push dx
    int 0x13
    pop dx
    jc read_error
    ; The read replaced this sector with the record's own bytes, boot_drive included: the
    ; drive the BIOS started us from goes back in.
    mov [boot_drive], dl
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
REC_BUF         equ 0xA000          ; a file record
IDX_BUF         equ 0xB000          ; an index block
MFT0_BUF        equ 0xC000          ; the master file table's own record
LOAD_SEG        equ 0x2000

stage2_magic:   dw 0x4B56
stage2:
    movzx eax, word [LOAD + 0x0B]
    mov [bps], eax
    movzx ecx, byte [LOAD + 0x0D]
    mov [spc], ecx
    mul ecx
    mov [cluster_bytes], eax
    movsx ecx, byte [LOAD + 0x40]
    call size_from_code
    mov [rec_bytes], eax
    movsx ecx, byte [LOAD + 0x44]
    call size_from_code
    mov [idx_bytes], eax
    mov eax, [LOAD + 0x30]
    mov [mft_lcn], eax

    ; The master file table's record 0 gives the table's own run list.
    xor eax, eax
    call load_record
    mov si, REC_BUF
    mov di, MFT0_BUF
    mov cx, [rec_bytes]
    rep movsb
    mov si, MFT0_BUF
    mov eax, 0x80
    call find_attr
    jc missing
    mov di, si
    add di, [si + 0x20]
    mov [mft_runlist], di
    mov byte [mft_ready], 1

    call find_bootmgr
    jc missing
    call load_record
    mov si, REC_BUF
    mov eax, 0x80
    call find_attr
    jc missing
    cmp byte [si + 8], 0
    je .resident
    test word [si + 0x0C], 0x00FF       ; compressed
    jnz compressed
    mov eax, [si + 0x30]
    add eax, [cluster_bytes]
    dec eax
    xor edx, edx
    div dword [cluster_bytes]
    mov [ld_clusters], eax
    mov di, si
    add di, [si + 0x20]
    mov [ld_runlist], di
    mov dword [ld_vcn], 0
    mov word [ld_seg], LOAD_SEG
.load:
    mov eax, [ld_vcn]
    cmp eax, [ld_clusters]
    jae .start
    mov si, [ld_runlist]
    call vcn_to_lcn
    jc missing
    mul dword [spc]
    mov cx, [spc]
    mov es, [ld_seg]
    xor bx, bx
    call read_sectors
    xor bx, bx
    mov es, bx
    mov eax, [cluster_bytes]
    shr eax, 4
    add [ld_seg], ax
    inc dword [ld_vcn]
    jmp .load
.resident:
    mov cx, [si + 0x10]
    add si, [si + 0x14]
    mov ax, LOAD_SEG
    mov es, ax
    xor di, di
    rep movsb
    xor ax, ax
    mov es, ax
.start:
    mov dl, [boot_drive]
    jmp LOAD_SEG:0x0000

missing:
    mov si, msg_missing
    call print
    jmp restart
compressed:
    mov si, msg_compressed
    call print
    jmp restart

; ECX: a size code of the parameter block: clusters when positive, 2^-ECX bytes otherwise.
size_from_code:
    test ecx, ecx
    jg .clusters
    neg ecx
    mov eax, 1
    shl eax, cl
    ret
.clusters:
    mov eax, [cluster_bytes]
    mul ecx
    ret

; Reads CX sectors from sector EAX of the volume to ES:BX.
read_sectors:
    pushad
    add eax, [LOAD + 0x1C]
    mov [d2_lba], eax
    mov [d2_count], cx
    mov [d2_off], bx
    mov [d2_seg], es
    mov si, d2
    mov ah, 0x42
    mov dl, [boot_drive]
    int 0x13
    jc read_error
    popad
    ret

; CL bytes at DS:SI as a little-endian number in EAX (signed when CH is 1); SI moves on.
read_num:
    push bx
    push dx
    xor eax, eax
    movzx bx, cl
    test cl, cl
    jz .done
    test ch, ch
    jz .loop
    test byte [si + bx - 1], 0x80
    jz .loop
    dec eax
.loop:
    dec bx
    shl eax, 8
    mov al, [si + bx]
    test bx, bx
    jnz .loop
.done:
    movzx dx, cl
    add si, dx
    pop dx
    pop bx
    ret

; The cluster that holds cluster EAX of a stream whose run list starts at SI; CF when none.
vcn_to_lcn:
    push ebx
    push ecx
    push edx
    push esi
    push edi
    mov edi, eax
    xor eax, eax
    mov [vl_vcn], eax
    mov [vl_lcn], eax
.run:
    mov al, [si]
    inc si
    test al, al
    jz .fail
    mov [vl_hdr], al
    mov cl, al
    and cl, 0x0F
    xor ch, ch
    call read_num
    mov [vl_len], eax
    mov cl, [vl_hdr]
    shr cl, 4
    mov ch, 1
    call read_num
    test cl, cl
    jz .sparse
    add [vl_lcn], eax
    mov eax, edi
    sub eax, [vl_vcn]
    cmp eax, [vl_len]
    jb .hit
.advance:
    mov eax, [vl_len]
    add [vl_vcn], eax
    jmp .run
.sparse:
    mov eax, edi
    sub eax, [vl_vcn]
    cmp eax, [vl_len]
    jb .fail
    jmp .advance
.hit:
    add eax, [vl_lcn]
    clc
    jmp .out
.fail:
    stc
.out:
    pop edi
    pop esi
    pop edx
    pop ecx
    pop ebx
    ret

; The volume sector of sector EAX of the stream whose run list starts at SI; CF when none.
map_sector:
    push ecx
    push edx
    xor edx, edx
    div dword [spc]
    mov ecx, edx
    call vcn_to_lcn
    jc .out
    mul dword [spc]
    add eax, ecx
    clc
.out:
    pop edx
    pop ecx
    ret

; Undoes the update sequence of the record or index block at SI (512-byte strides).
fixup:
    pushad
    mov bx, si
    add bx, [si + 4]
    mov cx, [si + 6]
    mov ax, [bx]
    dec cx
    jz .done
    mov di, si
    add di, 510
.loop:
    add bx, 2
    cmp [di], ax
    jne read_error
    mov dx, [bx]
    mov [di], dx
    add di, 512
    loop .loop
.done:
    popad
    ret

; File record EAX to REC_BUF.
load_record:
    mul dword [rec_bytes]
    xor edx, edx
    div dword [bps]
    mov [lr_sector], eax
    mov eax, [rec_bytes]
    xor edx, edx
    div dword [bps]
    test eax, eax
    jnz .count
    inc eax
.count:
    mov [lr_count], eax
    mov bx, REC_BUF
.loop:
    mov eax, [lr_sector]
    cmp byte [mft_ready], 0
    jne .mapped
    mov edx, eax
    mov eax, [mft_lcn]
    push edx
    mul dword [spc]
    pop edx
    add eax, edx
    jmp .read
.mapped:
    mov si, [mft_runlist]
    call map_sector
    jc read_error
.read:
    mov cx, 1
    call read_sectors
    add bx, [bps]
    inc dword [lr_sector]
    dec dword [lr_count]
    jnz .loop
    mov si, REC_BUF
    call fixup
    ret

; The first attribute of type EAX of the record at SI, in SI; CF when it has none.
find_attr:
    push bx
    mov bx, si
    add bx, [si + 0x14]
.loop:
    cmp dword [bx], 0xFFFFFFFF
    je .no
    cmp [bx], eax
    je .yes
    cmp word [bx + 4], 0
    je .no
    add bx, [bx + 4]
    jmp .loop
.yes:
    mov si, bx
    pop bx
    clc
    ret
.no:
    pop bx
    stc
    ret

; Compares "BOOTMGR" with the name of the index entry at BX, without case: AL = 0 equal,
; 1 when "BOOTMGR" sorts before it, 2 after it.
compare_name:
    push si
    push di
    push cx
    push dx
    lea si, [bx + 0x52]
    movzx dx, byte [bx + 0x50]
    mov di, target_name
    mov cx, TARGET_LENGTH
.loop:
    test cx, cx
    jz .target_end
    test dx, dx
    jz .after
    mov ax, [si]
    cmp ax, 'a'
    jb .upper
    cmp ax, 'z'
    ja .upper
    sub ax, 0x20
.upper:
    cmp [di], ax
    jb .before
    ja .after
    add si, 2
    add di, 2
    dec cx
    dec dx
    jmp .loop
.target_end:
    test dx, dx
    jz .equal
.before:
    mov al, 1
    jmp .out
.after:
    mov al, 2
    jmp .out
.equal:
    mov al, 0
.out:
    pop dx
    pop cx
    pop di
    pop si
    ret

; The file record number of BOOTMGR in the root directory (record 5), in EAX; CF when absent.
find_bootmgr:
    mov eax, 5
    call load_record
    mov si, REC_BUF
    mov eax, 0x90
    call find_attr
    jc .missing
    mov bx, si
    add bx, [si + 0x14]
    add bx, 0x10
    add bx, [bx]
.scan:
    test byte [bx + 0x0C], 2
    jnz .down
    call compare_name
    cmp al, 0
    je .found
    cmp al, 1
    je .down
    add bx, [bx + 8]
    jmp .scan
.down:
    test byte [bx + 0x0C], 1
    jz .missing
    mov si, bx
    add si, [bx + 8]
    mov eax, [si - 8]
    call read_index_block
    mov bx, IDX_BUF + 0x18
    add bx, [IDX_BUF + 0x18]
    jmp .scan
.found:
    mov eax, [bx]
    clc
    ret
.missing:
    stc
    ret

; Index block EAX of the root directory's index allocation to IDX_BUF.
read_index_block:
    push eax
    mov si, REC_BUF
    mov eax, 0xA0
    call find_attr
    pop eax
    jc missing
    mov di, si
    add di, [si + 0x20]
    mov [ib_runlist], di
    mov ecx, [cluster_bytes]
    cmp [idx_bytes], ecx
    jae .unit
    mov ecx, 512
.unit:
    mul ecx
    xor edx, edx
    div dword [bps]
    mov [ib_sector], eax
    mov eax, [idx_bytes]
    xor edx, edx
    div dword [bps]
    test eax, eax
    jnz .count
    inc eax
.count:
    mov [ib_count], eax
    mov bx, IDX_BUF
.loop:
    mov eax, [ib_sector]
    mov si, [ib_runlist]
    call map_sector
    jc read_error
    mov cx, 1
    call read_sectors
    add bx, [bps]
    inc dword [ib_sector]
    dec dword [ib_count]
    jnz .loop
    mov si, IDX_BUF
    call fixup
    ret

target_name:    dw 'B', 'O', 'O', 'T', 'M', 'G', 'R'
TARGET_LENGTH   equ 7

d2:             db 0x10, 0
d2_count:       dw 0
d2_off:         dw 0
d2_seg:         dw 0
d2_lba:         dd 0, 0

bps:            dd 0
spc:            dd 0
cluster_bytes:  dd 0
rec_bytes:      dd 0
idx_bytes:      dd 0
mft_lcn:        dd 0
mft_runlist:    dw 0
mft_ready:      db 0
lr_sector:      dd 0
lr_count:       dd 0
ib_runlist:     dw 0
ib_sector:      dd 0
ib_count:       dd 0
ld_runlist:     dw 0
ld_vcn:         dd 0
ld_clusters:    dd 0
ld_seg:         dw 0
vl_vcn:         dd 0
vl_lcn:         dd 0
vl_len:         dd 0
vl_hdr:         db 0

msg_missing:    db 13, 10, "BOOTMGR is missing", 0
msg_compressed: db 13, 10, "BOOTMGR is compressed", 0

    times RECORD_BYTES - ($ - $$) db 0
