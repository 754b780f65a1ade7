// What the commands share when they follow work that goes on at the
// location: one bounded wait (a deadline on the program's clock, a limit per
// poll request, a pause that tests replace, Ctrl-C that ends the wait at
// once) and the "how long ago" text of their tables.
//
//   Wait w(10 * go::kMinute);
//   for (;;) {
//     std::exception_ptr failed = w.attempt([&](const httpx::Context& ctx) {
//       client.DoContext(ctx, "GET", path, {}, &state);
//     });
//     if (!failed && done(state)) return;
//     if (w.past()) throw ...;
//     w.pause(3 * go::kSecond);
//   }
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "internal/gocompat/duration.h"
#include "internal/gocompat/errors.h"
#include "internal/gocompat/time.h"
#include "internal/httpx/context.h"

namespace vost::cli {

// One poll request may take this long: a location that stops answering in
// the middle of a reply can't hold a wait much past its deadline.
inline constexpr go::Duration kPollRequestLimit = 30 * go::kSecond;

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
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;

  // A context for one poll request: it ends after kPollRequestLimit, or at Ctrl-C.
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

 private:
  httpx::Context interrupt_;
  httpx::InterruptScope scope_;
  go::Time deadline_;
};

// The text of a poll's failure as attempt() gave it back, for waits that
// show an error only when its text differs from the last one shown.
std::string failureText(const std::exception_ptr& failed);

// The time since t, rounded to whole seconds, as a duration ("7m3s") and
// " ago"; a time ahead of the clock gives a negative duration.
std::string ago(const go::Time& t);

}  // namespace vost::cli
