#include "cli/internal/core/wait.h"

namespace vost::cli {

const go::Sentinel errStoppedWaiting("stopped waiting: it goes on at the location");

PollSleep& pollSleep() {
  static PollSleep sleep = [](const httpx::Context& ctx, go::Duration d) { ctx.sleep(d); };
  return sleep;
}

Wait::Wait(go::Duration limit)
    : interrupt_(httpx::Context::background().withCancel()), scope_(interrupt_), deadline_(go::now().Add(limit)) {}

httpx::Context Wait::request() const {
  return interrupt_.withTimeout(kPollRequestLimit);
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
    check();
    throw;
  }
  check();
}

void Wait::check() const {
  if (interrupt_.done()) throw errStoppedWaiting.error();
}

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
