// SPDX-License-Identifier: Apache-2.0
// The command line: which command to run and its options.
#ifndef SYMWARP_TOOLS_ARGS_H
#define SYMWARP_TOOLS_ARGS_H

#include <optional>
#include <string>
#include <vector>

#include "demo/demo_command.h"
#include "warp_command.h"

namespace symwarp_cli {

enum class Command { kHelp, kVersion, kWarp, kDemo };

struct CommandLine {
  Command command = Command::kHelp;
  WarpOptions warp;
  DemoOptions demo;
};

// Parses the arguments after the program name; throws a usage CliError.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The text of `symwarp --help`.
const char* help_text();

}  // namespace symwarp_cli

#endif
