/*
 * Makes a uniquely named folder on construction and removes its tree on destruction, unless the
 * owner asked to keep it.
 */
#include "tests/support/scratch_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace support {

namespace fs = std::filesystem;

scratch_folder::scratch_folder(std::string_view prefix, place where) {
  const fs::path base = where == place::memory && fs::is_directory("/dev/shm")
                            ? fs::path("/dev/shm")
                            : fs::temp_directory_path();
  std::string name = (base / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X's within name itself, so name holds the real path only after this call.
  if (::mkdtemp(name.data()) == nullptr)
    throw std::runtime_error("cannot make a scratch folder in " + base.string());
  path = name;
}

scratch_folder::~scratch_folder() {
  if (keep) return;
  std::error_code ignored;
  // Removing entries needs write and search permission on the folder. Errors are dropped because a
  // destructor must not throw.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path, ignored);
}

}  // namespace support
