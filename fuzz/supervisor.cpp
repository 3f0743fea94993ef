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

constexpr int kMemoryExit = 42;
constexpr int kLeakExit = 23;  // LeakSanitizer's exit code
constexpr uint64_t kInputsPerChild = 20000;
constexpr size_t kPoolLimit = 512;
constexpr size_t kPoolInputLimit = 64 << 10;

// What a child shows its supervisor while it runs.
struct Shared {
  std::atomic<uint64_t> tried;
  std::atomic<uint64_t> running_since_ms;  // 0 between inputs
  std::atomic<uint64_t> input_size;
  std::atomic<uint64_t> peak_rss_kb;
  std::atomic<uint64_t> slowest_us;
  std::atomic<uint64_t> slowest_size;
  std::atomic<uint64_t> biggest_rise_kb;  // of the peak, by one input
  std::atomic<uint64_t> biggest_size;
  char input[kMaxInput];
  char slowest[kMaxInput];
  char biggest[kMaxInput];
};

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count());
}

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
  const fs::path log = fs::path(o.out_dir) / ("child-" + std::to_string(index) + ".log");
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  Mutator mutator(o.format, o.seed * 1000003u + static_cast<uint64_t>(index));
  std::vector<std::string> pool = seeds;
  std::map<std::string, uint64_t> outcomes;
  RunContext context;
  context.scratch_path =
      (fs::path(o.out_dir) / ("scratch-" + std::to_string(index) + ".bin")).string();

  for (uint64_t n = 0; n < budget && Clock::now() < deadline; ++n) {
    // Half the time from a seed, so that the pool's oddities do not take
    // over.
    const std::string& base =
        mutator.OneIn(2) ? seeds[mutator.Below(seeds.size())] : pool[mutator.Below(pool.size())];
    const std::string& other = pool[mutator.Below(pool.size())];
    const std::string input = mutator.Mutate(base, other);
    std::memcpy(shared->input, input.data(), input.size());
    shared->input_size = input.size();
    context.random = mutator.Next();

    const auto started = Clock::now();
    shared->running_since_ms = NowMs();
    const std::string outcome = RunInput(o.format, input, context);
    shared->running_since_ms = 0;
    const auto us = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
    shared->tried = n + 1;
    if (us > shared->slowest_us) {
      shared->slowest_us = us;
      shared->slowest_size = input.size();
      std::memcpy(shared->slowest, input.data(), input.size());
    }
    const uint64_t rss = RssKb();
    if (rss > shared->peak_rss_kb) {
      if (n > 0 && rss - shared->peak_rss_kb > shared->biggest_rise_kb) {
        shared->biggest_rise_kb = rss - shared->peak_rss_kb;
        shared->biggest_size = input.size();
        std::memcpy(shared->biggest, input.data(), input.size());
      }
      shared->peak_rss_kb = rss;
    }
    if (rss > o.rss_limit_mb * 1024) {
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
        pool[seeds.size() + mutator.Below(pool.size() - seeds.size())] = input;
      }
    }
  }
  std::ofstream table(fs::path(o.out_dir) / ("outcomes-" + std::to_string(index) + ".txt"));
  for (const auto& [text, count] : outcomes) table << count << '\t' << text << '\n';
  table.close();
  std::exit(0);  // LeakSanitizer checks here
}

std::string Kind(int status, bool timed_out) {
  if (timed_out) return "hang";
  if (WIFEXITED(status)) {
    switch (WEXITSTATUS(status)) {
      case 0:
        return "";
      case kMemoryExit:
        return "memory";
      case kLeakExit:
        return "leak";
      default:
        return "crash";
    }
  }
  return "crash";
}

}  // namespace

