# The DOS programs: 16-bit real-mode code for a 386 with an FPU, compiled by
# clang (-m16) and linked by GNU ld into a tiny-model .COM image that DOS loads
# at offset 0x100 of one 64 KB segment (CS = DS = ES = SS).
#
#   nmeamon_dos_program(NAME OUTPUT SOURCES... [DEFINITIONS NAME=VALUE...])
#
# builds OUTPUT (for example ${CMAKE_BINARY_DIR}/dos/NMEAMON.COM) from the
# C++ (.cpp) and assembler (.S) SOURCES and the start-up code (crt0.S), and
# adds a target NAME that is built by default. The sources see the project's
# root on the include path and the DOS platform's own standard headers: there
# is no C library on the target but the pieces platform/dos provides.

find_program(NMEAMON_DOS_CLANG NAMES clang clang-16 clang-15 clang-14 DOC "clang for the DOS programs")
find_program(NMEAMON_DOS_LD NAMES ld.bfd DOC "GNU ld for the DOS programs")
if(NMEAMON_DOS_CLANG AND NMEAMON_DOS_LD)
  set(nmeamon_dos_found ON)
else()
  set(nmeamon_dos_found OFF)
endif()
option(NMEAMON_DOS "Build the DOS program NMEAMON.COM (needs clang and GNU ld)" ${nmeamon_dos_found})
if(NMEAMON_DOS AND NOT nmeamon_dos_found)
  message(FATAL_ERROR "NMEAMON_DOS needs clang and GNU ld (ld.bfd)")
endif()

set(NMEAMON_DOS_DIR ${PROJECT_SOURCE_DIR}/platform/dos)

# -march=i386: the default CPU for -m16 has CMOV, which DOSBox 0.74 does not
# run. Freestanding: no C library, no exceptions, no RTTI, no unwind tables.
set(NMEAMON_DOS_CXX_FLAGS
  -m16 -march=i386 -std=c++20 -Os
  -ffreestanding -fno-pic -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
  -ffunction-sections -fdata-sections
  -nostdlibinc -nostdinc++ -isystem ${NMEAMON_DOS_DIR}/include -I${PROJECT_SOURCE_DIR}
  -Wall -Wextra -Wpedantic)
set(NMEAMON_DOS_ASM_FLAGS -m16 -march=i386)
set(NMEAMON_DOS_LINKER_SCRIPT ${NMEAMON_DOS_DIR}/com.ld)

function(nmeamon_dos_program name output)
  cmake_parse_arguments(DOS "" "" "DEFINITIONS" ${ARGN})
  set(definitions)
  foreach(definition ${DOS_DEFINITIONS})
    list(APPEND definitions -D${definition})
  endforeach()
  set(objects)
  foreach(source ${NMEAMON_DOS_DIR}/crt0.S ${DOS_UNPARSED_ARGUMENTS})
    get_filename_component(source ${source} ABSOLUTE)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}.obj/${relative}.o)
    get_filename_component(object_dir ${object} DIRECTORY)
    if(source MATCHES "\\.S$")
      set(flags ${NMEAMON_DOS_ASM_FLAGS})
    else()
      set(flags ${NMEAMON_DOS_CXX_FLAGS} ${definitions})
    endif()
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
      COMMAND ${NMEAMON_DOS_CLANG} ${flags} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "DOS: compiling ${relative}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  get_filename_component(output_dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${NMEAMON_DOS_LD} -m elf_i386 --gc-sections -T ${NMEAMON_DOS_LINKER_SCRIPT}
            -Map=${output}.map -o ${output} ${objects}
    DEPENDS ${objects} ${NMEAMON_DOS_LINKER_SCRIPT}
    COMMENT "DOS: linking ${output}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${output})
endfunction()
