// Start-up of a .COM program: DOS has loaded the image at CS:0100 with
// CS = DS = ES = SS on the program segment prefix. Checks the machine (a 386
// or later with an FPU, and memory for the image, its data and its stack),
// zeroes the data, calls dos_main and ends the program with its result as
// the exit status.
        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        // A 386 or later, tested with 8086 instructions only: FLAGS bits
        // 12-15 always read 1 on an 8086 and always 0 on a 286 in real mode.
        pushf
        pushf
        popw    %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      .Lno_386
        orw     $0xF000, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        testw   $0xF000, %ax
        jz      .Lno_386
        popf

        // DOS gives a .COM all the memory it has; the word at PSP:0002 is the
        // first paragraph beyond it.
        movw    0x0002, %ax
        movw    %cs, %bx
        subw    %bx, %ax
        cmpw    $__program_paragraphs, %ax
        jb      .Lno_memory

        // The program's own stack, with the upper half of ESP clear: the
        // compiled code addresses its locals through all of ESP.
        movl    $__stack_top, %esp
        cld
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb

        // An FPU answers FNSTSW after FNINIT with a zero status word.
        fninit
        movw    $0x5A5A, .Lfpu_status
        fnstsw  .Lfpu_status
        cmpw    $0, .Lfpu_status
        jne     .Lno_fpu
        // Doubles round to 53 bits as everywhere else, not to 64.
        fldcw   .Lfpu_control

        // Constructors of the platform's static objects, if any.
        movl    $__init_array_start, %ebx
.Linit:
        cmpl    $__init_array_end, %ebx
        jae     .Lmain
        pushl   %ebx
        calll   *(%ebx)
        popl    %ebx
        addl    $4, %ebx
        jmp     .Linit
.Lmain:
        calll   dos_main
        movb    $0x4C, %ah
        int     $0x21

.Lno_386:
        popf
        movw    $.Lmsg_386, %dx
        jmp     .Lfail
.Lno_memory:
        movw    $.Lmsg_memory, %dx
        jmp     .Lfail
.Lno_fpu:
        movw    $.Lmsg_fpu, %dx
.Lfail:
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21

        .section .rodata.start, "a"
.Lfpu_control:
        .word   0x027F          // all exceptions masked, 53-bit precision, round to nearest
.Lmsg_386:
        .ascii  "This program needs a 386 or later.\r\n$"
.Lmsg_memory:
        .ascii  "Not enough memory to run this program.\r\n$"
.Lmsg_fpu:
        .ascii  "This program needs a math coprocessor (an FPU).\r\n$"

        .section .bss.start, "aw", @nobits
        .balign 2
.Lfpu_status:
        .skip   2
