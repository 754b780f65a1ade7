// What the commands share when they follow work that goes on at the
// location: the --wait and --timeout flags, one bounded wait (a deadline on
// the program's clock, a limit per poll request, a pause that tests replace,
// Ctrl-C that ends the wait at once), lines printed only when they change,
// and the "how long ago" text of their tables.
//
//   struct Flags { WaitFlags waits; };
//   f->waits.define(*cmd, {.timeout = 15 * go::kMinute, .waitHelp = "wait until it is installed"});
//   ...
//   if (!f->waits.wait) return;
//   Wait w(f->waits.timeout);
//   LastLine shown;
//   w.until(3 * go::kSecond, [&](const httpx::Context& ctx) {
//     State st = client.Thing(ctx, name);        // one poll request, under its own limit
//     shown.print(c.errOrStderr(), st.phase);    // only when it changed, escaped
//     return st.phase == "Ready";                // done?
//   }, [&] { return go::errorf("%s isn't ready after %s", name, f->waits.timeout); });
//
// A wait that passes failed polls over catches them inside its poll (or
// loops by hand with attempt(), past() and pause()).
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/command/command.h"
#include "internal/gocompat/duration.h"
#include "internal/gocompat/errors.h"
#include "internal/gocompat/time.h"
#include "internal/httpx/context.h"

namespace vost::cli {

// One poll request may take this long: a location that stops answering in
// the middle of a reply can't hold a wait much past its deadline.
inline constexpr go::Duration kPollRequestLimit = 30 * go::kSecond;
// The limit in force (kPollRequestLimit); tests shorten it (wait_testing.h).
go::Duration& pollRequestLimit();

// --wait and --timeout of a command that follows its change, with the
// command's defaults and help texts.
struct WaitDefaults {
  go::Duration timeout;  // --timeout's default
  std::string_view timeoutHelp = "how long --wait waits";
  std::string_view waitHelp;  // empty: no --wait flag (the command always waits)
  bool wait = false;          // --wait's default
};
struct WaitFlags {
  bool wait = false;
  go::Duration timeout;
  // Adds the flags to cmd's; the record must outlive the command.
  void define(command::Command& cmd, const WaitDefaults& d);
};

// "stopped waiting: it goes on at the location": Ctrl-C during a wait. The
// work itself is neither cancelled nor undone.
extern const go::Sentinel errStoppedWaiting;

// The pause between two polls: it returns after d, or throws the context's
// error as soon as the context ends. Tests replace it, for instance with one
// that moves a fake clock on instead of sleeping.
using PollSleep = std::function<void(const httpx::Context& ctx, go::Duration d)>;
PollSleep& pollSleep();

// One wait. Its deadline is the given time from now (go::now(), which tests
// fix). While it lives, Ctrl-C ends it: the request or pause under way stops
// and errStoppedWaiting is thrown; nothing more is sent.
class Wait {
 public:
  explicit Wait(go::Duration limit);
  // Ctrl-C throws stopped instead (an error that still is errStoppedWaiting),
  // for a wait that says what goes on ("stopped waiting: app web goes on ...").
  Wait(go::Duration limit, std::string stopped);
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;

  // A context for one poll request: it ends after pollRequestLimit(), or at Ctrl-C.
  httpx::Context request() const;
  // Runs one poll request with a context from request(). Its failure is given
  // back (null on success) for loops that pass failed polls over; Ctrl-C
  // throws errStoppedWaiting instead.
  std::exception_ptr attempt(const std::function<void(const httpx::Context&)>& poll) const;
  // The same, with the failure thrown.
  void call(const std::function<void(const httpx::Context&)>& poll) const;

  // Whether the present moment is past the deadline.
  bool past() const;
  // Whether the present moment is not before the deadline.
  bool reached() const;
  go::Time deadline() const { return deadline_; }
  // The time until the deadline (negative once past it).
  go::Duration left() const;

  // The pause between polls (pollSleep). Ctrl-C throws errStoppedWaiting.
  void pause(go::Duration d) const;
  // Throws errStoppedWaiting once Ctrl-C came.
  void check() const;

  // When the deadline ends a wait: once past it, or once it is reached (so
  // that --timeout 0s polls once).
  enum class Deadline { Past, Reached };
  // Polls every period until poll answers true (done). poll makes its
  // requests with the context it is given (request()); what it throws ends
  // the wait (errStoppedWaiting when Ctrl-C cut it short). After a poll that
  // isn't done, timedOut() is thrown once the deadline ends the wait; else
  // the wait pauses for period and polls again.
  void until(go::Duration period, const std::function<bool(const httpx::Context&)>& poll,
             const std::function<go::Error()>& timedOut, Deadline end = Deadline::Past) const;

 private:
  [[noreturn]] void stop() const;

  httpx::Context interrupt_;
  httpx::InterruptScope scope_;
  go::Time deadline_;
  std::string stopped_;
};

// A line shown only when it differs from the last one shown (a wait's
// progress). Server text in it is escaped as one line.
//   LastLine shown;
//   shown.print(out, go::sprintf("%s: %s", st.phase, st.message));
//   shown.print(out, text, clock() + "  ");   // a prefix that isn't compared
class LastLine {
 public:
  // Whether line differs from the last one (at first, from the empty line);
  // it becomes the last one.
  bool changed(std::string_view line);
  // When line changed: writes prefix, line and a line end to out and flushes
  // it (a write that fails throws, checkWritten). Answers whether it wrote.
  bool print(std::ostream& out, std::string_view line, std::string_view prefix = "");
  const std::string& last() const { return last_; }

 private:
  std::string last_;
};

// A LastLine for each of several things followed at once (the members of a
// control plane): a thing's first line is always shown, an empty one too, and
// after that only a line that differs from the last one shown for it. The
// prefix (not compared) says whose line it is.
//   LastLines progress;
//   progress.print(out, m.node, m.state, clock() + "  " + escapeLine(m.node) + " ");
class LastLines {
 public:
  // A thing's first line is shown whatever it is (Always), or only when it
  // isn't empty (NotEmpty: it is compared with the empty line, as LastLine's).
  enum class First { Always, NotEmpty };
  explicit LastLines(First first = First::Always) : first_(first) {}

  // Whether line is key's first or differs from key's last one; it becomes
  // key's last one.
  bool changed(std::string_view key, std::string_view line);
  // When it changed: writes prefix, line (escaped as one line) and a line end
  // to out and flushes it (a write that fails throws, checkWritten). Answers
  // whether it wrote.
  bool print(std::ostream& out, std::string_view key, std::string_view line, std::string_view prefix = "");

 private:
  First first_;
  std::map<std::string, LastLine, std::less<>> lines_;
};

// The text of a poll's failure as attempt() gave it back, for waits that
// show an error only when its text differs from the last one shown.
std::string failureText(const std::exception_ptr& failed);

// The time since t, rounded to whole seconds, as a duration ("7m3s") and
// " ago"; a time ahead of the clock gives a negative duration.
std::string ago(const go::Time& t);

}  // namespace vost::cli
