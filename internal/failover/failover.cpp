/*
 * Sends a request to one of several base URLs and hands back the first answer, starting from the
 * endpoint remembered in current_. roundTrip is the outer loop, which repeats after a 503; on each
 * pass it calls walk, which tries the endpoints in the sequence given by order() and records the
 * one that replied through answered(). The list and current_ are shared between threads under mu_,
 * which is taken for short reads and updates and released before a request is sent or a wait
 * begins.
 */
#include "internal/failover/failover.h"

#include <algorithm>

#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/url.h"

namespace vost::failover {

namespace {

// A key header makes a write such as POST or PUT repeatable; without one, only the exact
// upper-case methods GET and HEAD qualify.
bool idempotent(const httpx::Request& req) {
  return req.method == "GET" || req.method == "HEAD" || !req.header.get("Idempotency-Key").empty();
}

// Go's Body != nil && Body != NoBody: an explicitly empty body is no body.
bool hasBody(const httpx::Request& req) {
  return req.body && req.contentLength != 0;
}

// The request's URL with its scheme and host replaced by the endpoint's; the
// path and query stay exactly as written.
std::string retarget(const std::string& url, const go::URL& endpoint) {
  std::string rest;
  auto scheme = url.find("://");
  if (scheme != std::string::npos) {
    auto end = url.find_first_of("/?#", scheme + 3);
    if (end != std::string::npos) rest = url.substr(end);
  } else {
    rest = url;
  }
  return endpoint.scheme + "://" + endpoint.host + rest;
}

}  // namespace

std::vector<std::string> Normalize(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& entry : list) {
    std::string s(go::trimSpace(entry));
    while (!s.empty() && s.back() == '/') s.pop_back();
    if (s.empty()) continue;
    auto u = go::tryParseURL(s);
    if (!u || (u->scheme != "https" && u->scheme != "http") || u->host.empty() || !u->path.empty())
      throw go::errorf("endpoint %q is not a base URL like https://host:port", s);
    // Duplicates are compared as cleaned text, so two spellings that differ only in letter case
    // both stay.
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

std::optional<go::Duration> retryAfter(std::string_view value) {
  std::string_view v = go::trimSpace(value);
  // strconv.Atoi: an optional "+", decimal digits, within int64.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  while (v.size() > 1 && v.front() == '0') v.remove_prefix(1);
  // With leading zeros gone, two 19-digit strings compare as text just as they do as numbers,
  // which proves that stoull below can't overflow.
  if (v.size() > 19 || (v.size() == 19 && v > "9223372036854775807")) return std::nullopt;
  // Compared before multiplying: a huge number of seconds is still "at most 10".
  uint64_t n = std::stoull(std::string(v));
  uint64_t cap = static_cast<uint64_t>(kMaxRetryWait / go::kSecond);
  return static_cast<int64_t>(std::min(n, cap)) * go::kSecond;
}

bool retryable(const httpx::Request& req, const std::exception& err) {
  if (idempotent(req)) return true;
  // A write without a key may be resent only when it never left.
  return go::as<httpx::DialError>(err) != nullptr;
}

Transport::Transport(std::shared_ptr<httpx::RoundTripper> base) : base_(std::move(base)) {}

void Transport::SetEndpoints(const std::vector<std::string>& list) {
  // Cleaning happens before the lock and before any member changes, so a throw leaves the previous
  // list in use.
  std::vector<std::string> eps = Normalize(list);
  if (eps.empty()) throw go::Error("no endpoints");
  if (go::parseURL(eps.front()).scheme == "https")
    std::erase_if(eps, [](const std::string& e) { return go::parseURL(e).scheme == "http"; });
  std::lock_guard<std::mutex> l(mu_);
  endpoints_ = std::move(eps);
  // The current endpoint survives a new list that still contains it, wherever it now stands.
  if (std::find(endpoints_.begin(), endpoints_.end(), current_) == endpoints_.end()) current_ = endpoints_.front();
}

std::vector<std::string> Transport::endpoints() const {
  std::lock_guard<std::mutex> l(mu_);
  return endpoints_;
}

std::string Transport::current() const {
  std::lock_guard<std::mutex> l(mu_);
  return current_;
}

// Rotates the list to begin at current_: a, b, c with b current gives b, c, a. The result is a
// copy, so walk can loop over it without the lock.
std::vector<std::string> Transport::order() const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = std::find(endpoints_.begin(), endpoints_.end(), current_);
  // answered() may store an endpoint that a concurrent SetEndpoints has just removed; the walk
  // then starts at the front.
  if (it == endpoints_.end()) it = endpoints_.begin();
  std::vector<std::string> out(it, endpoints_.end());
  out.insert(out.end(), endpoints_.begin(), it);
  return out;
}

void Transport::next() {
  std::lock_guard<std::mutex> l(mu_);
  auto it = std::find(endpoints_.begin(), endpoints_.end(), current_);
  if (it == endpoints_.end()) return;
  ++it;
  current_ = it == endpoints_.end() ? endpoints_.front() : *it;
}

void Transport::answered(const std::string& endpoint) {
  std::lock_guard<std::mutex> l(mu_);
  current_ = endpoint;
}

httpx::ResponsePtr Transport::walk(httpx::Request& req, bool resend) {
  std::vector<std::shared_ptr<const go::Error>> errs;
  bool first = true;
  for (const auto& ep : order()) {
    httpx::Request copy = req;
    copy.replyStorage = std::move(req.replyStorage);
    copy.url = retarget(req.url, go::parseURL(ep));
    copy.host.clear();  // the Host header follows the endpoint
    // An earlier attempt may have read the body, so every send but the very first needs a fresh
    // one. resend says that a previous walk already sent it.
    if ((!first || resend) && hasBody(req)) {
      if (!req.getBody) break;
      try {
        copy.body = req.getBody();
      } catch (const std::exception&) {
        break;  // the body can't be made again: nothing more can be sent
      }
    }
    first = false;
    try {
      auto resp = base_->roundTrip(copy);
      // Any response counts as an answer, a 503 included; roundTrip moves on from that one with
      // next().
      answered(ep);
      return resp;
    } catch (const std::exception& e) {
      errs.push_back(std::make_shared<go::Error>(go::errorf("%s: %w", ep, e)));
      if (req.ctx.done() || !retryable(req, e)) break;
    }
  }
  // No error was recorded, so the loop ended before anything was sent in this walk.
  if (errs.empty()) throw go::errorf("%s %s: the request body can't be sent again", req.method, req.url);
  throw go::join(errs);
}

httpx::ResponsePtr Transport::roundTrip(httpx::Request& req) {
  auto deadline = now() + std::chrono::nanoseconds(kRetryBudget.Nanoseconds());
  for (bool resend = false;; resend = true) {
    auto resp = walk(req, resend);
    if (resp->status != 503 || !idempotent(req)) return resp;
    if (hasBody(req) && !req.getBody) return resp;
    auto w = retryAfter(resp->header.get("Retry-After"));
    // The wait must end by the deadline, which is fixed once and not renewed by a retry.
    if (!w || now() + std::chrono::nanoseconds(w->Nanoseconds()) > deadline) return resp;
    // Drained only once a resend is certain, because a 503 returned to the caller must keep its
    // body unread.
    resp->body().drain(kDrainLimit);
    next();
    wait(req.ctx, *w);
  }
}

}  // namespace vost::failover
