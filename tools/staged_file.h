// SPDX-License-Identifier: Apache-2.0
// An output written under a hidden temporary name in its own directory and
// renamed into place only when complete, so that a failure (or Ctrl-C) never
// leaves a partial file under the name the user asked for.
#ifndef SYMWARP_TOOLS_STAGED_FILE_H
#define SYMWARP_TOOLS_STAGED_FILE_H

#include <string>

namespace symwarp_cli {

// Takes SIGINT, SIGTERM and SIGHUP away from every thread and hands them to
// one watching thread: on a signal it removes the temporary file of every
// StagedFile alive, prints "symwarp: interrupted" and ends the process by the
// same signal (a shell sees 128 + its number). Once commit_together has put
// every output in place, it says so instead and exits 0. Call at the start
// of main, before any other thread exists, so that every thread inherits
// the blocked signals.
void watch_for_interrupts();

class StagedFile {
 public:
  // Creates the temporary file; throws an output CliError when it cannot.
  explicit StagedFile(const std::string& final_path);
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~StagedFile();

  // Where to write the contents.
  const std::string& temp_path() const { return temp_path_; }
  // Renames the temporary file to the final name.
  void commit();

 private:
  friend void commit_together(StagedFile& a, StagedFile& b);
  void commit_locked();

  std::string final_path_;
  std::string temp_path_;
};

// Commits both files as one step that an interrupt cannot split: a signal
// that comes before it removes both temporary files, one that comes after
// finds both outputs complete.
void commit_together(StagedFile& a, StagedFile& b);

}  // namespace symwarp_cli

#endif
