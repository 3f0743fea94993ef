/*
 * Runs the bounded fuzz loop as a chain of forked children watched by one parent. Supervise maps
 * one anonymous shared Shared block, resets its counters and forks; RunChild then mutates inputs,
 * runs them through RunInput and publishes the current input, its start time and its slowest and
 * most memory-hungry inputs there. The parent polls each child, kills it when one input runs past
 * the limit, classifies its exit with Kind, saves inputs and logs, and forks the next until time
 * or inputs run out; per-child outcome files are merged at the end.
 */
#include "supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "seeds.h"
#include "targets.h"

namespace velto::fuzz {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Exit status the child itself uses after passing the resident memory limit; Kind reports it as
// "memory".
constexpr int kMemoryExit = 42;
constexpr int kLeakExit = 23;  // LeakSanitizer's exit code
// A child exits after this many inputs, so leaks are checked and a fresh process starts at least
// every 20000 inputs.
constexpr uint64_t kInputsPerChild = 20000;
// The pool holds at most 512 inputs, seeds included, and only takes inputs under 64 KiB.
constexpr size_t kPoolLimit = 512;
constexpr size_t kPoolInputLimit = 64 << 10;

// What a child shows its supervisor while it runs.
struct Shared {
  std::atomic<uint64_t> tried;
  std::atomic<uint64_t> runningSinceMs;  // 0 between inputs
  std::atomic<uint64_t> inputSize;
  std::atomic<uint64_t> peakRssKb;
  std::atomic<uint64_t> slowestUs;
  std::atomic<uint64_t> slowestSize;
  std::atomic<uint64_t> biggestRiseKb;  // of the peak, by one input
  std::atomic<uint64_t> biggestSize;
  // Plain buffers, read by the parent only after waitpid has reaped the child; their lengths are
  // in inputSize, slowestSize and biggestSize.
  char input[kMaxInput];
  char slowest[kMaxInput];
  char biggest[kMaxInput];
};

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count());
}

// ru_maxrss is the process's peak resident size so far, not its current size, so successive
// readings never fall.
uint64_t RssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<uint64_t>(u.ru_maxrss);
}

void WriteFile(const fs::path& path, const char* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

[[noreturn]] void RunChild(const Options& o, const std::vector<std::string>& seeds, Shared* shared,
                           int index, Clock::time_point deadline, uint64_t budget) {
  const fs::path log = fs::path(o.OutDir) / ("child-" + std::to_string(index) + ".log");
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  // A distinct, repeatable stream per child: seed 1 and child 2 give 1000005.
  Mutator mutator(o.TargetFormat, o.Seed * 1000003u + static_cast<uint64_t>(index));
  std::vector<std::string> pool = seeds;
  std::map<std::string, uint64_t> outcomes;
  RunContext context;
  context.ScratchPath =
      (fs::path(o.OutDir) / ("scratch-" + std::to_string(index) + ".bin")).string();

  for (uint64_t n = 0; n < budget && Clock::now() < deadline; ++n) {
    // Half the time from a seed, so that the pool's oddities do not take
    // over.
    const std::string& base =
        mutator.OneIn(2) ? seeds[mutator.Below(seeds.size())] : pool[mutator.Below(pool.size())];
    const std::string& other = pool[mutator.Below(pool.size())];
    const std::string input = mutator.Mutate(base, other);
    // Copied to shared memory before it runs, so the parent can save it if the child dies or is
    // killed inside RunInput.
    std::memcpy(shared->input, input.data(), input.size());
    shared->inputSize = input.size();
    context.Random = mutator.Next();

    const auto started = Clock::now();
    // Set just before and cleared just after the run, so the parent times only the target, never
    // mutation or bookkeeping.
    shared->runningSinceMs = NowMs();
    const std::string outcome = RunInput(o.TargetFormat, input, context);
    shared->runningSinceMs = 0;
    const auto us = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
    shared->tried = n + 1;
    if (us > shared->slowestUs) {
      shared->slowestUs = us;
      shared->slowestSize = input.size();
      std::memcpy(shared->slowest, input.data(), input.size());
    }
    const uint64_t rss = RssKb();
    if (rss > shared->peakRssKb) {
      // n > 0 skips the first input, whose rise from the reset peak of 0 would be the whole
      // process's memory.
      if (n > 0 && rss - shared->peakRssKb > shared->biggestRiseKb) {
        shared->biggestRiseKb = rss - shared->peakRssKb;
        shared->biggestSize = input.size();
        std::memcpy(shared->biggest, input.data(), input.size());
      }
      shared->peakRssKb = rss;
    }
    // _exit skips exit-time handlers, so no outcome table is written, and the last input stays in
    // shared->input for the parent to save.
    if (rss > o.RssLimitMb * 1024) {
      std::fprintf(stderr, "velto-fuzz: resident memory %llu MB after this input\n",
                   static_cast<unsigned long long>(rss / 1024));
      std::fflush(stderr);
      ::_exit(kMemoryExit);
    }

    // An input that came out a new way is worth mutating further.
    if (++outcomes[outcome] == 1 && input.size() < kPoolInputLimit) {
      if (pool.size() < kPoolLimit) {
        pool.push_back(input);
      } else {
        // A full pool overwrites a random slot past the seeds: with 33 seeds the index falls in
        // [33, 512), so seeds are never replaced.
        pool[seeds.size() + mutator.Below(pool.size() - seeds.size())] = input;
      }
    }
  }
  std::ofstream table(fs::path(o.OutDir) / ("outcomes-" + std::to_string(index) + ".txt"));
  for (const auto& [text, count] : outcomes) table << count << '\t' << text << '\n';
  table.close();
  std::exit(0);  // LeakSanitizer checks here
}

std::string Kind(int status, bool timedOut) {
  // Checked first, since a child killed for a hang has a SIGKILL status that would otherwise read
  // as a crash.
  if (timedOut) return "hang";
  if (WIFEXITED(status)) {
    switch (WEXITSTATUS(status)) {
      case 0:
        return "";
      case kMemoryExit:
        return "memory";
      case kLeakExit:
        return "leak";
      // Any other exit code, and any death by signal, including the abort from a disagreement,
      // counts as a crash.
      default:
        return "crash";
    }
  }
  return "crash";
}

}  // namespace

