#include "platform/line/log_file.h"

#include <filesystem>
#include <system_error>

#include "platform/host/text_file.h"

namespace line {

namespace {

// As many links as the kernel follows in one path.
constexpr int most_links = 40;

}  // namespace

bool is_the_log(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path log = platform::log_name;
  fs::path at = path;
  std::error_code error;
  for (int links = 0; links < most_links; ++links) {
    const fs::file_status status = fs::symlink_status(at, error);
    if (fs::is_symlink(status)) {
      // A link that leads nowhere yet is followed as open would follow it
      // when it creates the file.
      const fs::path target = fs::read_symlink(at, error);
      if (error) return false;
      at = target.is_absolute() ? target : at.parent_path() / target;
      continue;
    }
    if (fs::exists(status)) return fs::equivalent(at, log, error);
    if (status.type() != fs::file_type::not_found) return false;
    // Not there yet: it would be made in its folder, under its own name.
    const fs::path folder = at.parent_path().empty() ? fs::path(".") : at.parent_path();
    return at.filename() == log.filename() && fs::equivalent(folder, ".", error);
  }
  return false;
}

}  // namespace line
