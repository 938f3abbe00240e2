// Interrupt entry for handlers written in C++, and the program's own break
// and critical-error handlers.
//
// A hardware interrupt can arrive while DOS or the BIOS runs on a stack of
// its own, in another segment and with only SP meaningful. The compiled
// handler addresses its locals through all of ESP and takes
// CS = DS = ES = SS, so the entry saves every register, switches to a stack
// of its own in the program's segment, sets the segment registers, calls
// the handler and undoes it all before IRET. The handler may enable
// interrupts and be interrupted in turn (by the timer, or by its own IRQ
// once it has sent the end of interrupt): such a nested entry is already on
// the entry's stack and stays there.

        .code16

// One entry per slot, each calling the handler in dos_isr_handlers[slot].
        .macro  entry slot
        .globl  dos_isr_entry_\slot
dos_isr_entry_\slot:
        pushal
        movl    $\slot, %esi
        jmp     .Lcommon
        .endm

        .text
        entry   0
        entry   1
        entry   2
        entry   3

.Lcommon:
        pushw   %ds
        pushw   %es
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        incb    .Ldepth
        cmpb    $1, .Ldepth
        jne     .Lon_own_stack
        movw    %ss, .Lsaved_ss
        movl    %esp, .Lsaved_esp
        movw    %ax, %ss
        movl    $.Lstack_top, %esp
.Lon_own_stack:
        calll   *dos_isr_handlers(,%esi,4)
        cli
        cmpb    $1, .Ldepth
        jne     .Lleave
        movw    .Lsaved_ss, %ss
        movl    .Lsaved_esp, %esp
.Lleave:
        decb    .Ldepth
        popw    %es
        popw    %ds
        popal
        iret

// The offsets of the entries, by slot.
        .section .rodata
        .globl  dos_isr_entries
        .balign 2
dos_isr_entries:
        .word   dos_isr_entry_0, dos_isr_entry_1, dos_isr_entry_2, dos_isr_entry_3

        .text
// Ctrl-C (int 23h, from DOS) and Ctrl-Break (int 1Bh, from the BIOS
// keyboard handler): the program is asked to end, as by a key, and goes on
// until its main loop sees it. DOS resumes the call it was in.
        .globl  dos_break_handler
dos_break_handler:
        movb    $1, %cs:dos_break_requested
        iret

// Critical error (int 24h): the DOS call fails with an error instead of
// asking "Abort, Retry, Fail?" on the screen; Abort would end the program
// without its clean-up. Where failing is not allowed, the error is ignored.
        .globl  dos_critical_handler
dos_critical_handler:
        testb   $0x08, %ah
        jz      1f
        movb    $3, %al
        iret
1:      movb    $0, %al
        iret

        .bss
        .globl  dos_isr_handlers
        .balign 4
dos_isr_handlers:
        .skip   4 * 4
.Lsaved_esp:
        .skip   4
.Lsaved_ss:
        .skip   2
.Ldepth:
        .skip   1
        .globl  dos_break_requested
dos_break_requested:
        .skip   1
        .balign 16
.Lstack:
        .skip   2048
.Lstack_top:
