// SPDX-License-Identifier: Apache-2.0
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace symwarp_cli {

// Redraws a 40-character bar over itself on stderr, and draws nothing when stderr is not a
// terminal.
ProgressBar::ProgressBar(int64_t total) : total_(total), enabled_(isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() {
  if (drawn_) std::fputc('\n', stderr);
}

void ProgressBar::update(int64_t done) {
  if (!enabled_ || total_ <= 0) return;
  constexpr int kBarWidth = 40;
  // Multiplies before dividing, so 3 of 8 gives 120 / 8 = 15 marks. done must lie between 0 and
  // total_.
  const int filled = static_cast<int>(kBarWidth * done / total_);
  const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
  std::fprintf(stderr, "\rwarping [%s] %lld/%lld", bar.c_str(), static_cast<long long>(done),
               static_cast<long long>(total_));
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace symwarp_cli
