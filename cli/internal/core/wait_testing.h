// A clock for tests of waits (header only, tests only): while it lives,
// go::now() reads it and the pause between polls moves it on instead of
// sleeping, so a wait of an hour runs in the time its requests take.
//
//   FakeWaitClock clock(go::parse(go::kRFC3339, "2026-11-09T02:00:00Z"));
//   ... run the command in process ...
//   EXPECT_EQ(clock.pauses().size(), 200u);
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "cli/internal/core/wait.h"
#include "internal/gocompat/time.h"

namespace vost::cli::testsupport {

class FakeWaitClock {
 public:
  explicit FakeWaitClock(go::Time start) : now_(start), clock_([this] { return now(); }), saved_(pollSleep()) {
    pollSleep() = [this](const httpx::Context& ctx, go::Duration d) {
      ctx.check();
      std::lock_guard l(mu_);
      pauses_.push_back(d);
      now_ = now_.Add(d);
    };
  }
  ~FakeWaitClock() { pollSleep() = saved_; }
  FakeWaitClock(const FakeWaitClock&) = delete;
  FakeWaitClock& operator=(const FakeWaitClock&) = delete;

  go::Time now() const {
    std::lock_guard l(mu_);
    return now_;
  }
  // The pauses taken so far, in order.
  std::vector<go::Duration> pauses() const {
    std::lock_guard l(mu_);
    return pauses_;
  }

 private:
  mutable std::mutex mu_;
  go::Time now_;
  std::vector<go::Duration> pauses_;
  go::ScopedClock clock_;
  PollSleep saved_;
};

// A shorter limit for each poll request while it lives, so that a test of a
// location that stops answering ends in a fraction of a second:
//   ShortPollRequests limit(std::chrono::milliseconds(200));
class ShortPollRequests {
 public:
  explicit ShortPollRequests(std::chrono::milliseconds limit) : saved_(pollRequestLimit()) {
    pollRequestLimit() = static_cast<int64_t>(limit.count()) * go::kMillisecond;
  }
  ~ShortPollRequests() { pollRequestLimit() = saved_; }
  ShortPollRequests(const ShortPollRequests&) = delete;
  ShortPollRequests& operator=(const ShortPollRequests&) = delete;

 private:
  go::Duration saved_;
};

}  // namespace vost::cli::testsupport
