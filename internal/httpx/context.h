// A cancellation token with a deadline, in the role Go's context.Context plays
// for requests and waits: a child ends when its parent ends, when its own
// deadline passes or when it is cancelled. Copies share one state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "internal/gocompat/duration.h"
#include "internal/gocompat/errors.h"

namespace vost::httpx {

// "context canceled" and "context deadline exceeded", recognised by identity.
extern const go::Sentinel ErrCanceled;
extern const go::Sentinel ErrDeadlineExceeded;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The background context: never ends.
  Context();

  static Context background() { return Context(); }
  // A child that also ends when cancel() is called on it (or on a copy of it).
  Context withCancel() const;
  // A child that ends at the deadline at the latest.
  Context withDeadline(Clock::time_point deadline) const;
  Context withTimeout(go::Duration d) const;

  // Ends this context and its children with ErrCanceled (no effect once ended).
  void cancel() const;

  bool done() const;
  // Throws the reason the context ended; returns when it has not ended.
  void check() const;
  // The reason it ended (ErrCanceled or ErrDeadlineExceeded), or null.
  std::shared_ptr<const go::Error> err() const;
  std::optional<Clock::time_point> deadline() const;

  // Waits for d or until the context ends, whichever comes first; throws the
  // context's error in the second case. A cancel wakes it at once.
  void sleep(go::Duration d) const;

  // Calls f (on the cancelling thread, or at once when already ended) when the
  // context ends; the returned id removes it again with removeOnDone.
  uint64_t onDone(std::function<void()> f) const;
  void removeOnDone(uint64_t id) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// While alive, Ctrl-C (SIGINT) cancels the given context instead of ending the
// process, and so do SIGTERM (a service stop, `timeout`) and SIGHUP (the
// terminal went away): the work stops and cleans up after itself, whoever
// asked. The previous handling comes back when it is destroyed. Scopes nest.
class InterruptScope {
 public:
  explicit InterruptScope(const Context& ctx);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  uint64_t id_;
};

}  // namespace vost::httpx