int Supervise(const Options& o) {
  fs::create_directories(o.OutDir);
  const std::vector<std::string> seeds = SeedsFor(o.TargetFormat);
  void* mem =
      ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    std::perror("mmap");
    return 2;
  }
  // Built in memory mapped before any fork, so the parent and every child share one Shared and the
  // child's atomic writes are visible to the parent.
  auto* shared = new (mem) Shared();

  const auto start = Clock::now();
  // Seconds 0 means no deadline; 1.5 gives 1500 ms. Children get the same deadline and stop by
  // themselves.
  const auto deadline =
      o.Seconds > 0 ? start + std::chrono::milliseconds(static_cast<int64_t>(o.Seconds * 1000))
                    : Clock::time_point::max();
  uint64_t total = 0, peakRssKb = 0, slowestUs = 0, slowestSize = 0, biggestRiseKb = 0;
  std::map<std::string, int> found;
  int children = 0;
  while (Clock::now() < deadline && (o.Iterations == 0 || total < o.Iterations)) {
    // With Iterations 50000 and 45000 done, the next child gets min(20000, 5000) = 5000 inputs.
    const uint64_t budget =
        o.Iterations == 0 ? kInputsPerChild : std::min(kInputsPerChild, o.Iterations - total);
    shared->tried = 0;
    shared->runningSinceMs = 0;
    shared->inputSize = 0;
    shared->slowestUs = 0;
    shared->peakRssKb = 0;
    shared->biggestRiseKb = 0;
    const int index = children++;
    // Flushes stdio buffers so text buffered in the parent is not written a second time by the
    // child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("fork");
      return 2;
    }
    if (pid == 0) RunChild(o, seeds, shared, index, deadline, budget);

    int status = 0;
    bool timedOut = false;
    // Polls every 20 ms without blocking so the parent can watch runningSinceMs; after a kill it
    // keeps waiting until waitpid reaps the child.
    for (;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      const uint64_t since = shared->runningSinceMs;
      // since is 0 between inputs, so mutation time never counts; the kill comes at most one poll
      // after the limit passes, and only once per child.
      if (!timedOut && since != 0 && NowMs() - since > o.TimeoutMs) {
        ::kill(pid, SIGKILL);
        timedOut = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    total += shared->tried;
    peakRssKb = std::max<uint64_t>(peakRssKb, shared->peakRssKb);
    if (shared->biggestRiseKb > biggestRiseKb) {
      biggestRiseKb = shared->biggestRiseKb;
      WriteFile(fs::path(o.OutDir) / "biggest.bin", shared->biggest, shared->biggestSize);
    }
    if (shared->slowestUs > slowestUs) {
      slowestUs = shared->slowestUs;
      slowestSize = shared->slowestSize;
      WriteFile(fs::path(o.OutDir) / "slowest.bin", shared->slowest, slowestSize);
    }

    const fs::path log = fs::path(o.OutDir) / ("child-" + std::to_string(index) + ".log");
    const std::string kind = Kind(status, timedOut);
    std::error_code ec;
    // The scratch file goes whatever the outcome; a clean child's log goes too, so the logs left
    // belong to findings.
    fs::remove(fs::path(o.OutDir) / ("scratch-" + std::to_string(index) + ".bin"), ec);
    if (kind.empty()) {
      fs::remove(log, ec);
      continue;
    }
    ++found[kind];
    const fs::path saved = fs::path(o.OutDir) / (kind + "-" + std::to_string(index) + ".bin");
    // A leak is reported only at exit, after the last input finished, so no input is saved for it.
    if (kind != "leak") {
      // The input the child was running when it died (for a memory finding,
      // the last one it ran).
      WriteFile(saved, shared->input, std::min<size_t>(shared->inputSize, kMaxInput));
      ++total;
    }
    std::printf("velto-fuzz %s: %s, log %s%s%s\n", o.TargetName.c_str(), kind.c_str(), log.c_str(),
                kind != "leak" ? ", input " : "", kind != "leak" ? saved.c_str() : "");
    std::fflush(stdout);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();

  // One table of outcomes over all children.
  std::map<std::string, uint64_t> outcomes;
  // A child that died or was killed wrote no outcome file; the stream then fails to open and adds
  // nothing.
  for (int i = 0; i < children; ++i) {
    const fs::path part = fs::path(o.OutDir) / ("outcomes-" + std::to_string(i) + ".txt");
    std::ifstream in(part);
    std::string line;
    while (std::getline(in, line)) {
      const size_t tab = line.find('\t');
      if (tab != std::string::npos)
        outcomes[line.substr(tab + 1)] += std::stoull(line.substr(0, tab));
    }
    in.close();
    std::error_code ec;
    fs::remove(part, ec);
  }
  std::vector<std::pair<uint64_t, std::string>> sorted;
  for (const auto& [text, count] : outcomes) sorted.emplace_back(count, text);
  std::sort(sorted.rbegin(), sorted.rend());
  {
    std::ofstream table(fs::path(o.OutDir) / "outcomes.txt");
    for (const auto& [count, text] : sorted) table << count << '\t' << text << '\n';
  }

  rusage childrenUsage{};
  // Largest peak among all reaped children, killed ones included, whose shared reading may predate
  // their last input.
  getrusage(RUSAGE_CHILDREN, &childrenUsage);
  peakRssKb = std::max<uint64_t>(peakRssKb, static_cast<uint64_t>(childrenUsage.ru_maxrss));
  const int findings = found["crash"] + found["hang"] + found["memory"] + found["leak"];
  std::printf("velto-fuzz %s: %llu inputs in %.0f s (%.0f/s), %d child processes, seed %llu\n",
              o.TargetName.c_str(), static_cast<unsigned long long>(total), secs,
              secs > 0 ? total / secs : 0.0, children, static_cast<unsigned long long>(o.Seed));
  std::printf("findings: %d crashes, %d hangs (over %llu ms), %d over %llu MB, %d leaks\n",
              found["crash"], found["hang"], static_cast<unsigned long long>(o.TimeoutMs),
              found["memory"], static_cast<unsigned long long>(o.RssLimitMb), found["leak"]);
  std::printf("slowest input: %.1f ms (%llu bytes, saved as %s)\n", slowestUs / 1000.0,
              static_cast<unsigned long long>(slowestSize),
              (fs::path(o.OutDir) / "slowest.bin").c_str());
  std::printf("peak resident memory of a child: %llu MB (sanitizers included); most one input\n"
              "  added to a child's peak: %llu MB (saved as %s)\n",
              static_cast<unsigned long long>(peakRssKb / 1024),
              static_cast<unsigned long long>(biggestRiseKb / 1024),
              (fs::path(o.OutDir) / "biggest.bin").c_str());
  std::printf("distinct outcomes: %zu (counts in %s)\n", sorted.size(),
              (fs::path(o.OutDir) / "outcomes.txt").c_str());
  ::munmap(mem, sizeof(Shared));
  return findings == 0 ? 0 : 1;
}

}  // namespace velto::fuzz
