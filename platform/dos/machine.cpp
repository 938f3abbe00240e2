// The PC as the serial driver reaches it: port I/O, the interrupt vector
// table through DOS, the CPU's interrupt flag, the BIOS serial service and
// halt.
//
// interrupt_handler is a near routine of the program, but a vector holds a
// far address, and the handler must be entered as an interrupt. So setvect
// with a routine of the program points the vector at an entry of entry.S
// that calls the routine; getvect of a vector owned by someone else returns
// a token, the address of the place where the far address it read is kept,
// and setvect turns the token back into that far address exactly.
#include <cstdint>

#include "platform/api/pc.h"
#include "platform/api/services.h"
#include "platform/dos/bios.h"
#include "platform/dos/dos.h"

extern "C" {
extern interrupt_handler dos_isr_handlers[];
extern const std::uint16_t dos_isr_entries[];
}

namespace dos {

namespace {

constexpr int entry_count = 4;  // the entries of entry.S
constexpr int vector_count = 256;

constexpr std::uint8_t dos_set_vector = 0x25;
constexpr std::uint8_t dos_get_vector = 0x35;

// The vector each entry serves, or -1.
int entry_vector[entry_count] = {-1, -1, -1, -1};
// Far addresses read by getvect; a token is the address of one of these.
std::uint32_t foreign_vector[vector_count];

std::uint16_t program_segment() {
  std::uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

// The entry that serves a vector, or a free one, or -1.
int entry_for(int vector) {
  for (int i = 0; i < entry_count; ++i) {
    if (entry_vector[i] == vector) return i;
  }
  for (int i = 0; i < entry_count; ++i) {
    if (entry_vector[i] < 0) return i;
  }
  return -1;
}

}  // namespace

std::uint32_t read_vector(int vector) {
  std::uint16_t segment;
  std::uint16_t offset;
  // The answer comes in ES:BX; ES is the program's again afterwards.
  asm volatile(
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %[segment]\n\t"
      "popw %%es"
      : [segment] "=r"(segment), "=b"(offset)
      : "a"(ah_al(dos_get_vector, static_cast<std::uint8_t>(vector)))
      : "memory");
  return static_cast<std::uint32_t>(segment) << 16 | offset;
}

void write_vector(int vector, std::uint32_t far_address) {
  // DS:DX is the new handler; DS is the program's again afterwards.
  asm volatile(
      "pushw %%ds\n\t"
      "movw %%bx, %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      :
      : "a"(ah_al(dos_set_vector, static_cast<std::uint8_t>(vector))),
        "d"(static_cast<std::uint16_t>(far_address)),
        "b"(static_cast<std::uint16_t>(far_address >> 16))
      : "memory");
}

std::uint32_t far_address_of(void (*routine)()) {
  return static_cast<std::uint32_t>(program_segment()) << 16 |
         static_cast<std::uint16_t>(offset_of(reinterpret_cast<const void*>(routine)));
}

}  // namespace dos

std::uint8_t inportb(std::uint16_t port) {
  std::uint8_t value;
  asm volatile("inb %[port], %[value]" : [value] "=a"(value) : [port] "Nd"(port));
  return value;
}

void outportb(std::uint16_t port, std::uint8_t value) {
  asm volatile("outb %[value], %[port]" : : [value] "a"(value), [port] "Nd"(port));
}

interrupt_handler getvect(int vector) {
  vector &= dos::vector_count - 1;
  const std::uint32_t far = dos::read_vector(vector);
  const std::uint16_t segment = dos::program_segment();
  for (int i = 0; i < dos::entry_count; ++i) {
    if (far == (static_cast<std::uint32_t>(segment) << 16 | dos_isr_entries[i]))
      return dos_isr_handlers[i];
  }
  dos::foreign_vector[vector] = far;
  return reinterpret_cast<interrupt_handler>(
      reinterpret_cast<std::uintptr_t>(&dos::foreign_vector[vector]));
}

void setvect(int vector, interrupt_handler handler) {
  vector &= dos::vector_count - 1;
  // A null handler would send the next interrupt to address 0: the vector
  // stays as it is.
  if (handler == nullptr) return;
  const auto token = reinterpret_cast<std::uintptr_t>(handler);
  const auto first = reinterpret_cast<std::uintptr_t>(&dos::foreign_vector[0]);
  const auto last = reinterpret_cast<std::uintptr_t>(&dos::foreign_vector[dos::vector_count - 1]);
  if (token >= first && token <= last) {
    dos::write_vector(vector, *reinterpret_cast<const std::uint32_t*>(token));
    // The entry is free again; its handler stays in place for an interrupt
    // that might still be on its way through it.
    for (int& served : dos::entry_vector) {
      if (served == vector) served = -1;
    }
    return;
  }
  const int entry = dos::entry_for(vector);
  // All entries serve other vectors: the vector stays as it is.
  if (entry < 0) return;
  dos_isr_handlers[entry] = handler;
  dos::entry_vector[entry] = vector;
  dos::write_vector(
      vector, static_cast<std::uint32_t>(dos::program_segment()) << 16 | dos_isr_entries[entry]);
}

void enable() { asm volatile("sti" ::: "memory"); }
void disable() { asm volatile("cli" ::: "memory"); }

int bioscom(int cmd, std::uint8_t abyte, int port) {
  dos::registers r;
  r.eax = dos::ah_al(static_cast<std::uint8_t>(cmd), abyte);
  r.edx = static_cast<std::uint16_t>(port);
  dos::call<dos::bios_serial>(r);
  return r.ax();
}

// The timer's 18.2 interrupts a second end it at the latest. The screen at
// rest shows the cursor where the monitor left it.
void halt() {
  dos::console_place_cursor();
  asm volatile("sti\n\thlt" ::: "memory");
}
