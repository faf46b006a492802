// SPDX-License-Identifier: Apache-2.0
// symwarp: command-line front end of the library.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "args.h"
#include "cli_error.h"
#include "staged_file.h"

using namespace symwarp_cli;

// Parses the arguments, runs the one command they name and turns the outcome into the process's
// exit code. Failures arrive as exceptions: a CliError brings its own message and code, while a
// bad_alloc that nothing below has converted ends with kExitWarpFailed.
int main(int argc, char** argv) {
  watch_for_interrupts();  // before any other thread starts
  try {
    const CommandLine line = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    switch (line.command) {
      case Command::kHelp: std::fputs(help_text(), stdout); break;
      case Command::kVersion: std::printf("symwarp %s\n", SYMWARP_VERSION); break;
      case Command::kWarp: run_warp(line.warp); break;
      case Command::kDemo: run_demo(line.demo); break;
    }
    return kExitOk;
  } catch (const CliError& e) {
    std::fprintf(stderr, "symwarp: %s\n", e.what());
    return e.code();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "symwarp: out of memory\n");
    return kExitWarpFailed;
  }
}
