// A safety net for tests that put named pipes where files are read: a
// reader that waits on a pipe would hold the whole test run. The body runs
// on a thread of its own; should it not end in time, every pipe is opened
// for writing and closed again, which lets a waiting reader go on (it reads
// nothing), and the test fails. The limit is generous: it only catches a
// hang, never measures speed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velto::testutil {

inline void RunUnlessStuckOnPipes(const std::function<void()>& body,
                                  const std::vector<std::string>& pipes) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread runner([&] {
    body();
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) {
    ADD_FAILURE() << "a read waited on a named pipe";
    while (!done) {
      lock.unlock();
      for (const std::string& pipe : pipes) {
        int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
      lock.lock();
      cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; });
    }
  }
  lock.unlock();
  runner.join();
}

}  // namespace velto::testutil
