// The whole of a file, as bytes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace support {

// Empty when the file cannot be opened.
std::optional<std::string> read_file(const std::filesystem::path& path);
// The file's bytes, or an empty text when it cannot be opened.
std::string file_text(const std::filesystem::path& path);

}  // namespace support
