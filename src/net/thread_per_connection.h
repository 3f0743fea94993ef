// An httplib task queue that serves each connection on a thread of its own,
// so that a request running for minutes (a cut) neither waits behind others
// nor holds them up. At most `limit` connections are served at once; the
// accepting thread waits for a free slot beyond that. Finished threads are
// joined as new ones start, the rest at shutdown (which waits for them).
// When no thread can be had, the connection is served on the accepting
// thread rather than dropped.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace velto::net {

class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(size_t limit) : limit_(limit) {}
  ~ThreadPerConnection() override { shutdown(); }

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  struct Worker {
    std::thread Thread;
    bool Done = false;
  };

  const size_t limit_;
  std::mutex mu_;
  std::condition_variable slotFree_;
  std::list<Worker> workers_;
  size_t active_ = 0;
};

}  // namespace velto::net
