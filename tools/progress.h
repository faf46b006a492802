// SPDX-License-Identifier: Apache-2.0
// A one-line progress bar on stderr, drawn only when stderr is a terminal so
// that logs and pipes stay clean.
#ifndef SYMWARP_TOOLS_PROGRESS_H
#define SYMWARP_TOOLS_PROGRESS_H

#include <cstdint>

namespace symwarp_cli {

class ProgressBar {
 public:
  explicit ProgressBar(int64_t total);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();  // ends the line if anything was drawn

  bool enabled() const { return enabled_; }
  void update(int64_t done);

 private:
  int64_t total_;
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace symwarp_cli

#endif
