#include "staged_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "cli_error.h"

namespace symwarp_cli {
namespace {

// Temporary files alive right now, for the signal handler to remove.
constexpr int kSlots = 8;
std::atomic<const char*> g_pending[kSlots];

extern "C" void remove_pending_and_reraise(int sig) {
  for (auto& slot : g_pending)
    if (const char* path = slot.load()) unlink(path);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void install_signal_cleanup() {
  static const bool installed = [] {
    std::signal(SIGINT, remove_pending_and_reraise);
    std::signal(SIGTERM, remove_pending_and_reraise);
    std::signal(SIGHUP, remove_pending_and_reraise);
    return true;
  }();
  (void)installed;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

StagedFile::StagedFile(const std::string& final_path) : final_path_(final_path) {
  install_signal_cleanup();
  std::string pattern = directory_of(final_path) + "/." + name_of(final_path) + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) throw output_error(final_path + ": cannot create (" + std::strerror(errno) + ")");
  // mkstemp makes the file private; give it the mode a plain create would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  temp_path_ = buffer.data();
  for (int i = 0; i < kSlots && slot_ < 0; ++i) {
    const char* expected = nullptr;
    if (g_pending[i].compare_exchange_strong(expected, temp_path_.c_str())) slot_ = i;
  }
}

StagedFile::~StagedFile() {
  if (slot_ >= 0) g_pending[slot_].store(nullptr);
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
}

void StagedFile::commit() {
  if (std::rename(temp_path_.c_str(), final_path_.c_str()) != 0)
    throw output_error(final_path_ + ": cannot rename into place (" + std::strerror(errno) + ")");
  if (slot_ >= 0) g_pending[slot_].store(nullptr);
  slot_ = -1;
  temp_path_.clear();
}

}  // namespace symwarp_cli
