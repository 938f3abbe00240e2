/*
 * Finds a recording in the test data folder and loads it whole; loading goes through the path
 * lookup first, so a missing file is reported there.
 */
#include "tests/support/recordings.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace support {

std::string recording_path(std::string_view name) {
  const std::filesystem::path folder = NMEAMON_TESTDATA_DIR;
  const std::filesystem::path path = folder / name;
  // With an error code the check returns false instead of throwing, so an unreachable folder gives
  // the same message as a missing file.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw std::runtime_error("missing recording " + std::string(name) + ": not found in " +
                             folder.string() + " (set NMEAMON_TESTDATA_DIR to the recordings)");
  }
  return path.string();
}

std::string recording(std::string_view name) {
  const std::string path = recording_path(name);
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("recording " + std::string(name) + " cannot be read at " + path);
  // Stream-buffer iterators copy each byte, whitespace included.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace support
