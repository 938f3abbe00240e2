// SERIAL: the interrupt-driven receive driver for COM1 and its receive queue.
//
// The port is set to 4800 baud, 8N1, through the BIOS, and everything else at
// register level. serial_isr stores each received byte in the queue; the main
// loop takes them out with sgetch. The two sides share nothing but the queue:
// each index is written by one side only, and is published only after the
// slot it names has been written (or read).

#include "serial/serial.h"

#include "platform/api/bios_com.h"
#include "platform/api/pic_regs.h"
#include "platform/api/services.h"
#include "platform/api/uart_regs.h"

// The indices are single words that the two sides load and store whole.
static_assert(std::atomic<std::int16_t>::is_always_lock_free);

std::uint8_t queue[queue_size];
std::atomic<std::int16_t> input_index{0};   // the last slot stored; serial_isr's
std::atomic<std::int16_t> output_index{0};  // the last slot taken; sgetch's

std::int16_t parity_error = 0;
std::int16_t char_overrun = 0;
std::int16_t frame_error = 0;
std::int16_t break_detect = 0;
std::int16_t ring_detect = 0;
interrupt_handler old_vector = nullptr;

namespace {

constexpr std::uint16_t com1_rbr = com1_base + uart_rbr;
constexpr std::uint16_t com1_thr = com1_base + uart_thr;
constexpr std::uint16_t com1_ier = com1_base + uart_ier;
constexpr std::uint16_t com1_iir = com1_base + uart_iir;
constexpr std::uint16_t com1_fcr = com1_base + uart_fcr;
constexpr std::uint16_t com1_mcr = com1_base + uart_mcr;
constexpr std::uint16_t com1_lsr = com1_base + uart_lsr;
constexpr std::uint16_t com1_msr = com1_base + uart_msr;

constexpr int com1_vector = pic_master_vector_base + com1_irq;  // 0x0C
constexpr std::uint8_t com1_irq_mask = pic_irq_bit(com1_irq);   // 0x10

// 4800 baud, no parity, one stop bit, 8 data bits: 0xC3.
constexpr std::uint8_t com1_params =
    bios_com_4800 | bios_com_no_parity | bios_com_stop1 | bios_com_chr8;
// Received data, line status and modem status; not transmitter empty: 0x0D.
constexpr std::uint8_t com1_interrupts = uart_ier_rdi | uart_ier_rlsi | uart_ier_msi;
// DTR, RTS, and OUT2 to let the interrupt through to IRQ 4: 0x0B.
constexpr std::uint8_t com1_modem_control = uart_mcr_dtr | uart_mcr_rts | uart_mcr_out2;

// Causes served in one interrupt before its end is sent regardless.
constexpr int max_isr_rounds = 16;

// Stores a received byte in the slot after input_index, unless the queue is
// full, in which case the byte is lost.
void store(std::uint8_t ch) {
  std::int16_t temp_index =
      static_cast<std::int16_t>(input_index.load(std::memory_order_relaxed) + 1);
  if (temp_index == queue_size) temp_index = 0;
  // Acquire: sgetch has read the slot it released before we overwrite it.
  if (temp_index == output_index.load(std::memory_order_acquire)) return;
  queue[temp_index] = ch;
  input_index.store(temp_index, std::memory_order_release);
}

}  // namespace

std::int16_t sgetch() {
  const std::int16_t out = output_index.load(std::memory_order_relaxed);
  // Acquire: the slot was written before input_index was published.
  if (out == input_index.load(std::memory_order_acquire)) return -1;
  std::int16_t temp_index = static_cast<std::int16_t>(out + 1);
  if (temp_index == queue_size) temp_index = 0;
  const std::int16_t ch = queue[temp_index];
  output_index.store(temp_index, std::memory_order_release);
  return ch & 0xFF;
}

void serial_isr() {
  enable();
  // The interrupt controller is edge-triggered: while any cause stays pending
  // the UART holds its interrupt line high, and a line left high at the end
  // of interrupt never interrupts again. So serve causes until IIR reports
  // none pending, bounded in case the UART never settles.
  for (int round = 0; round < max_isr_rounds; ++round) {
    const std::uint8_t iir = inportb(com1_iir);
    if (iir & uart_iir_no_int) break;
    switch (iir) {
      case uart_iir_rlsi: {
        const std::uint8_t ch = inportb(com1_lsr);
        if (ch & uart_lsr_pe) ++parity_error;
        if (ch & uart_lsr_oe) ++char_overrun;
        if (ch & uart_lsr_fe) ++frame_error;
        if (ch & uart_lsr_bi) ++break_detect;
        (void)inportb(com1_rbr);
        break;
      }
      case uart_iir_rdi:
        store(inportb(com1_rbr));
        break;
      case uart_iir_msi: {
        const std::uint8_t ch = inportb(com1_msr);
        if (ch & uart_msr_teri) ring_detect = 1;
        break;
      }
      default:
        // Transmitter empty: reading IIR has cleared it.
        break;
    }
  }
  outportb(pic_master_command, pic_eoi);
}

void install() {
  bioscom(bios_com_init, com1_params, bios_com1);
  // A 16550's FIFO left on by an earlier program sets IIR's top bits, which
  // match no cause of the handler: off with it before any interrupt is enabled.
  outportb(com1_fcr, 0x00);
  outportb(com1_ier, com1_interrupts);
  (void)inportb(com1_rbr);
  (void)inportb(com1_lsr);
  old_vector = getvect(com1_vector);
  setvect(com1_vector, serial_isr);
  outportb(pic_master_data, static_cast<std::uint8_t>(inportb(pic_master_data) & ~com1_irq_mask));
  outportb(com1_mcr, com1_modem_control);
}

void cleanup() {
  outportb(com1_ier, 0x00);
  outportb(com1_mcr, 0x00);
  outportb(pic_master_data, static_cast<std::uint8_t>(inportb(pic_master_data) | com1_irq_mask));
  setvect(com1_vector, old_vector);
  stdout_puts("\nProgram Terminated.\n\n");
}

void sputch(std::uint8_t ch) {
  while (!(inportb(com1_lsr) & uart_lsr_thre)) {
  }
  outportb(com1_thr, ch);
}
