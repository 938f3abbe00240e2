// The terminal's own entry in the terminfo database, read once at start-up,
// and its sequences as tputs sends them, padding included.
#include "platform/console/terminfo.h"

#include <term.h>

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {

// OK of curses.h, which is not included here.
constexpr int terminfo_ok = 0;

// tigetstr answers null for a capability the entry lacks and (char*)-1 for a name that is no
// string capability; both become an empty string. The text is copied, so it outlives the entry.
std::string capability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

// tputs hands its output one byte at a time to a function without context.
std::string* tputs_sink = nullptr;

// Works only inside put_sequence, which sets the sink around the tputs call.
int put_byte(int byte) {
  tputs_sink->push_back(static_cast<char>(byte));
  return byte;
}

}  // namespace

// Appends to out without clearing it. The sink is one for the whole process, so two threads must
// not be in here at once.
void put_sequence(const char* sequence, std::string& out) {
  if (sequence == nullptr || *sequence == '\0') return;
  tputs_sink = &out;
  // The 1 is the number of lines affected, by which tputs multiplies proportional padding.
  tputs(sequence, 1, put_byte);
  tputs_sink = nullptr;
}

void put_sequence(const std::string& sequence, std::string& out) {
  put_sequence(sequence.c_str(), out);
}

// Renders into a scratch string and counts that: the sequence's own length would count the $<..>
// padding notation, not the pad bytes.
int sent_size(const std::string& sequence) {
  std::string out;
  put_sequence(sequence, out);
  return static_cast<int>(out.size());
}

// tiparm returns a buffer of the library's that a later call may overwrite; the string returned
// here is a copy.
std::string with_parameters(const std::string& cap) { return tiparm(cap.c_str()); }

std::string with_parameters(const std::string& cap, int first) {
  return tiparm(cap.c_str(), first);
}

std::string with_parameters(const std::string& cap, int first, int second) {
  return tiparm(cap.c_str(), first, second);
}

result<terminal_caps> load_terminal(const char* term, int fd) {
  int error = 0;
  TERMINAL* previous = cur_term;
  // With a null error pointer setupterm would print a message and exit the program; given one, it
  // returns.
  if (setupterm(term, fd, &error) != terminfo_ok) {
    const char* name = term != nullptr ? term : std::getenv("TERM");
    if (name == nullptr || *name == '\0') return result<terminal_caps>::failed("TERM is not set");
    return result<terminal_caps>::failed(std::string("terminal type '") + name +
                                         "' is not in the terminfo database");
  }
  // The capabilities are copied out below; the entry read before is done.
  if (previous != nullptr && previous != cur_term) del_curterm(previous);
  terminal_caps caps;
  caps.cup = capability("cup");
  caps.el = capability("el");
  caps.ed = capability("ed");
  caps.clear = capability("clear");
  caps.bel = capability("bel");
  caps.sgr0 = capability("sgr0");
  caps.cnorm = capability("cnorm");
  caps.cr = capability("cr");
  caps.cuf = capability("cuf");
  caps.cub = capability("cub");
  caps.cuu = capability("cuu");
  caps.cud = capability("cud");
  caps.cuf1 = capability("cuf1");
  caps.cub1 = capability("cub1");
  caps.cuu1 = capability("cuu1");
  caps.cud1 = capability("cud1");
  caps.hpa = capability("hpa");
  caps.vpa = capability("vpa");
  caps.sc = capability("sc");
  caps.rc = capability("rc");
  caps.ich = capability("ich");
  caps.ich1 = capability("ich1");
  caps.smir = capability("smir");
  caps.rmir = capability("rmir");
  caps.ip = capability("ip");
  // tigetflag gives -1 for a name that is no flag and 0 for an absent one; both read as false.
  caps.am = tigetflag("am") > 0;
  caps.xenl = tigetflag("xenl") > 0;
  // A missing number comes back negative and is stored as 0.
  caps.cols = std::max(0, tigetnum("cols"));
  caps.rows = std::max(0, tigetnum("lines"));
  if (caps.cup.empty()) {
    const char* name = term != nullptr ? term : std::getenv("TERM");
    return result<terminal_caps>::failed(std::string("terminal type '") +
                                         (name != nullptr ? name : "") +
                                         "' cannot place the cursor");
  }
  return caps;
}

}  // namespace platform
