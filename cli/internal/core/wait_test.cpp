// The bounded wait: its deadline on the program's clock, failed polls given
// back, and Ctrl-C, which ends a pause or a request at once.
#include "cli/internal/core/wait.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "cli/internal/core/wait_testing.h"
#include "sdk/client.h"
#include "testing/fake_server.h"

namespace vost::cli {
namespace {

const go::Time kStart = go::parse(go::kRFC3339, "2026-11-09T02:00:00Z");

TEST(Wait, DeadlineOnTheProgramsClock) {
  testsupport::FakeWaitClock clock(kStart);
  Wait w(10 * go::kMinute);
  EXPECT_TRUE(w.deadline().Equal(kStart.Add(10 * go::kMinute)));
  EXPECT_FALSE(w.reached());
  w.pause(10 * go::kMinute - go::kNanosecond);
  EXPECT_FALSE(w.reached());
  EXPECT_EQ(w.left(), go::kNanosecond);
  w.pause(go::kNanosecond);
  EXPECT_TRUE(w.reached());
  EXPECT_FALSE(w.past());
  w.pause(go::kNanosecond);
  EXPECT_TRUE(w.past());
  EXPECT_EQ(clock.pauses().size(), 3u);
}

TEST(Wait, AttemptGivesAFailureBackAndCallThrowsIt) {
  Wait w(go::kMinute);
  EXPECT_FALSE(w.attempt([](const httpx::Context&) {}));
  auto failed = w.attempt([](const httpx::Context&) { throw go::Error("refused"); });
  ASSERT_TRUE(failed);
  EXPECT_THROW(std::rethrow_exception(failed), go::Error);
  EXPECT_EQ(failureText(failed), "refused");
  EXPECT_THROW(w.call([](const httpx::Context&) { throw go::Error("refused"); }), go::Error);
  // Each request has its own limit.
  w.call([](const httpx::Context& ctx) {
    ASSERT_TRUE(ctx.deadline());
    EXPECT_LE(*ctx.deadline() - httpx::Context::Clock::now(), std::chrono::seconds(30));
  });
}

bool stopped(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return go::is(e, errStoppedWaiting) && std::string(e.what()) == "stopped waiting: it goes on at the location";
  }
  return false;
}

TEST(Wait, CtrlCEndsAPauseOrARequestAtOnce) {
  {
    Wait w(go::kHour);
    ::raise(SIGINT);
    EXPECT_TRUE(stopped([&] { w.pause(go::kHour); }));
    EXPECT_TRUE(stopped([&] { w.attempt([](const httpx::Context&) {}); }));
  }
  {
    // A location that never answers: the request ends with the interrupt.
    testing::FakeServer silent({.silent = true});
    sdk::Client client = sdk::New({.Server = silent.url()});
    Wait w(go::kHour);
    EXPECT_TRUE(stopped([&] {
      w.attempt([&](const httpx::Context& ctx) {
        ::raise(SIGINT);
        client.DoContext(ctx, "GET", "/v1/setup");
      });
    }));
  }
  // Outside a wait Ctrl-C is the process's again: nothing here is left to catch it.
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(Ago, RoundsToWholeSeconds) {
  go::ScopedClock fixed(kStart);
  EXPECT_EQ(ago(kStart), "0s ago");
  EXPECT_EQ(ago(kStart.Add(-(go::kHour + 500 * go::kMillisecond))), "1h0m1s ago");
  EXPECT_EQ(ago(kStart.Add(-(59 * go::kSecond + 499 * go::kMillisecond))), "59s ago");
  EXPECT_EQ(ago(kStart.Add(3 * go::kSecond)), "-3s ago");
}

}  // namespace
}  // namespace vost::cli
