/*
 * Builds clients, each a transport plus its options, and runs single HTTP requests through them.
 * New picks the transport and the root URL; after that Do and Action go through DoContext,
 * TextContext and text down to raw, which chooses token and key and resends after a 401, and to
 * send, which builds one request. Copies of a client work on one Shared block, while the options,
 * the root and the keyed flag belong to each copy. A reply passes through afterReply before its
 * status is looked at, so notices on refused replies are reported too.
 */
#include "sdk/client.h"

#include <openssl/rand.h>

#include <mutex>

#include "internal/failover/failover.h"
#include "internal/gocompat/format.h"
#include "internal/tlsx/tlsx.h"
#include "internal/workloadapi/workloadapi.h"
#include "vost_constants.h"

namespace vost::sdk {

const go::Sentinel ErrNoWatches("the location doesn't serve watches");
const go::Sentinel ErrNoWebSocketConsole(
    "the location serves no WebSocket console (its release predates them): streamed output only");
const go::Sentinel ErrRepeatedPageToken("the server repeated a page token; the list is incomplete");

namespace {

// Bytes of a refused reply read before the request is sent again.
constexpr size_t kDrainLimit = 65536;

std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// raw calls IdempotencyKey without checking it, so both ways of building a client must run this
// before they store the options.
void fillDefaults(Options& o) {
  if (o.UserAgent.empty()) o.UserAgent = kDefaultUserAgent;
  if (!o.IdempotencyKey) o.IdempotencyKey = [] { return "sdk-" + newUUID(); };
}

// A short pin (or one that doesn't read as a pin at all) is widened to the
// full fingerprint by the first reply over TLS.
bool needsPromotion(const std::string& pin) {
  try {
    return tlsx::NormalizePin(pin).size() != 64;
  } catch (const go::Error&) {
    return true;
  }
}

// The comparison is case-sensitive: "post" would get no key.
bool isKeyedMethod(std::string_view m) {
  return m == "PUT" || m == "POST" || m == "PATCH" || m == "DELETE";
}

}  // namespace

std::string newUUID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw go::Error("reading random bytes for a new ID failed");
  // Sets the version and variant bits of a version-4 UUID and keeps the other bits random: 0xff
  // becomes 0x4f here and 0xbf in byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; i++) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

// Shared by all copies of a client, so the promotion runs once among them. The mutex guards saved
// alone, which SetPinSaved may replace while a reply is being handled.
struct Client::PinPromotion {
  std::once_flag once;
  std::mutex m;
  PinCallback saved;
};

Client newStreamClient(Options o) {
  if (o.CAFingerprint.empty() || o.Platform || o.Workload || o.Insecure)
    throw go::Error("a stream to a location needs the location CA pinned");
  auto st = newStreamTransport(o.Stream, o.CAFingerprint);
  st->setOpened(o.StreamOpened);
  fillDefaults(o);
  Client c;
  c.shared_ = std::make_shared<Client::Shared>();
  c.shared_->http = st;
  c.shared_->stream = st;
  c.root_ = std::string("https://locald.") + build::kLocationInternalDomain;
  // Reads the pin from o, so it has to come before o is moved into the client.
  if (needsPromotion(o.CAFingerprint)) c.shared_->pin = std::make_shared<Client::PinPromotion>();
  c.opts_ = std::move(o);
  return c;
}

Client New(Options o) {
  if (o.Stream) return newStreamClient(std::move(o));

  std::shared_ptr<httpx::RoundTripper> base;
  if (!o.CAFingerprint.empty()) {
    base = o.IgnoreCertificateDates ? tlsx::CAPinnedTransportUntimed(o.CAFingerprint)
                                    : tlsx::CAPinnedTransport(o.CAFingerprint);
  } else {
    httpx::TransportOptions t;
    t.tls.insecure = o.Insecure;
    base = std::make_shared<httpx::Transport>(std::move(t));
  }
  std::shared_ptr<httpx::RoundTripper> http = base;
  std::vector<std::string> endpoints;
  if (!o.Platform) {
    std::vector<std::string> list{o.Server};
    list.insert(list.end(), o.Endpoints.begin(), o.Endpoints.end());
    auto f = std::make_shared<failover::Transport>(base);
    try {
      f->SetEndpoints(list);
      // Reached only when SetEndpoints accepted the list; otherwise http stays the plain base
      // transport and endpoints stays empty.
      http = f;
      endpoints = f->endpoints();
    } catch (const go::Error&) {
      // A bad Server alone still gets a client (its requests fail as sent);
      // a bad list of endpoints the user gave is reported.
      if (!o.Endpoints.empty()) throw;
    }
  }
  fillDefaults(o);

  Client c;
  c.shared_ = std::make_shared<Client::Shared>();
  c.shared_->http = http;
  c.root_ = trimTrailingSlashes(o.Server);
  // Never left empty: without a failover list the root is the one candidate. It is taken before a
  // location path is added below.
  c.shared_->endpoints = endpoints.empty() ? std::vector<std::string>{c.root_} : endpoints;

  if (o.Workload) {
    auto w = workloadapi::NewClient(o.WorkloadSocket.empty() ? workloadapi::kSocketPath : o.WorkloadSocket);
    c.root_ = w.Base + "/v1/workload/api";
    // Replaces the transport and endpoints chosen above. The token and its source are cleared too,
    // so requests over the workload socket carry no Authorization header.
    c.shared_->http = w.HTTP;
    c.shared_->requestTimeout = workloadapi::kRequestTimeout;
    c.shared_->endpoints = {w.Base};
    c.shared_->workload = true;
    c.shared_->workloadSocket = w.HTTP->options().unixSocket;
    o.Token.clear();
    o.TokenSource = nullptr;
  } else {
    if (!o.Platform && !o.CAFingerprint.empty() && needsPromotion(o.CAFingerprint))
      c.shared_->pin = std::make_shared<Client::PinPromotion>();
    if (o.Platform && !o.Location.empty()) c.root_ += "/locations/" + o.Location;
  }
  c.opts_ = std::move(o);
  return c;
}

Client Client::Keyed() const {
  Client c = *this;
  c.keyed_ = true;
  return c;
}

Client Client::Tokenless() const {
  Client c = *this;
  c.opts_.Token.clear();
  c.opts_.TokenSource = nullptr;
  return c;
}

void Client::SetPinSaved(PinCallback f) {
  if (!shared_->pin) return;
  std::lock_guard<std::mutex> l(shared_->pin->m);
  shared_->pin->saved = std::move(f);
}

std::string Client::token(const Context& ctx) const {
  if (opts_.TokenSource) return opts_.TokenSource(ctx, false);
  return opts_.Token;
}

void Client::promotePin(const httpx::Response& resp) const {
  if (!shared_->pin || !resp.tls.present) return;
  auto& p = *shared_->pin;
  // Replies on several threads may get here together; one runs the block and the others wait for
  // it. A callback that throws leaves the flag unset, so a later reply tries again.
  std::call_once(p.once, [&] {
    std::string full = tlsx::PinnedCA(opts_.CAFingerprint, resp.tls.peerCertificates);
    if (full.empty()) return;
    if (opts_.OnPinPromoted) opts_.OnPinPromoted(opts_.CAFingerprint, full);
    PinCallback saved;
    {
      // The callback is copied under the lock and called after it is released, so it may itself
      // call SetPinSaved without a deadlock.
      std::lock_guard<std::mutex> l(p.m);
      saved = p.saved;
    }
    if (saved) saved(opts_.CAFingerprint, full);
  });
}

void Client::afterReply(const httpx::Response& resp) const {
  promotePin(resp);
  if (opts_.OnAccountRenamed)
    for (const auto& r : AccountsRenamed(resp.header)) opts_.OnAccountRenamed(r);
  if (opts_.OnWarning)
    for (const auto& w : Warnings(resp.header)) opts_.OnWarning(w);
}

httpx::ResponsePtr Client::send(const Context& ctx, std::string_view method, const std::string& url, const Body& body,
                                const std::string& key, const std::string& token, std::string* storage) {
  httpx::Request req;
  // Moves the caller's buffer into the request, so it can serve one send only; the resend in raw
  // passes none.
  if (storage) req.replyStorage = std::move(*storage);
  req.method = std::string(method);
  req.url = url;
  req.ctx = shared_->requestTimeout > go::Duration{} ? ctx.withTimeout(shared_->requestTimeout) : ctx;
  if (body.present()) {
    if (body.streamed()) {
      // The opener is called now for the first send and also handed over as getBody, so that a
      // resend starts from a fresh reader.
      req.body = body.opener()();
      req.getBody = body.opener();
      req.contentLength = body.length();
    } else if (body.borrowed())
      req.setBorrowedBody(body.bytes(), body.secret());
    else
      req.setBody(std::string(body.bytes()));
    req.header.set("Content-Type", body.contentType());
  }
  if (!token.empty()) req.header.set("Authorization", "Bearer " + token);
  if (!key.empty()) req.header.set("Idempotency-Key", key);
  req.header.set("User-Agent", opts_.UserAgent);
  httpx::ResponsePtr resp;
  try {
    resp = shared_->http->roundTrip(req);
  } catch (const go::Error& e) {
    // A relay the platform refused is reported as the platform's answer.
    if (auto api = go::as<APIError>(e)) throw APIError(*api);
    throw httpx::urlError(method, url, e);
  }
  afterReply(*resp);
  return resp;
}

httpx::ResponsePtr Client::RawContext(const Context& ctx, std::string_view method, std::string_view path,
                                      const Body& body) {
  return raw(ctx, method, path, body, nullptr);
}

httpx::ResponsePtr Client::raw(const Context& ctx, std::string_view method, std::string_view path, const Body& body,
                               std::string* storage) {
  std::string tok = token(ctx);
  std::string key;
  // Made once, before the first send, so the resend after a 401 carries the same key.
  if (keyed_ && isKeyedMethod(method)) key = opts_.IdempotencyKey();
  std::string url = root_ + std::string(path);
  auto resp = send(ctx, method, url, body, key, tok, storage);
  // Resent at most once: a second 401 goes back to the caller, as does the first when there is
  // only a fixed token.
  if (resp->status == 401 && opts_.TokenSource) {
    resp->body().drain(kDrainLimit);
    resp->body().close();
    resp.reset();
    tok = opts_.TokenSource(ctx, true);
    resp = send(ctx, method, url, body, key, tok);
  }
  return resp;
}

std::string Client::TextContext(const Context& ctx, std::string_view method, std::string_view path, const Body& body) {
  return text(ctx, method, path, body, {});
}

std::string Client::text(const Context& ctx, std::string_view method, std::string_view path, const Body& body,
                         std::string buffer) {
  auto resp = raw(ctx, method, path, body, &buffer);
  if (resp->status >= 300) throw NewAPIError(*resp, method, path);
  std::string data;
  try {
    // Asks for one byte over the limit to tell a full reply from a longer one: 67108864 bytes
    // pass, 67108865 make the check below throw.
    data = resp->body().readAll(kMaxReply + 1);
  } catch (const std::exception&) {
    // A body cut short (a reset, a timeout, Ctrl-C) fails the request with its
    // own reason: what arrived is not the reply, and an empty part of it would
    // pass for one (an empty list page ends a listing as if it were complete).
    resp->body().close();
    throw;
  }
  resp->body().close();
  if (data.size() > kMaxReply) throw go::errorf("%s %s: the reply is more than 64 MiB", method, path);
  return data;
}

void Client::DoContext(const Context& ctx, std::string_view method, std::string_view path, const Body& body,
                       const Out& out) {
  std::string data = TextContext(ctx, method, path, body);
  // An empty reply leaves the target untouched instead of failing as bad JSON.
  if (out && !data.empty()) out.decode(data);
}

void Client::Do(std::string_view method, std::string_view path, const Body& body, const Out& out) {
  DoContext(Context::background(), method, path, body, out);
}

bool Client::Action(const Context& ctx, std::string_view method, std::string_view path, std::string_view fallback,
                    const Body& body, const Out& out, bool* used) {
  if (used) *used = false;
  try {
    DoContext(ctx, method, path, body, out);
    return false;
  } catch (const APIError& e) {
    // Only these two answers lead to the fallback; other refusals, and failures that are no
    // APIError, reach the caller from the first path.
    if (fallback.empty() || (e.Status != 404 && e.Status != 405)) throw;
  }
  // Set before the second request, so the caller learns of the fallback even if that request
  // throws.
  if (used) *used = true;
  try {
    DoContext(ctx, method, fallback, body, out);
  } catch (const APIError& e) {
    // A server that refuses the key itself gets the call once more without one, from an unkeyed
    // copy on the same connections. So one Action makes up to three calls: path, fallback,
    // fallback without a key.
    if (!keyed_ || e.Status != 400 || e.Reason() != "idempotency_key_unsupported") throw;
    Client plain = *this;
    plain.keyed_ = false;
    plain.DoContext(ctx, method, fallback, body, out);
  }
  return true;
}

}  // namespace vost::sdk
