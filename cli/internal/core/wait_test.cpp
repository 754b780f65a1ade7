// The bounded wait: its deadline on the program's clock, failed polls given
// back, and Ctrl-C, which ends a pause or a request at once.
#include "cli/internal/core/wait.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>

#include "cli/internal/core/wait_testing.h"
#include "sdk/client.h"
#include "testing/fake_server.h"

namespace vost::cli {
namespace {

const go::Time kStart = go::parse(go::kRFC3339, "2026-11-09T02:00:00Z");

TEST(Wait, DeadlineOnTheProgramsClock) {
  // The fake clock has to exist before the Wait, whose constructor reads go::now() to set the
  // deadline.
  testsupport::FakeWaitClock clock(kStart);
  Wait w(10 * go::kMinute);
  EXPECT_TRUE(w.deadline().Equal(kStart.Add(10 * go::kMinute)));
  EXPECT_FALSE(w.reached());
  // Moves the clock to one nanosecond before the deadline, the last moment at which reached() is
  // still false.
  w.pause(10 * go::kMinute - go::kNanosecond);
  EXPECT_FALSE(w.reached());
  EXPECT_EQ(w.left(), go::kNanosecond);
  // Lands exactly on the deadline, the one moment where reached() and past() differ: the time left
  // is zero, which satisfies >= but not >.
  w.pause(go::kNanosecond);
  EXPECT_TRUE(w.reached());
  EXPECT_FALSE(w.past());
  w.pause(go::kNanosecond);
  EXPECT_TRUE(w.past());
  EXPECT_EQ(clock.pauses().size(), 3u);
}

TEST(Wait, AttemptGivesAFailureBackAndCallThrowsIt) {
  Wait w(go::kMinute);
  // A null exception_ptr converts to false, which is how a loop tells success from a failure it
  // may pass over.
  EXPECT_FALSE(w.attempt([](const httpx::Context&) {}));
  auto failed = w.attempt([](const httpx::Context&) { throw go::Error("refused"); });
  ASSERT_TRUE(failed);
  EXPECT_THROW(std::rethrow_exception(failed), go::Error);
  EXPECT_EQ(failureText(failed), "refused");
  EXPECT_THROW(w.call([](const httpx::Context&) { throw go::Error("refused"); }), go::Error);
  // Each request has its own limit.
  w.call([](const httpx::Context& ctx) {
    ASSERT_TRUE(ctx.deadline());
    // Only an upper bound is checked, because some real time passes between making the context and
    // reading the clock here.
    EXPECT_LE(*ctx.deadline() - httpx::Context::Clock::now(), std::chrono::seconds(30));
  });
}

// True only if f throws an error that both matches the sentinel and carries its default text;
// returning normally or throwing another error gives false.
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
    // The Wait must be alive before the signal is raised: without it SIGINT has its default action
    // and would end the test process.
    Wait w(go::kHour);
    ::raise(SIGINT);
    EXPECT_TRUE(stopped([&] { w.pause(go::kHour); }));
    // The interrupt stays in force for the rest of the Wait's life, so this second call throws
    // from its first check and the empty poll never runs.
    EXPECT_TRUE(stopped([&] { w.attempt([](const httpx::Context&) {}); }));
  }
  {
    // A location that never answers: the request ends with the interrupt.
    testing::FakeServer silent({.silent = true});
    sdk::Client client = sdk::New({.Server = silent.url()});
    Wait w(go::kHour);
    EXPECT_TRUE(stopped([&] {
      // The signal is raised inside the poll, after attempt()'s first check has passed. The
      // request then fails through its cancelled context, and the check after the failure has to
      // replace that error with the stop error.
      w.attempt([&](const httpx::Context& ctx) {
        ::raise(SIGINT);
        client.DoContext(ctx, "GET", "/v1/setup");
      });
    }));
  }
  // Outside a wait Ctrl-C is the process's again: nothing here is left to catch it.
  struct sigaction now {};
  // With a null new action, sigaction only reads the current one. Both Waits above are out of
  // scope by now, so the default handler must be back.
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(Wait, UntilPollsEveryPeriodUntilDone) {
  testsupport::FakeWaitClock clock(kStart);
  Wait w(10 * go::kSecond);
  int polls = 0;
  // Polls run at 0, 3 and 6 s on the fake clock. The third answers true and returns before another
  // pause, which leaves two pauses, and the 10 s deadline is never reached.
  w.until(
      3 * go::kSecond, [&](const httpx::Context&) { return ++polls == 3; }, [] { return go::Error("late"); });
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(clock.pauses(), (std::vector<go::Duration>{3 * go::kSecond, 3 * go::kSecond}));
}

TEST(Wait, UntilEndsAtTheDeadlinePastOrReached) {
  struct Case {
    std::string name;
    go::Duration limit;
    Wait::Deadline end;
    // Expected number of polls at a 3 s period. With a 9 s limit, Past needs a fifth poll at 12 s,
    // while Reached stops after the fourth at 9 s. With no time at all, Past still finds 0 s not
    // past the deadline, pauses once and polls again at 3 s.
    int polls;
  } cases[] = {
      // Polls at 0, 3, 6 and 9 s: the one at 9 s is not past 9 s.
      {"past, on the deadline", 9 * go::kSecond, Wait::Deadline::Past, 5},
      {"reached, on the deadline", 9 * go::kSecond, Wait::Deadline::Reached, 4},
      {"--timeout 0s polls once", go::Duration(0), Wait::Deadline::Reached, 1},
      {"past, no time at all", go::Duration(0), Wait::Deadline::Past, 2},
  };
  for (const Case& c : cases) {
    // A new clock for each case starts again at kStart and puts the former pause back when the
    // case ends.
    testsupport::FakeWaitClock clock(kStart);
    Wait w(c.limit);
    int polls = 0;
    try {
      // The poll counts itself and never answers true, so only the deadline can end the loop.
      w.until(
          3 * go::kSecond, [&](const httpx::Context&) { return ++polls < 0; }, [] { return go::Error("late"); }, c.end);
      ADD_FAILURE() << c.name;
    } catch (const go::Error& e) {
      EXPECT_STREQ(e.what(), "late") << c.name;
    }
    EXPECT_EQ(polls, c.polls) << c.name;
  }
}

// This runs on the real clock without delay, because the failure leaves until() before its first
// pause.
TEST(Wait, UntilEndsWithAPollsFailure) {
  Wait w(go::kHour);
  int polls = 0;
  EXPECT_THROW(w.until(
                   go::kSecond,
                   [&](const httpx::Context&) -> bool {
                     ++polls;
                     throw go::Error("refused");
                   },
                   [] { return go::Error("late"); }),
               go::Error);
  EXPECT_EQ(polls, 1);
}

TEST(Wait, ALocationThatStopsAnsweringHoldsAPollOnlyForTheRequestLimit) {
  testing::FakeServer silent({.silent = true});
  sdk::Client client = sdk::New({.Server = silent.url()});
  // Must be in place before the poll starts, since request() reads the limit each time it makes a
  // context.
  testsupport::ShortPollRequests limit(std::chrono::milliseconds(200));
  Wait w(go::kHour);
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(w.until(
                   go::kSecond,
                   [&](const httpx::Context& ctx) {
                     client.DoContext(ctx, "GET", "/v1/setup");
                     return true;
                   },
                   [] { return go::Error("late"); }),
               std::exception);
  // The bound leaves ample room above the 200 ms limit, yet is far below both the usual 30 s limit
  // and the one-hour wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(pollRequestLimit(), 200 * go::kMillisecond);
}

TEST(Wait, CtrlCWithTheWaitsOwnWords) {
  // The signal comes before until() is called, so its first check throws and no poll is made.
  Wait w(go::kHour, "stopped waiting: app web goes on changing (vost app get web)");
  ::raise(SIGINT);
  try {
    w.until(
        go::kSecond, [](const httpx::Context&) { return false; }, [] { return go::Error("late"); });
    ADD_FAILURE();
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), "stopped waiting: app web goes on changing (vost app get web)");
    // The custom text must not hide the sentinel: callers recognise a stopped wait by go::is, not
    // by its words.
    EXPECT_TRUE(go::is(e, errStoppedWaiting));
  }
}