int Supervise(const Options& o) {
  fs::create_directories(o.out_dir);
  const std::vector<std::string> seeds = SeedsFor(o.format);
  void* mem =
      ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    std::perror("mmap");
    return 2;
  }
  auto* shared = new (mem) Shared();

  const auto start = Clock::now();
  const auto deadline =
      o.seconds > 0 ? start + std::chrono::milliseconds(static_cast<int64_t>(o.seconds * 1000))
                    : Clock::time_point::max();
  uint64_t total = 0, peak_rss_kb = 0, slowest_us = 0, slowest_size = 0, biggest_rise_kb = 0;
  std::map<std::string, int> found;
  int children = 0;
  while (Clock::now() < deadline && (o.iterations == 0 || total < o.iterations)) {
    const uint64_t budget =
        o.iterations == 0 ? kInputsPerChild : std::min(kInputsPerChild, o.iterations - total);
    shared->tried = 0;
    shared->running_since_ms = 0;
    shared->input_size = 0;
    shared->slowest_us = 0;
    shared->peak_rss_kb = 0;
    shared->biggest_rise_kb = 0;
    const int index = children++;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("fork");
      return 2;
    }
    if (pid == 0) RunChild(o, seeds, shared, index, deadline, budget);

    int status = 0;
    bool timed_out = false;
    for (;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      const uint64_t since = shared->running_since_ms;
      if (!timed_out && since != 0 && NowMs() - since > o.timeout_ms) {
        ::kill(pid, SIGKILL);
        timed_out = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    total += shared->tried;
    peak_rss_kb = std::max<uint64_t>(peak_rss_kb, shared->peak_rss_kb);
    if (shared->biggest_rise_kb > biggest_rise_kb) {
      biggest_rise_kb = shared->biggest_rise_kb;
      WriteFile(fs::path(o.out_dir) / "biggest.bin", shared->biggest, shared->biggest_size);
    }
    if (shared->slowest_us > slowest_us) {
      slowest_us = shared->slowest_us;
      slowest_size = shared->slowest_size;
      WriteFile(fs::path(o.out_dir) / "slowest.bin", shared->slowest, slowest_size);
    }

    const fs::path log = fs::path(o.out_dir) / ("child-" + std::to_string(index) + ".log");
    const std::string kind = Kind(status, timed_out);
    std::error_code ec;
    fs::remove(fs::path(o.out_dir) / ("scratch-" + std::to_string(index) + ".bin"), ec);
    if (kind.empty()) {
      fs::remove(log, ec);
      continue;
    }
    ++found[kind];
    const fs::path saved = fs::path(o.out_dir) / (kind + "-" + std::to_string(index) + ".bin");
    if (kind != "leak") {
      // The input the child was running when it died (for a memory finding,
      // the last one it ran).
      WriteFile(saved, shared->input, std::min<size_t>(shared->input_size, kMaxInput));
      ++total;
    }
    std::printf("velto-fuzz %s: %s, log %s%s%s\n", o.name.c_str(), kind.c_str(), log.c_str(),
                kind != "leak" ? ", input " : "", kind != "leak" ? saved.c_str() : "");
    std::fflush(stdout);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();

  // One table of outcomes over all children.
  std::map<std::string, uint64_t> outcomes;
  for (int i = 0; i < children; ++i) {
    const fs::path part = fs::path(o.out_dir) / ("outcomes-" + std::to_string(i) + ".txt");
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
    std::ofstream table(fs::path(o.out_dir) / "outcomes.txt");
    for (const auto& [count, text] : sorted) table << count << '\t' << text << '\n';
  }

  rusage children_usage{};
  getrusage(RUSAGE_CHILDREN, &children_usage);
  peak_rss_kb = std::max<uint64_t>(peak_rss_kb, static_cast<uint64_t>(children_usage.ru_maxrss));
  const int findings = found["crash"] + found["hang"] + found["memory"] + found["leak"];
  std::printf("velto-fuzz %s: %llu inputs in %.0f s (%.0f/s), %d child processes, seed %llu\n",
              o.name.c_str(), static_cast<unsigned long long>(total), secs,
              secs > 0 ? total / secs : 0.0, children, static_cast<unsigned long long>(o.seed));
  std::printf("findings: %d crashes, %d hangs (over %llu ms), %d over %llu MB, %d leaks\n",
              found["crash"], found["hang"], static_cast<unsigned long long>(o.timeout_ms),
              found["memory"], static_cast<unsigned long long>(o.rss_limit_mb), found["leak"]);
  std::printf("slowest input: %.1f ms (%llu bytes, saved as %s)\n", slowest_us / 1000.0,
              static_cast<unsigned long long>(slowest_size),
              (fs::path(o.out_dir) / "slowest.bin").c_str());
  std::printf("peak resident memory of a child: %llu MB (sanitizers included); most one input\n"
              "  added to a child's peak: %llu MB (saved as %s)\n",
              static_cast<unsigned long long>(peak_rss_kb / 1024),
              static_cast<unsigned long long>(biggest_rise_kb / 1024),
              (fs::path(o.out_dir) / "biggest.bin").c_str());
  std::printf("distinct outcomes: %zu (counts in %s)\n", sorted.size(),
              (fs::path(o.out_dir) / "outcomes.txt").c_str());
  ::munmap(mem, sizeof(Shared));
  return findings == 0 ? 0 : 1;
}

}  // namespace velto::fuzz
