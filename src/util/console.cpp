/*
 * Writes diagnostic lines. Two atomic flags choose the stream or drop the output, and a mutex
 * makes each write and flush one unit.
 */
#include "util/console.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace velto::util {
namespace {
std::atomic<bool> g_toStderr{false};
std::atomic<bool> g_silent{false};
std::mutex g_mu;
}  // namespace

void ConsoleLine(std::string_view text) {
  if (g_silent.load()) return;
  // The newline is appended before the lock is taken, so the whole line goes out in one fwrite.
  std::string line(text);
  line.push_back('\n');
  std::lock_guard lock(g_mu);
  FILE* out = g_toStderr.load() ? stderr : stdout;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

void UseStderrForConsole(bool on) { g_toStderr.store(on); }

void SilenceConsole(bool on) { g_silent.store(on); }

}  // namespace velto::util
