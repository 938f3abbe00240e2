// A pseudo-terminal standing in for the boat's serial port: the binary opens
// its slave side as COM1, the test writes the instrument's bytes into its
// master side. A paced feed writes a stream at the 480 bytes a second that
// 4800 baud carries.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace e2e {

class fake_port {
 public:
  // Opens a new pair. The test holds the master side only: a port that
  // another process holds open is refused. The slave's settings are read
  // through the master.
  fake_port();
  ~fake_port();
  fake_port(const fake_port&) = delete;
  fake_port& operator=(const fake_port&) = delete;

  const std::string& slave_name() const { return slave_name_; }

  // Writes all of bytes into the master side. Anything the slave side sent
  // back (echo before the binary set the port raw) is read and dropped.
  void write(std::string_view bytes);
  // The port's settings as they stand now.
  termios settings() const;
  // True once the port is set as the BIOS call asks: 4800 baud, raw.
  bool at_line_format() const;
  // The port goes away, as when its cable is pulled.
  void close();

 private:
  void drain();

  int master_ = -1;
  std::string slave_name_;
};

// A stable name for a port that a test can re-point at another one: a
// symlink, switched over in one step.
class port_link {
 public:
  port_link(std::filesystem::path at, const fake_port& port);
  const std::filesystem::path& path() const { return path_; }
  void point_at(const fake_port& port);

 private:
  std::filesystem::path path_;
};

// Writes a stream into a port at exactly the line rate, in 10 ms slices,
// on a thread of its own, from start until stop (or destruction).
class paced_feed {
 public:
  static constexpr int bytes_per_second = 480;

  // next(n) gives the next n bytes of the stream.
  paced_feed(fake_port& port, std::function<std::string(std::size_t)> next);
  ~paced_feed();
  paced_feed(const paced_feed&) = delete;
  paced_feed& operator=(const paced_feed&) = delete;

  void stop();
  std::size_t bytes_written() const { return written_.load(); }
  // Why the feed stopped early (the port took no more); empty while it runs.
  std::string error() const;

 private:
  void run();

  fake_port& port_;
  std::function<std::string(std::size_t)> next_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> written_{0};
  mutable std::mutex error_lock_;
  std::string error_;
  std::thread thread_;
};

}  // namespace e2e
