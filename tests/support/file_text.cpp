/*
 * Reads a whole file through stream iterators; file_text folds read_file's failure into empty
 * text, so only read_file tells missing from empty.
 */
#include "tests/support/file_text.h"

#include <fstream>
#include <iterator>

namespace support {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string file_text(const std::filesystem::path& path) {
  return read_file(path).value_or(std::string());
}

}  // namespace support
