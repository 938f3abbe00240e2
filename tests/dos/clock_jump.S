// CLOCKJMP.COM: stays resident and sets the PC's clock back under the
// program that runs next, as NTP or a GPS may correct a clock while a logger
// runs. At once it sets the time of day, the BIOS's tick count that DOS
// reads, to noon, so that no midnight falls in the test. Then, from the
// timer's user interrupt (1Ch, 18.2 times a second), it watches COM1's
// interrupt enable register, and three seconds after a program has enabled
// the received-data interrupt it sets the clock back an hour, to half a
// second past 11:00:00. Every tick is passed on to the handler before it.

        .code16

bios_data       = 0x40
tick_count      = 0x6C          // a doubleword: timer ticks since midnight
com1_ier        = 0x3F9
ier_received    = 0x01
// 0x1800B0 ticks a day (1193182 / 65536 a second).
noon            = 0x1800B0 / 2
eleven_and_half = 720978 + 9    // the first tick of 11:00:00, and half a second
delay           = 55            // ticks: three seconds

        .text
        .globl  dos_main
dos_main:
        movw    $bios_data, %ax
        movw    %ax, %es
        movl    $noon, %es:tick_count
        // The handler before ours (int 21h, AH=35h: ES:BX), then ours
        // (AH=25h: DS:DX).
        movw    $0x351C, %ax
        int     $0x21
        movw    %bx, previous
        movw    %es, previous + 2
        pushw   %ds
        popw    %es
        movw    $0x251C, %ax
        movw    $tick, %dx
        int     $0x21
        // Terminate and stay resident with the image, its data and its stack.
        movw    $0x3100, %ax
        movw    $__program_paragraphs, %dx
        int     $0x21

tick:
        pushw   %ax
        pushw   %dx
        pushw   %ds
        movw    %cs, %ax
        movw    %ax, %ds
        cmpb    $0, done
        jne     .Lpass
        cmpb    $0, armed
        jne     .Lcount
        movw    $com1_ier, %dx
        inb     %dx, %al
        testb   $ier_received, %al
        jz      .Lpass
        movb    $1, armed
.Lcount:
        incw    waited
        cmpw    $delay, waited
        jb      .Lpass
        movb    $1, done
        movw    $bios_data, %ax
        movw    %ax, %ds
        movl    $eleven_and_half, tick_count
.Lpass:
        popw    %ds
        popw    %dx
        popw    %ax
        ljmp    *%cs:previous

        .bss
        .balign 4
previous:
        .skip   4               // offset, then segment
waited:
        .skip   2
armed:
        .skip   1
done:
        .skip   1
