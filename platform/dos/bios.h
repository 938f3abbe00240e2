// Software interrupts into the BIOS and DOS, and reads and writes of the
// memory outside the program's segment, for the DOS platform's services.
//
// The compiled code is 32-bit code run in real mode: it keeps values in the
// full 32-bit registers and addresses through all of ESP, and it takes
// CS = DS = ES = SS. A BIOS or DOS routine only promises the 16-bit halves,
// and some BIOSes lose BP, so a call names every register as changed, keeps
// EBP, and clears the upper half of ESP again afterwards.
#pragma once

#include <cstdint>

namespace dos {

struct registers {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
  std::uint32_t esi = 0;
  std::uint32_t edi = 0;
  bool carry = false;  // DOS: the call failed, AX holds the error code
  bool zero = false;

  std::uint16_t ax() const { return static_cast<std::uint16_t>(eax); }
  std::uint16_t bx() const { return static_cast<std::uint16_t>(ebx); }
  std::uint16_t cx() const { return static_cast<std::uint16_t>(ecx); }
  std::uint16_t dx() const { return static_cast<std::uint16_t>(edx); }
  std::uint8_t high(std::uint32_t reg) const { return static_cast<std::uint8_t>(reg >> 8); }
  std::uint8_t low(std::uint32_t reg) const { return static_cast<std::uint8_t>(reg); }
};

// AH and AL together.
constexpr std::uint32_t ah_al(std::uint8_t ah, std::uint8_t al) {
  return static_cast<std::uint32_t>(ah) << 8 | al;
}

// The offset of an object of the program in its one segment (DS = CS).
inline std::uint32_t offset_of(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

template <std::uint8_t Vector>
inline void call(registers& r) {
  std::uint8_t carry;
  std::uint8_t zero;
  asm volatile(
      "pushl %%ebp\n\t"
      "int %[vector]\n\t"
      "popl %%ebp\n\t"
      "setc %[carry]\n\t"
      "setz %[zero]\n\t"
      "movzwl %%sp, %%esp"
      : "+a"(r.eax), "+b"(r.ebx), "+c"(r.ecx), "+d"(r.edx), "+S"(r.esi),
        "+D"(r.edi), [carry] "=m"(carry), [zero] "=m"(zero)
      : [vector] "i"(Vector)
      : "memory", "cc");
  r.carry = carry != 0;
  r.zero = zero != 0;
}

inline constexpr std::uint8_t bios_video = 0x10;
inline constexpr std::uint8_t bios_serial = 0x14;
inline constexpr std::uint8_t bios_keyboard = 0x16;
inline constexpr std::uint8_t dos_function = 0x21;

// Real-mode memory outside the program's segment: the BIOS data area, video
// memory. The compiled code never uses FS, so these load it as they need it
// and leave it so; what they touch is nothing the compiler keeps.
//
// A byte, a word or a double word, in one instruction: no interrupt comes
// between the halves of a double word.
template <class Value>
inline Value peek(std::uint16_t segment, std::uint16_t offset) {
  static_assert(sizeof(Value) == 1 || sizeof(Value) == 2 || sizeof(Value) == 4);
  Value value;
  asm volatile(
      "movw %[segment], %%fs\n\t"
      "mov %%fs:(%k[offset]), %[value]"
      : [value] "=q"(value)
      : [segment] "r"(segment), [offset] "r"(static_cast<std::uint32_t>(offset)));
  return value;
}

inline void poke_word(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  asm volatile(
      "movw %[segment], %%fs\n\t"
      "movw %[value], %%fs:(%k[offset])"
      :
      :
      [segment] "r"(segment), [offset] "r"(static_cast<std::uint32_t>(offset)), [value] "r"(value));
}

// count copies of a word from segment:offset on.
inline void fill_words(std::uint16_t segment, std::uint16_t offset, std::uint16_t value,
                       std::uint16_t count) {
  std::uint32_t di = offset;
  std::uint32_t cx = count;
  asm volatile(
      "pushw %%es\n\t"
      "movw %[segment], %%es\n\t"
      "rep stosw\n\t"
      "popw %%es"
      : "+D"(di), "+c"(cx)
      : [segment] "r"(segment), "a"(value));
}

}  // namespace dos