TEST(WaitFlags, DefaultsAndHelpPerCommand) {
  command::Command cmd("install NAME", "Install");
  WaitFlags f;
  f.define(cmd, {.timeout = 15 * go::kMinute, .waitHelp = "wait until it is installed"});
  EXPECT_FALSE(f.wait);
  // define() alone already puts the default into the field; no command line has been parsed yet.
  EXPECT_EQ(f.timeout, 15 * go::kMinute);
  EXPECT_EQ(cmd.flags().lookup("wait")->usage, "wait until it is installed");
  EXPECT_EQ(cmd.flags().lookup("timeout")->usage, "how long --wait waits");
  EXPECT_EQ(cmd.flags().lookup("timeout")->defValue, "15m0s");
  // Setting the flag writes through to f.timeout, which is why the record has to outlive the
  // command.
  cmd.flags().set("timeout", "2s");
  EXPECT_EQ(f.timeout, 2 * go::kSecond);

  command::Command always("restore", "Restore");
  WaitFlags g;
  // With waitHelp left empty, define() skips --wait and adds only --timeout.
  g.define(always, {.timeout = 2 * go::kHour, .timeoutHelp = "how long to wait for the location to come back"});
  EXPECT_EQ(always.flags().lookup("wait"), nullptr);
  EXPECT_EQ(always.flags().lookup("timeout")->usage, "how long to wait for the location to come back");
}

