/*
 * Implements cancellation as a tree of shared states, and ties it to signals. A child keeps its
 * parent alive, while the parent reaches the child only through a callback. A state ends once, by
 * cancel or a passed deadline; that wakes its sleepers and runs its callbacks, which end the
 * children. No timer watches deadlines: they take effect when a state is polled. For signals, the
 * handler writes to a pipe, and a thread reading it cancels the contexts of the registered scopes.
 */
#include "internal/httpx/context.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

namespace vost::httpx {

const go::Sentinel ErrCanceled("context canceled");
const go::Sentinel ErrDeadlineExceeded("context deadline exceeded");

struct Context::State {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  // Set together with ended under m, so it is never null once ended is true.
  const go::Sentinel* reason = nullptr;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;
  uint64_t parentHook = 0;
  // Starts at 1, so that 0 can mean "not registered"; removing 0 does nothing.
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> callbacks;

  ~State() {
    // Otherwise a long-lived parent would collect the callbacks of dead children.
    if (parent) removeFrom(*parent, parentHook);
  }

  static void removeFrom(State& s, uint64_t id) {
    std::lock_guard<std::mutex> l(s.m);
    s.callbacks.erase(id);
  }

  // Ends the state once; runs its callbacks outside the lock.
  void end(const go::Sentinel& why) {
    std::map<uint64_t, std::function<void()>> cbs;
    {
      std::lock_guard<std::mutex> l(m);
      if (ended) return;
      ended = true;
      reason = &why;
      cbs.swap(callbacks);
    }
    cv.notify_all();
    // A child's callback locks this same mutex to read the reason, so calling it under the lock
    // would deadlock.
    for (auto& [id, f] : cbs) f();
  }

