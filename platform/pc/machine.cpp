#include "platform/pc/machine.h"

#include <algorithm>
#include <atomic>

#include "platform/api/bios_com.h"
#include "platform/api/pic_regs.h"
#include "platform/api/uart_regs.h"
#include "platform/pc/bios.h"

namespace pc {

namespace {
std::atomic<program_services*> attached_services{nullptr};

// Interrupts served back to back before a step gives up: only a handler that
// ends its interrupt and raises a new one at once comes near it.
constexpr int max_dispatches = 64;

program_services* attached() { return attached_services.load(std::memory_order_acquire); }
}  // namespace

void attach(program_services* services) {
  attached_services.store(services, std::memory_order_release);
}

void detach(program_services* services) {
  attached_services.compare_exchange_strong(services, nullptr);
}

machine::machine(serial_backend& backend, byte_source& source)
    : source_(source), uart_(backend, irq_line{&pic_, com1_irq}) {
  bus_.map(com1_base, uart_port_count, uart_);
  bus_.map(pic_master_command, pic_master_data - pic_master_command + 1, pic_);
}

machine::~machine() { detach(this); }

void machine::after_io() {
  if (!stepping_ && notify_ && interrupt_flag_ && pic_.int_output()) notify_();
}

std::uint8_t machine::in(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  return bus_.in(port);
}

void machine::out(std::uint16_t port, std::uint8_t value) {
  std::lock_guard lock(mutex_);
  bus_.out(port, value);
  after_io();
}

interrupt_handler machine::get_vector(int vector) {
  std::lock_guard lock(mutex_);
  return vectors_.get(vector);
}

void machine::set_vector(int vector, interrupt_handler handler) {
  std::lock_guard lock(mutex_);
  vectors_.set(vector, handler);
}

void machine::set_interrupt_flag(bool enabled) {
  std::lock_guard lock(mutex_);
  interrupt_flag_ = enabled;
  after_io();
}

bool machine::interrupt_flag() const {
  std::lock_guard lock(mutex_);
  return interrupt_flag_;
}

int machine::bios_serial(int cmd, std::uint8_t abyte, int port) {
  std::lock_guard lock(mutex_);
  const int result = pc::bios_serial(bus_, cmd, abyte, port);
  after_io();
  return result;
}

void machine::set_input_since(std::optional<line_time> since) {
  std::lock_guard lock(mutex_);
  input_since_ = since;
}

void machine::set_interrupt_notify(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  notify_ = std::move(notify);
}

// Takes the source's next event into the look-ahead and says when it is due. A
// character is due when it has been on the wire for one character time,
// starting when the one before it ended, or, if the line had gone idle, when
// it may have begun to arrive (now, unless the delivery said it came in
// earlier); a change of the modem lines takes no time.
bool machine::fetch(line_time now) {
  line_event event;
  if (!source_.next(event)) {
    line_idle_ = true;
    return false;
  }
  const line_time start =
      line_idle_ ? std::max(wire_free_, input_since_ ? std::min(*input_since_, now) : now)
                 : wire_free_;
  line_idle_ = false;
  lookahead_ = event;
  due_ = event.kind == line_event::character ? start + uart_.format().char_time() : start;
  return true;
}

// The lock is held from one look to the next and let go only around each
// handler, which reaches the machine through pc.h as the program does: a
// character and the look at the controller after it are one hold, and so
// are an interrupt's return and the next look.
bool machine::step(line_time now) {
  std::unique_lock lock(mutex_);
  stepping_ = true;
  bool served = false;
  for (;;) {
    if (!lookahead_ && !fetch(now)) break;
    if (due_ > now) break;
    const line_event event = *lookahead_;
    lookahead_.reset();
    wire_free_ = due_;
    if (event.kind == line_event::character) {
      uart_.receive(event.value, event.errors);
      served |= serve_interrupts(lock);
    } else {
      uart_.set_modem_inputs(event.value);
    }
  }
  served |= serve_interrupts(lock);
  // The step ends together with the last look, so that an interrupt raised
  // from outside after it is notified, not lost.
  stepping_ = false;
  return served;
}

// The CPU's side of the interrupt line, while the controller presents a
// request and the flag is set: acknowledge, enter with the interrupt flag
// cleared, run the handler, return restoring the flag. Called and returns
// with the lock held.
bool machine::serve_interrupts(std::unique_lock<std::mutex>& lock) {
  bool served = false;
  for (int n = 0; n < max_dispatches && interrupt_flag_ && pic_.int_output(); ++n) {
    const interrupt_handler handler = vectors_.get(pic_.acknowledge());
    const bool saved_flag = interrupt_flag_;
    interrupt_flag_ = false;
    lock.unlock();
    // A null vector would send a real CPU to address 0; here the interrupt is
    // ended as unclaimed, so the controller is not left blocked.
    (handler ? handler : bios_unclaimed_irq)();
    lock.lock();
    interrupt_flag_ = saved_flag;
    served = true;
  }
  return served;
}

std::optional<line_time> machine::next_due() const {
  std::lock_guard lock(mutex_);
  if (!lookahead_) return std::nullopt;
  return due_;
}

std::optional<machine::sentence_due> machine::sentence_end(line_time now) const {
  std::lock_guard lock(mutex_);
  if (lookahead_ && lookahead_->kind == line_event::character && lookahead_->value == '\n')
    return sentence_due{due_, true};
  const std::optional<sentence_ahead> ahead = source_.sentence_end();
  if (!ahead) return std::nullopt;
  const line_time from = lookahead_ ? std::max(due_, now) : now;
  return sentence_due{
      from + static_cast<line_time::rep>(ahead->characters) * uart_.format().char_time(),
      ahead->held};
}

void machine::resync(line_time now) {
  std::lock_guard lock(mutex_);
  if (lookahead_ && due_ < now) due_ = now;
}

}  // namespace pc

// ---- pc.h: the program's way to what is attached ----

std::uint8_t inportb(std::uint16_t port) {
  pc::program_services* m = pc::attached();
  return m ? m->in(port) : pc::port_bus::floating;
}

void outportb(std::uint16_t port, std::uint8_t value) {
  if (pc::program_services* m = pc::attached()) m->out(port, value);
}

interrupt_handler getvect(int vector) {
  pc::program_services* m = pc::attached();
  return m ? m->get_vector(vector) : nullptr;
}

void setvect(int vector, interrupt_handler handler) {
  if (pc::program_services* m = pc::attached()) m->set_vector(vector, handler);
}

void enable() {
  if (pc::program_services* m = pc::attached()) m->set_interrupt_flag(true);
}

void disable() {
  if (pc::program_services* m = pc::attached()) m->set_interrupt_flag(false);
}

int bioscom(int cmd, std::uint8_t abyte, int port) {
  pc::program_services* m = pc::attached();
  return m ? m->bios_serial(cmd, abyte, port) : bios_com_timeout;
}
