#pragma once
// Errors that escape the program's own handling (running out of memory in the middle of
// anything, an error of a kind no handler expects): they are reported like any other
// error and end the run as failed, never with the toolkit's report of an unhandled
// exception and its exit status.

#include <string>

namespace startup {

// The words for the exception being handled (call only inside a catch block):
// "Out of memory (context)" for std::bad_alloc, what() of any other standard exception,
// "Unexpected error (context)" for anything else.
std::string describeCurrentException(const std::string& context);

// Shows describeCurrentException(context) in the error box (or on standard error). Call
// only inside a catch block. Never throws: when even that fails (for want of memory),
// "An exception occured!: Out of memory" is written to standard error.
void reportCurrentException(const std::string& context) noexcept;

}  // namespace startup
