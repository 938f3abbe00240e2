/* A tiny-model .COM image: DOS loads the file at offset 0x100 of a segment
   whose first 256 bytes are the program segment prefix, and starts it there
   with CS = DS = ES = SS. The zeroed data and the stack follow the image in
   the same 64 KB segment. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

/* The main program's stack; the interrupt entry has its own. */
__stack_size = 0x2000;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : {
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  __image_end = .;

  .bss (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
    /* The stack, not zeroed. */
    . += __stack_size;
    __stack_top = .;
  }
  /* What the program needs from DOS, in 16-byte paragraphs from the PSP. */
  __program_paragraphs = (__stack_top + 15) / 16;

  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.gnu*) }
}

ASSERT(__stack_top <= 0x10000, "the program does not fit in 64 KB with its stack")
