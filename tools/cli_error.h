// SPDX-License-Identifier: Apache-2.0
// The one error type of the tool: a message for stderr and the exit code it
// ends the program with.
#ifndef SYMWARP_TOOLS_CLI_ERROR_H
#define SYMWARP_TOOLS_CLI_ERROR_H

#include <stdexcept>
#include <string>

namespace symwarp_cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 1,        // bad command line
  kExitBadInput = 2,     // an input file is missing, unreadable or does not fit
  kExitOutputError = 3,  // an output file could not be written
  kExitWarpFailed = 4,   // the library refused the call or memory ran out
};

// An interrupted run ends by the signal itself (SIGINT, SIGTERM or SIGHUP),
// so a shell sees 128 + its number: 130, 143 or 129.

class CliError : public std::runtime_error {
 public:
  CliError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ExitCode code() const { return code_; }

 private:
  ExitCode code_;
};

inline CliError usage_error(const std::string& m) { return CliError(kExitUsage, m); }
inline CliError input_error(const std::string& m) { return CliError(kExitBadInput, m); }
inline CliError output_error(const std::string& m) { return CliError(kExitOutputError, m); }
// `what` names what could not be held: "a window of 2 pages of a.tif (...)".
inline CliError memory_error(const std::string& what) {
  return CliError(kExitWarpFailed, "out of memory: cannot hold " + what);
}

}  // namespace symwarp_cli

#endif
