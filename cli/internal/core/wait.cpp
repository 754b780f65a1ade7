/*
 * Polls until the work is done, a poll fails, a deadline passes or Ctrl-C arrives, and prints
 * progress lines only when they change. Each poll gets a context derived from the interrupt
 * context, which is checked before and after every request and pause, so an interrupt is reported
 * in place of the error it caused. The deadline is read only between polls; a request under way is
 * bounded by its own limit instead. Progress lines are compared raw and escaped only when written.
 */
#include "cli/internal/core/wait.h"

#include "cli/internal/core/text.h"

namespace vost::cli {

const go::Sentinel errStoppedWaiting("stopped waiting: it goes on at the location");

PollSleep& pollSleep() {
  static PollSleep sleep = [](const httpx::Context& ctx, go::Duration d) { ctx.sleep(d); };
  return sleep;
}

go::Duration& pollRequestLimit() {
  static go::Duration limit = kPollRequestLimit;
  return limit;
}

void WaitFlags::define(command::Command& cmd, const WaitDefaults& d) {
  if (!d.waitHelp.empty()) cmd.flags().boolVar(&wait, "wait", "", d.wait, std::string(d.waitHelp));
  cmd.flags().durationVar(&timeout, "timeout", "", d.timeout, std::string(d.timeoutHelp));
}

// The deadline is fixed here, so time spent between construction and the first poll counts against
// the limit.
Wait::Wait(go::Duration limit)
    : interrupt_(httpx::Context::background().withCancel()), scope_(interrupt_), deadline_(go::now().Add(limit)) {}

Wait::Wait(go::Duration limit, std::string stopped) : Wait(limit) {
  stopped_ = std::move(stopped);
}

httpx::Context Wait::request() const {
  return interrupt_.withTimeout(pollRequestLimit());
}

std::exception_ptr Wait::attempt(const std::function<void(const httpx::Context&)>& poll) const {
  check();
  std::exception_ptr failed;
  try {
    poll(request());
  } catch (const std::exception&) {
    failed = std::current_exception();
  }
  // A request cut short by Ctrl-C failed because the user stopped waiting.
  check();
  return failed;
}

void Wait::call(const std::function<void(const httpx::Context&)>& poll) const {
  if (std::exception_ptr failed = attempt(poll)) std::rethrow_exception(failed);
}

bool Wait::past() const {
  return go::now().Sub(deadline_) > go::Duration(0);
}

bool Wait::reached() const {
  return go::now().Sub(deadline_) >= go::Duration(0);
}

go::Duration Wait::left() const {
  return deadline_.Sub(go::now());
}

void Wait::pause(go::Duration d) const {
  check();
  try {
    pollSleep()(interrupt_, d);
  } catch (const std::exception&) {
    // An interrupted pause becomes the stop error; a pause that failed for another reason keeps
    // its own error.
    check();
    throw;
  }
  check();
}

void Wait::check() const {
  if (interrupt_.done()) stop();
}

void Wait::stop() const {
  if (stopped_.empty()) throw errStoppedWaiting.error();
  // The sentinel is wrapped as a cause, so go::is still matches while what() gives the caller's
  // words.
  throw go::Error(stopped_, {errStoppedWaiting.error().clone()});
}

void Wait::until(go::Duration period, const std::function<bool(const httpx::Context&)>& poll,
                 const std::function<go::Error()>& timedOut, Deadline end) const {
  for (;;) {
    check();
    bool done = false;
    try {
      done = poll(request());
    } catch (const std::exception&) {
      // A request cut short by Ctrl-C failed because the user stopped waiting.
      check();
      throw;
    }
    check();
    if (done) return;
    // Tested after the poll, so even a zero limit polls once. The pause isn't shortened to the
    // time left: with a 10 s limit and a 3 s period, quick polls run at 0, 3, 6, 9 and 12 s, and
    // the timeout comes at 12 s.
    if (end == Deadline::Reached ? reached() : past()) throw timedOut();
    pause(period);
  }
}

bool LastLine::changed(std::string_view line) {
  if (line == last_) return false;
  last_ = line;
  return true;
}

namespace {

void printLine(std::ostream& out, std::string_view line, std::string_view prefix) {
  out << prefix << escapeLine(line) << '\n';
  out.flush();
  checkWritten(out);
}

}  // namespace

bool LastLine::print(std::ostream& out, std::string_view line, std::string_view prefix) {
  if (!changed(line)) return false;
  printLine(out, line, prefix);
  return true;
}

bool LastLines::changed(std::string_view key, std::string_view line) {
  auto it = lines_.find(key);
  // changed() must stay on the left of ||, or a first line would be shown without being recorded
  // and its repeat would be shown again.
  if (it == lines_.end()) return lines_[std::string(key)].changed(line) || first_ == First::Always;
  return it->second.changed(line);
}

bool LastLines::print(std::ostream& out, std::string_view key, std::string_view line, std::string_view prefix) {
  if (!changed(key, line)) return false;
  printLine(out, line, prefix);
  return true;
}

// failed must not be null: attempt() gives null on success, and rethrowing that is undefined.
std::string failureText(const std::exception_ptr& failed) {
  try {
    std::rethrow_exception(failed);
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string ago(const go::Time& t) {
  return go::since(t).Round(go::kSecond).String() + " ago";
}

}  // namespace vost::cli
