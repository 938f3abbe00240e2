// Other programs, run by a test: a command whose output it reads, and the
// environment it gives the program under test.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace support {

struct program_result {
  int status = -1;  // the exit status; -1 when it did not exit (a signal)
  std::string out;  // its standard output
};

// Runs a program found on the PATH, with no shell between, to its end.
// Throws std::runtime_error when it cannot be started.
program_result run_program(const std::vector<std::string>& argv);

// A word for a shell command line: inside single quotes, each ' spelt '\''.
std::string shell_word(const std::string& text);

// This process's environment with each NAME=VALUE given set (any entry of
// that name before is dropped), as posix_spawn takes it: call pointers() on
// an object that lives until the spawn.
class environment {
 public:
  explicit environment(const std::vector<std::pair<std::string, std::string>>& set);
  char** pointers() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace support
