// SPDX-License-Identifier: Apache-2.0
#include "staged_file.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "cli_error.h"

namespace symwarp_cli {
namespace {

// The temporary files alive right now and whether the outputs are in place,
// guarded by one mutex that the watching thread takes before it acts; so a
// file is never created, renamed or removed halfway through an interrupt.
std::mutex g_mutex;
std::vector<const StagedFile*> g_pending;
bool g_committed = false;

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void on_interrupt(int sig) {
  std::lock_guard<std::mutex> lock(g_mutex);  // held until the process ends
  if (g_committed) {
    std::fputs("symwarp: interrupted after both outputs were complete; they are kept\n", stderr);
    std::fflush(stderr);
    _exit(kExitOk);
  }
  for (const StagedFile* file : g_pending) unlink(file->temp_path().c_str());
  std::fputs("symwarp: interrupted\n", stderr);
  std::fflush(stderr);
  // End by the signal itself, so that a calling shell or script sees it.
  std::signal(sig, SIG_DFL);
  const sigset_t set = interrupt_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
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

void watch_for_interrupts() {
  const sigset_t set = interrupt_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) on_interrupt(sig);
    }
  }).detach();
}

StagedFile::StagedFile(const std::string& final_path) : final_path_(final_path) {
  std::string pattern = directory_of(final_path) + "/." + name_of(final_path) + ".XXXXXX";
  std::lock_guard<std::mutex> lock(g_mutex);
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw output_error(final_path + ": cannot create (" + std::strerror(errno) + ")");
  // mkstemp makes the file private; give it the mode a plain create would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  temp_path_ = pattern;
  g_pending.push_back(this);
}

StagedFile::~StagedFile() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (temp_path_.empty()) return;
  unlink(temp_path_.c_str());
  g_pending.erase(std::find(g_pending.begin(), g_pending.end(), this));
}

void StagedFile::commit_locked() {
  if (std::rename(temp_path_.c_str(), final_path_.c_str()) != 0)
    throw output_error(final_path_ + ": cannot rename into place (" + std::strerror(errno) + ")");
  g_pending.erase(std::find(g_pending.begin(), g_pending.end(), this));
  temp_path_.clear();
}

void StagedFile::commit() {
  std::lock_guard<std::mutex> lock(g_mutex);
  commit_locked();
}

void commit_together(StagedFile& a, StagedFile& b) {
  std::lock_guard<std::mutex> lock(g_mutex);
  a.commit_locked();
  b.commit_locked();
  g_committed = true;
}

}  // namespace symwarp_cli
