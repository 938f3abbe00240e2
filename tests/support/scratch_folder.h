// A folder of its own for one test, benchmark or fuzz run, removed with all
// it holds at the end.
//
//   support::scratch_folder dir("nmeamon-line");
//   std::string log = dir / "nmea.log";
#pragma once

#include <string>
#include <string_view>

namespace support {

struct scratch_folder {
  // In the temporary folder, or in memory (/dev/shm) where there is one: a
  // run that syncs every record then costs the CPU, not the disk.
  enum class place { temporary, memory };

  // Named PREFIX-XXXXXX; throws std::runtime_error when it cannot be made.
  explicit scratch_folder(std::string_view prefix = "nmeamon-test", place where = place::temporary);
  // Removed even when a test took its write permission away.
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;

  std::string operator/(std::string_view leaf) const { return path + "/" + std::string(leaf); }

  std::string path;
  // Left in place at the end (to look at after a failure).
  bool keep = false;
};

}  // namespace support
