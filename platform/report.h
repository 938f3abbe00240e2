// The exit report: one line per kind of loss (records not written, sentences
// dropped), printed on standard error after the termination message.
#pragma once

#include <string>

namespace platform {

// Sets the report's line for a kind of loss; a later call for the same kind
// replaces it, and an empty line takes it back.
void report_set(const std::string& kind, const std::string& line);
// Prints the report's lines, in the order their kinds were first set.
void report_print();
// A line on standard error at once, but only when standard error is not the
// user's terminal (a service's journal); on a terminal the screen owns it.
void journal(const std::string& line);

}  // namespace platform