TEST(LastLine, PrintsALineOnlyWhenItChanged) {
  std::ostringstream out;
  LastLine shown;
  // The leading empty line equals the initial last line and prints nothing. Of the rest, repeats
  // are dropped, but the later Pending prints again because Installing came between: six lines in,
  // three out.
  for (std::string line : {"", "Pending", "Pending", "Installing: pulling", "Pending", "Pending"})
    shown.print(out, line, "> ");
  // The output shows the escape character and the line break as visible text, while last() keeps
  // the raw line, so the same raw text compares equal afterwards.
  EXPECT_TRUE(shown.print(out, "Failed: \x1b[2Jdisk\nfull"));
  EXPECT_EQ(out.str(), "> Pending\n> Installing: pulling\n> Pending\nFailed: \\x1b[2Jdisk\\nfull\n");
  EXPECT_EQ(shown.last(), "Failed: \x1b[2Jdisk\nfull");
  EXPECT_FALSE(shown.changed("Failed: \x1b[2Jdisk\nfull"));
}

TEST(LastLine, KeyedLinesAreComparedPerKeyAndShownTheFirstTimeEvenEmpty) {
  std::ostringstream out;
  LastLines shown;
  struct Step {
    std::string key, line;
  } steps[] = {{"n1", "joining"}, {"n2", ""},        {"n1", "joining"},      {"n2", ""},
               {"n2", "leaving"}, {"n1", "joining"}, {"n1", "joining: etcd"}};
  // Four of the seven steps print: each key's first line, n2's empty one included, then n2 leaving
  // and n1 joining: etcd. The other three repeat their own key's last line, even where the other
  // key printed in between.
  for (const Step& s : steps) shown.print(out, s.key, s.line, s.key + " ");
  EXPECT_EQ(out.str(), "n1 joining\nn2 \nn2 leaving\nn1 joining: etcd\n");
  EXPECT_FALSE(shown.changed("n2", "leaving"));
  EXPECT_TRUE(shown.changed("n3", ""));

  // NotEmpty: a first line that is empty isn't shown, a later empty one is.
  LastLines quiet(LastLines::First::NotEmpty);
  // Though not shown, the empty line still registers n1, so the lines that follow are compared
  // with it as usual.
  EXPECT_FALSE(quiet.changed("n1", ""));
  EXPECT_TRUE(quiet.changed("n1", "joining"));
  EXPECT_TRUE(quiet.changed("n1", ""));
  EXPECT_TRUE(quiet.changed("n2", "joining"));
}

TEST(Ago, RoundsToWholeSeconds) {
  go::ScopedClock fixed(kStart);
  EXPECT_EQ(ago(kStart), "0s ago");
  // Exactly half a second rounds away from zero, so 1h0m0.5s becomes 1h0m1s, while 59.499 s in the
  // next case rounds down to 59s.
  EXPECT_EQ(ago(kStart.Add(-(go::kHour + 500 * go::kMillisecond))), "1h0m1s ago");
  EXPECT_EQ(ago(kStart.Add(-(59 * go::kSecond + 499 * go::kMillisecond))), "59s ago");
  EXPECT_EQ(ago(kStart.Add(3 * go::kSecond)), "-3s ago");
}

}  // namespace
}  // namespace vost::cli
