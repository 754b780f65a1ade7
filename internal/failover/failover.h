// Endpoint failover: a location reached at several root URLs. The transport
// sends each request to the endpoint that answered last, moves on to the next
// one when sending fails and the request may be sent again, and resends a
// request answered 503 with Retry-After within a fixed budget.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gocompat/duration.h"
#include "internal/httpx/context.h"
#include "internal/httpx/http.h"

namespace vost::failover {

// Requests answered 503 are resent while the waits fit in this budget, counted
// from the start of the request.
inline constexpr go::Duration kRetryBudget = 30 * go::kSecond;
// The longest wait taken from one Retry-After.
inline constexpr go::Duration kMaxRetryWait = 10 * go::kSecond;
// Bytes of a 503 body read before its connection is given back.
inline constexpr size_t kDrainLimit = 65536;

// Cleans a list of root URLs: blanks dropped, trailing "/" removed, duplicates
// dropped (first kept). Throws for an entry that is not an http(s) root URL.
std::vector<std::string> Normalize(const std::vector<std::string>& list);

// The wait a Retry-After value asks for (capped at kMaxRetryWait), or none
// when it is not a non-negative number of seconds.
std::optional<go::Duration> retryAfter(std::string_view value);

// May the request go to another endpoint after this failure?
bool retryable(const httpx::Request& req, const std::exception& err);

class Transport : public httpx::RoundTripper {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Transport(std::shared_ptr<httpx::RoundTripper> base);

  // Throws "no endpoints" for a list empty after cleaning. When the first
  // endpoint is https, plain http endpoints are left out: a request that
  // carries a bearer token must not move to a connection in clear.
  void SetEndpoints(const std::vector<std::string>& list);

  httpx::ResponsePtr roundTrip(httpx::Request& req) override;
  httpx::ResponsePtr RoundTrip(httpx::Request& req) { return roundTrip(req); }

  std::vector<std::string> endpoints() const;
  std::string current() const;

  // Replaceable for tests: the clock of the budget and the wait between
  // retries (which throws the context's error when the context ends first).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(const httpx::Context&, go::Duration)> wait = [](const httpx::Context& ctx, go::Duration d) {
    ctx.sleep(d);
  };

 private:
  httpx::ResponsePtr walk(httpx::Request& req, bool resend);
  std::vector<std::string> order() const;
  void next();
  void answered(const std::string& endpoint);

  std::shared_ptr<httpx::RoundTripper> base_;
  mutable std::mutex mu_;
  std::vector<std::string> endpoints_;
  std::string current_;
};

}  // namespace vost::failover