  // True once ended; a passed deadline ends it here (deadlines end lazily,
  // every waiter bounds its wait by the deadline).
  bool poll() {
    {
      std::lock_guard<std::mutex> l(m);
      if (ended) return true;
      if (!deadline || Clock::now() < *deadline) return false;
    }
    // end takes the lock itself. If a cancel gets in between, its reason stays.
    end(ErrDeadlineExceeded);
    return true;
  }
};

Context::Context() : s_(std::make_shared<State>()) {}

Context Context::withCancel() const {
  auto child = std::make_shared<State>();
  {
    std::lock_guard<std::mutex> l(s_->m);
    // With its own copy the child expires on time even if nobody polls the parent.
    child->deadline = s_->deadline;
  }
  child->parent = s_;
  // A strong pointer would close a cycle through the parent's callbacks and keep both states
  // alive.
  std::weak_ptr<State> weak = child;
  // On a parent that has already ended this runs at once, so the child is returned ended; parent
  // must be set before it.
  child->parentHook = onDone([weak] {
    if (auto c = weak.lock()) {
      const go::Sentinel* why;
      {
        std::lock_guard<std::mutex> l(c->parent->m);
        why = c->parent->reason;
      }
      c->end(*why);
    }
  });
  return Context(child);
}

Context Context::withDeadline(Clock::time_point deadline) const {
  Context c = withCancel();
  std::lock_guard<std::mutex> l(c.s_->m);
  // A deadline can only move closer: 10 s asked under a parent with 5 s left stays 5 s.
  if (!c.s_->deadline || deadline < *c.s_->deadline) c.s_->deadline = deadline;
  return c;
}

Context Context::withTimeout(go::Duration d) const {
  return withDeadline(Clock::now() + std::chrono::nanoseconds(d.Nanoseconds()));
}

void Context::cancel() const {
  s_->end(ErrCanceled);
}

bool Context::done() const {
  return s_->poll();
}

std::shared_ptr<const go::Error> Context::err() const {
  if (!s_->poll()) return nullptr;
  std::lock_guard<std::mutex> l(s_->m);
  return s_->reason->error().clone();
}

void Context::check() const {
  if (auto e = err()) throw *e;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard<std::mutex> l(s_->m);
  return s_->deadline;
}

void Context::sleep(go::Duration d) const {
  auto until = Clock::now() + std::chrono::nanoseconds(std::max<int64_t>(0, d.Nanoseconds()));
  {
    std::unique_lock<std::mutex> l(s_->m);
    auto limit = s_->deadline && *s_->deadline < until ? *s_->deadline : until;
    s_->cv.wait_until(l, limit, [&] { return s_->ended; });
  }
  // If the context's deadline cut the wait short, this poll ends the context and throws.
  check();
}

uint64_t Context::onDone(std::function<void()> f) const {
  {
    std::lock_guard<std::mutex> l(s_->m);
    if (!s_->ended) {
      uint64_t id = s_->nextId++;
      s_->callbacks.emplace(id, std::move(f));
      return id;
    }
  }
  // Runs in the caller's thread, outside the lock, so f may use the context.
  f();
  return 0;
}

void Context::removeOnDone(uint64_t id) const {
  // Doesn't wait: a callback that end has already taken may still run afterwards.
  State::removeFrom(*s_, id);
}

// Ctrl-C and the signals that ask the same: the signal handler only writes to
// a pipe; one thread reads it and cancels the contexts of the live scopes.
namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

struct Interrupts {
  std::mutex m;
  std::map<uint64_t, Context> scopes;
  uint64_t nextId = 1;
  struct sigaction previous[std::size(kInterrupts)] = {};
  int pipe[2] = {-1, -1};
  bool threadStarted = false;
};

Interrupts& interrupts() {
  static Interrupts* i = new Interrupts;  // never destroyed: the reader thread outlives main
  return *i;
}

// Ctrl-C is always taken while a scope lives; a SIGTERM or SIGHUP that the
// process was started to ignore (nohup) stays ignored.
bool staysIgnored(size_t i) {
  return kInterrupts[i] != SIGINT && interrupts().previous[i].sa_handler == SIG_IGN;
}

void onInterrupt(int) {
  char b = 1;
  [[maybe_unused]] auto n = ::write(interrupts().pipe[1], &b, 1);
}

void readInterrupts() {
  auto& in = interrupts();
  char b;
  while (::read(in.pipe[0], &b, 1) > 0) {
    // Cancelling runs callbacks, and one that opens or closes a scope needs in.m; hence the
    // copies.
    std::vector<Context> toCancel;
    {
      std::lock_guard<std::mutex> l(in.m);
      for (auto& [id, c] : in.scopes) toCancel.push_back(c);
    }
    for (auto& c : toCancel) c.cancel();
  }
}

}  // namespace

InterruptScope::InterruptScope(const Context& ctx) {
  auto& in = interrupts();
  std::lock_guard<std::mutex> l(in.m);
  // Done once per process, before any handler is installed, so that the handler finds an open
  // pipe.
  if (!in.threadStarted) {
    if (::pipe2(in.pipe, O_CLOEXEC) != 0) throw go::Error("cannot watch for interrupts");
    std::thread(readInterrupts).detach();
    in.threadStarted = true;
  }
  // Only the first scope saves the old handlers; a nested one would save onInterrupt as the
  // handler to restore.
  if (in.scopes.empty()) {
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kInterrupts); i++)
      if (sigaction(kInterrupts[i], nullptr, &in.previous[i]) == 0 && !staysIgnored(i))
        sigaction(kInterrupts[i], &sa, nullptr);
  }
  id_ = in.nextId++;
  in.scopes.emplace(id_, ctx);
}

InterruptScope::~InterruptScope() {
  auto& in = interrupts();
  std::lock_guard<std::mutex> l(in.m);
  in.scopes.erase(id_);
  // The last scope to go restores them, in whatever order the scopes end.
  if (in.scopes.empty())
    for (size_t i = 0; i < std::size(kInterrupts); i++)
      if (!staysIgnored(i)) sigaction(kInterrupts[i], &in.previous[i], nullptr);
}

}  // namespace vost::httpx
