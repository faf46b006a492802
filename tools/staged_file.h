// An output written under a hidden temporary name in its own directory and
// renamed into place only when complete, so that a failure (or Ctrl-C) never
// leaves a partial file under the name the user asked for.
#ifndef SYMWARP_TOOLS_STAGED_FILE_H
#define SYMWARP_TOOLS_STAGED_FILE_H

#include <string>

namespace symwarp_cli {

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
  std::string final_path_;
  std::string temp_path_;
  int slot_ = -1;  // entry in the list that SIGINT and SIGTERM clean up
};

}  // namespace symwarp_cli

#endif
