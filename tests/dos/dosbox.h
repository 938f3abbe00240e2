// DOSBox as the PC: a DOS session on a virtual X display (Xvfb) of its own,
// whose C: is a scratch folder, and whose COM1 is a nullmodem that connects
// to a loopback listener of the test's: what the test sends there is what
// the UART receives. Keys go to the DOSBox window through xdotool.
//
//   dosbox_session dos({.programs = {"NMEAMON.COM", "SCRDUMP.COM"}});
//   dos.wait_connected(...);   // the program raised DTR: it is installed
//   dos.send("$IIDBT,...\r\n");
//   dos.wait_taken(...);       // DOSBox has taken every byte off the socket
//   dos.key("q");
//   dos.wait_exit(...);        // the autoexec ran to its end
//   dos.file("SCREEN.TXT");
//
// The autoexec runs the programs one after the other, then leaves DOSBox.
// Every wait is bounded; the processes started are ended by their ids.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line/unique_fd.h"
#include "tests/support/scratch_folder.h"

namespace dos {

using std::chrono::milliseconds;

struct session_setup {
  // Copied into C: and run in this order by the autoexec (file names only).
  std::vector<std::filesystem::path> programs;
  // The nullmodem's options after "server:127.0.0.1 port:P"; the
  // connection waits for DTR, so it is made when the program has installed.
  std::string nullmodem = "transparent:1 usedtr:1";
  // DOSBox's [cpu] cycles.
  std::string cycles = "fixed 3000";
};

class dosbox_session {
 public:
  explicit dosbox_session(const session_setup& setup);
  ~dosbox_session();
  dosbox_session(const dosbox_session&) = delete;
  dosbox_session& operator=(const dosbox_session&) = delete;

  // The folder DOS sees as C:.
  const std::filesystem::path& drive() const { return drive_; }

  // Waits for DOSBox to connect its COM1 to the listener.
  bool wait_connected(milliseconds limit);
  // Writes bytes to COM1's far end, all of them.
  void send(std::string_view bytes);
  // Writes them as a line at a rate would bring them, from now on: whole
  // lines at a time (up to 64 bytes of them), each piece when the line would
  // have brought its last byte. DOSBox's UART takes bytes faster than the
  // rate the program set (some 530 a second at 4800 baud), so a stream
  // written at once arrives ahead of the line, and of DOSBox's clock.
  // before_each, when given, hears of each piece before it goes.
  void send_paced(std::string_view bytes, double bytes_a_second,
                  const std::function<void(std::string_view)>& before_each = {});
  // Bytes sent that DOSBox has not yet read off its socket; it reads them
  // one at a time as its UART takes them, at the line rate.
  std::optional<std::size_t> untaken() const;
  // Waits until DOSBox has read every byte sent.
  bool wait_taken(milliseconds limit) const;
  // Without transparent:1, DOSBox tells the far end its RTS and DTR (0xFF
  // and a byte of bits 0 and 1) and takes 0xFF and a byte from it as CTS,
  // DSR and break (bits 0, 1 and 2), 0xFF 0xFF being a 0xFF of data. Waits
  // until DTR is as asked.
  bool wait_dtr(bool on, milliseconds limit);

  // A key (an xdotool key name such as "q" or "ctrl+c") typed into the
  // DOSBox window.
  void key(const std::string& name);

  // Waits for DOSBox to end; its exit status.
  std::optional<int> wait_exit(milliseconds limit);
  bool running();

  // A file in C:, found whatever the case of its name; empty when absent.
  std::string file(const std::string& name) const;
  bool has_file(const std::string& name) const;

  // What DOSBox wrote on its standard output and error: for messages.
  std::string dosbox_output() const;

 private:
  void start_display();
  void start_dosbox(const session_setup& setup);
  std::string xdotool(const std::vector<std::string>& args) const;
  std::string window();

  support::scratch_folder scratch_{"nmeamon-dos"};  // the drive, DOSBox's home, logs
  std::filesystem::path folder_ = scratch_.path;
  std::filesystem::path drive_;
  std::string display_;
  std::string window_;
  pid_t xvfb_ = -1;
  pid_t dosbox_ = -1;
  std::optional<int> dosbox_status_;
  line::unique_fd listener_;
  line::unique_fd line_;
  std::uint16_t port_ = 0;
  std::uint16_t peer_port_ = 0;
  // What DOSBox sent down COM1, and whether it has closed the connection.
  std::string received_;
  bool hung_up_ = false;
  void take_received();
};

// The programs a session needs (dosbox, Xvfb, xdotool) that are not
// installed, by name; empty when all are.
std::vector<std::string> missing_tools();

}  // namespace dos
