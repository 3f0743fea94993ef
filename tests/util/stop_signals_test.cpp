#include "util/stop_signals.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace velto::util {
namespace {

std::atomic<int> g_seen{0};
extern "C" void CountSignal(int) { g_seen.fetch_add(1); }

// Puts a counting handler for SIGTERM in place and takes it away again.
class PreviousHandler {
 public:
  PreviousHandler() {
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, &old_);
    g_seen = 0;
  }
  ~PreviousHandler() { ::sigaction(SIGTERM, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

TEST(StopSignals, ARequestWakesTheWaiterAndNamesItsSignal) {
  PreviousHandler previous;
  auto stop = StopSignals::Catch({});
  ASSERT_TRUE(stop);
  EXPECT_FALSE((*stop)->WaitFor(std::chrono::milliseconds(1)));
  EXPECT_EQ((*stop)->Caught(), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE((*stop)->WaitFor(std::chrono::seconds(5)));
  EXPECT_EQ((*stop)->Caught(), SIGTERM);
  EXPECT_EQ(g_seen.load(), 0) << "the handler in place before saw the request";
}

TEST(StopSignals, ThePreviousHandlerComesBackOnlyWhenNoStopCame) {
  {
    PreviousHandler previous;
    auto stop = StopSignals::Catch({});
    ASSERT_TRUE(stop);
    stop->reset();
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(g_seen.load(), 1) << "not stopping: the earlier handler is back";
  }
  // Once stopping, a request repeated while the process winds down (after
  // the catcher has gone) is absorbed: with the default action back, this
  // raise would end the test program.
  for (bool byNotify : {false, true}) {
    PreviousHandler previous;
    auto stop = StopSignals::Catch({});
    ASSERT_TRUE(stop);
    if (byNotify)
      (*stop)->Notify();
    else
      ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE((*stop)->WaitFor(std::chrono::seconds(5)));
    stop->reset();
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(g_seen.load(), 0) << (byNotify ? "after Notify" : "after a request");
  }
}

}  // namespace
}  // namespace velto::util
