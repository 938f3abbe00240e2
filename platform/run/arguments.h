// The program's own arguments. The monitor takes none; the platform answers
// --help and --version before it boots anything, and refuses the rest.
#pragma once

#include <optional>

namespace run {

// Empty when the machine is to boot (no arguments); else the exit status,
// the usage, the version or the error having been printed.
std::optional<int> answer_arguments(int argc, const char* const* argv);

}  // namespace run
