// Who else reads a serial port. A port opened beside another reader splits
// its bytes with it, and a reader that takes neither a lock nor the port
// exclusively (gpsd) is not kept out by the kernel, so before a port is
// taken two places are looked at: the processes that /proc shows holding
// it open, and a gpsd on this machine, asked which devices it reads.
//
// What stays unseen: an ordinary user sees the descriptors of its own
// processes only, and a service with ProtectProc=invisible (nmeamon's unit)
// those of its own; a process in another PID namespace is not seen at all.
// Only a gpsd on the loopback at its own port, 2947, is asked.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace line {

struct port_holder {
  std::string name;  // the process's command name
  pid_t pid = 0;
};

// The first process that /proc shows holding the character device
// `device` (its device number, st_rdev) open, whatever the path it opened
// it by; own_fd is this process's own descriptor of it (-1 for none),
// which does not count.
std::optional<port_holder> process_holding(dev_t device, int own_fd);

// How long start-up waits for gpsd's answer at most: a gpsd answers within
// milliseconds, and one that does not answer must not hold start-up up.
inline constexpr std::chrono::milliseconds gpsd_patience{250};

// Whether the gpsd listening on the loopback at port (127.0.0.1, then ::1)
// reads the device: asked with ?DEVICES; and each path it names compared
// by device number. No gpsd, or none that answers within patience, is no.
bool gpsd_reads(dev_t device, const std::string& port,
                std::chrono::milliseconds patience = gpsd_patience);

// The reason a port is not taken: "in use by minicom (pid 1234)", with the
// way to share it when the holder is gpsd.
std::string in_use_by(const port_holder& holder);
// The same for the gpsd on this machine, whose process is not seen.
std::string in_use_by_gpsd(const std::string& port);

}  // namespace line
