// How one request reaches a registry: the scheme (HTTPS, or plain HTTP where
// that is allowed and the registry doesn't speak TLS), the login the registry
// asks for, redirects, and the errors of replies.
#include "internal/ociclient/session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "internal/gocompat/format.h"
#include "internal/gocompat/url.h"
#include "internal/gocompat/urlescape.h"
#include "vost_constants.h"

namespace vost::ociclient {
namespace {

using json = nlohmann::json;

// Redirects followed for one call; the eleventh makes Conn::send throw.
constexpr int kMaxRedirects = 10;
constexpr size_t kMaxErrorBody = 64 << 10;
constexpr size_t kMaxTokenReply = 1 << 20;

std::string stripQuery(const std::string& url) {
  return url.substr(0, url.find_first_of("?#"));
}

// Scheme, host and port together decide whether two URLs belong to the same server; the defaulted
// comparison needs all three to match.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

Origin originOf(const std::string& url) {
  auto u = go::tryParseURL(url);
  if (!u) return {};
  Origin o{u->scheme, u->Hostname(), u->Port()};
  for (auto& ch : o.host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (o.port.empty()) o.port = o.scheme == "https" ? "443" : o.scheme == "http" ? "80" : "";
  return o;
}

}  // namespace

std::string resolveLocation(const std::string& base, const std::string& loc) {
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string head = lower(loc.substr(0, 8));
  if (head.rfind("https://", 0) == 0 || head.rfind("http://", 0) == 0) return loc;
  auto schemeEnd = base.find("://");
  // The substring ends after the colon, so base gives "https:" and loc brings its own slashes.
  if (loc.rfind("//", 0) == 0) return base.substr(0, schemeEnd + 1) + loc;
  size_t pathStart = base.find('/', schemeEnd + 3);
  std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
  if (!loc.empty() && loc[0] == '/') return origin + loc;
  // The base's query is cut before the last slash is looked for, as a slash inside the query would
  // otherwise count as part of the path.
  std::string path = pathStart == std::string::npos ? "/" : stripQuery(base.substr(pathStart));
  return origin + path.substr(0, path.rfind('/') + 1) + loc;
}

namespace {

std::string base64(std::string_view in) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. For 12 bytes that is 4 * 4 + 1 = 17; the call returns 16, and the
  // resize drops the NUL.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// clear() alone would leave the characters in memory. OPENSSL_cleanse overwrites them in a way the
// compiler may not drop, and it must run first, while size() still covers them.
void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One challenge of a WWW-Authenticate header: its scheme (lower case) and
// parameters, e.g. Bearer realm="https://auth/token",service="registry".
struct Challenge {
  std::string scheme;
  std::map<std::string, std::string> params;
};

// One header may hold several challenges, and commas separate both these and their parameters. A
// word followed by = is a parameter, any other word starts a new challenge. Broken input ends the
// parse early and keeps what was read so far.
std::vector<Challenge> parseChallenges(std::string_view h) {
  std::vector<Challenge> out;
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < h.size() && (h[i] == ' ' || h[i] == '\t')) i++;
  };
  auto token = [&] {
    size_t b = i;
    while (i < h.size() && h[i] != ' ' && h[i] != '\t' && h[i] != ',' && h[i] != '=') i++;
    return std::string(h.substr(b, i - b));
  };
  while (i < h.size()) {
    skipSpace();
    if (i < h.size() && h[i] == ',') {
      i++;
      continue;
    }
    std::string scheme = token();
    // No token could be read, for instance at a stray =. Going on would leave i where it is and
    // loop forever.
    if (scheme.empty()) break;
    Challenge c{lowerASCII(scheme), {}};
    // Parameters: key=value or key="quoted", comma-separated, until the next scheme.
    for (;;) {
      skipSpace();
      // Start of the word, in case it turns out to be the next scheme. In 'Basic realm="a", Bearer
      // realm="b"' the word Bearer is read as a key, has no = after it, and i goes back so that
      // the outer loop reads it again.
      size_t save = i;
      std::string key = token();
      skipSpace();
      if (key.empty() || i >= h.size() || h[i] != '=') {
        i = save;
        break;
      }
      i++;
      skipSpace();
      std::string value;
      if (i < h.size() && h[i] == '"') {
        i++;
        while (i < h.size() && h[i] != '"') {
          // A backslash makes the next character literal, so an escaped quote doesn't end the
          // value.
          if (h[i] == '\\' && i + 1 < h.size()) i++;
          value += h[i++];
        }
        // Steps over the closing quote; when it is missing, the value runs to the end of the
        // header.
        if (i < h.size()) i++;
      } else {
        value = token();
      }
      c.params[lowerASCII(key)] = value;
      skipSpace();
      if (i < h.size() && h[i] == ',') i++;
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Phrases for the statuses listed here; for others the result is empty and registryErrorText
// prints the number alone.
std::string reasonPhrase(int status) {
  switch (status) {
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 416:
      return "Requested Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// A registry's text in one of our messages: one line, printable, bounded.
std::string cleanText(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 300)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  return out;
}

// {"errors":[{"code":"...","message":"..."}]}; nothing for any other body.
std::vector<ErrorCode> parseErrorCodes(const std::string& body) {
  std::vector<ErrorCode> out;
  // With exceptions turned off, a body that isn't JSON, such as a proxy's HTML page, gives a
  // discarded value instead of a throw that would hide the HTTP status.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return out;
  auto it = doc.find("errors");
  if (it == doc.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    ErrorCode c;
    if (auto k = e.find("code"); k != e.end() && k->is_string()) c.code = cleanText(k->get<std::string>());
    if (auto m = e.find("message"); m != e.end() && m->is_string()) c.message = cleanText(m->get<std::string>());
    if (!c.code.empty() || !c.message.empty()) out.push_back(std::move(c));
    // Bounds the length of the message: entries after the eighth kept one are ignored.
    if (out.size() == 8) break;
  }
  return out;
}

std::string registryErrorText(int status, const std::string& method, const std::string& url,
                              const std::vector<ErrorCode>& codes, const std::string& hint) {
  std::string reason = reasonPhrase(status);
  std::string s = method + " " + url + ": " + std::to_string(status) + (reason.empty() ? "" : " " + reason);
  for (size_t i = 0; i < codes.size(); i++) {
    s += i == 0 ? ": " : "; ";
    s += codes[i].code;
    if (!codes[i].message.empty()) s += (codes[i].code.empty() ? "" : ": ") + codes[i].message;
  }
  if (!hint.empty()) s += " (" + hint + ")";
  return s;
}

std::string userAgentOf(const Options& o) {
  return o.userAgent.empty() ? std::string("vost/") + build::kVersion : o.userAgent;
}

}  // namespace

// The base class is initialised before the members, so the text is built from the parameters while
// they are still whole; the moves come afterwards.
RegistryError::RegistryError(int status, std::string method, std::string url, std::vector<ErrorCode> codes,
                             std::string hint)
    : ErrorBase(registryErrorText(status, method, url, codes, hint)),
      status(status),
      method(std::move(method)),
      url(std::move(url)),
      codes(std::move(codes)) {}

bool RegistryError::hasCode(std::string_view code) const {
  for (const auto& c : codes)
    if (c.code == code) return true;
  return false;
}

// The last owner of the session clears its logins and tokens from memory, not just frees them.
Session::~Session() {
  for (auto& [registry, l] : logins) {
    l.cred.wipe();
    for (auto& [scope, t] : l.tokens) wipe(t);
  }
}

std::shared_ptr<Session> newSession() {
  return std::make_shared<Session>();
}

// ---- Conn ----

std::string Conn::repoPath() const {
  std::string out = "/v2";
  size_t start = 0;
  const std::string& p = repo_.path;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    out += "/" + go::pathEscape(p.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The transport from the options wins. Otherwise the first caller creates one under the lock, and
// connections with the same session share it. The session owns it, so the reference is good as
// long as the session lives.
httpx::RoundTripper& Conn::transport() {
  if (opts_.transport) return *opts_.transport;
  std::lock_guard<std::mutex> l(opts_.session->m);
  if (!opts_.session->transport) opts_.session->transport = std::make_shared<httpx::Transport>();
  return *opts_.session->transport;
}

// Sends one request, without retries or redirects of its own; send() and base() build on it.
// c.body is a factory and is called anew for each attempt, so it has to give the content from the
// start each time.
httpx::ResponsePtr Conn::roundTrip(const Call& c, const std::string& url, const std::string& authorization) {
  httpx::Request r;
  r.method = c.method;
  r.url = url;
  r.header = c.header;
  r.header.set("User-Agent", userAgentOf(opts_));
  if (!authorization.empty()) r.header.set("Authorization", authorization);
  if (c.body) {
    r.getBody = c.body;
    r.body = c.body();
    r.contentLength = c.contentLength;
  } else if (c.method == "POST" || c.method == "PUT" || c.method == "PATCH") {
    // Methods that normally carry content get an explicit empty body rather than none.
    r.setBody("");
  }
  r.ctx = opts_.ctx;
  try {
    return transport().roundTrip(r);
  } catch (const std::exception& e) {
    // Adds method and URL to the failure, without the query. The cause is passed along, as base()
    // looks for a CertificateError in it.
    throw httpx::urlError(c.method, stripQuery(url), e);
  }
}

std::string Conn::base() {
  const std::string& reg = repo_.registry;
  {
    std::lock_guard<std::mutex> l(opts_.session->m);
    auto it = opts_.session->scheme.find(reg);
    if (it != opts_.session->scheme.end()) return it->second + "://" + reg;
  }
  auto remember = [&](const std::string& scheme) {
    std::lock_guard<std::mutex> l(opts_.session->m);
    opts_.session->scheme[reg] = scheme;
    return scheme + "://" + reg;
  };
  std::string host = reg;
  if (!host.empty() && host[0] == '[') {
    // Keeps the brackets of an IPv6 address: "[::1]:5000" gives "[::1]". Cutting at a colon, as
    // done for "localhost:5000", would need care with the colons inside the address.
    host = host.substr(0, host.find(']') + 1);
  } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  // A registry that must use TLS needs no probe.
  if (!opts_.insecure && !httpx::isLoopbackHost(host)) return remember("https");

  // May be plain HTTP: ask the registry's base over HTTPS first. Any reply
  // means it speaks TLS; a refused certificate is an answer too (never a
  // reason to send the same requests in clear).
  Call probe;
  probe.target = "/v2/";
  // A 401 to the probe already tells how to log in. Recording that here lets the first real
  // request carry its authorization instead of being refused first.
  auto learn = [&](httpx::ResponsePtr& resp) {
    if (resp->status == 401) answerChallengeOnly(*resp);
    resp->body().drain(kMaxErrorBody);
  };
  try {
    auto resp = roundTrip(probe, "https://" + reg + "/v2/", "");
    learn(resp);
    return remember("https");
  } catch (const std::exception& e) {
    // A cancelled call must not start a second attempt, and a refused certificate must not lead to
    // plain HTTP.
    if (opts_.ctx.done() || go::as<httpx::CertificateError>(e)) throw;
    // Kept before the inner try, because inside its handler the current exception is the one from
    // plain HTTP.
    auto overTLS = std::current_exception();
    try {
      auto resp = roundTrip(probe, "http://" + reg + "/v2/", "");
      learn(resp);
    } catch (const std::exception&) {
      if (opts_.ctx.done()) throw;
      // Neither way answered: the HTTPS failure is the one to report.
      std::rethrow_exception(overTLS);
    }
    return remember("http");
  }
}

std::string Conn::scopeText(const std::string& actions) const {
  return "repository:" + repo_.path + ":" + actions;
}

// Credentials go to the registry's own origin, over TLS or to this machine. A redirect to another
// host, port or scheme therefore gets none.
bool Conn::credentialsAllowed(const std::string& url) {
  Origin o = originOf(url), reg = originOf(base());
  if (!(o == reg)) return false;
  return o.scheme == "https" || httpx::isLoopbackHost(o.host);
}

// Asks the keychain once per registry and session; an empty result is remembered too. The mutex is
// held meanwhile and isn't recursive, so callers must have released it. They get a copy and wipe
// it after use.
Credential Conn::credential() {
  std::lock_guard<std::mutex> l(opts_.session->m);
  auto& login = opts_.session->logins[repo_.registry];
  if (!login.resolved) {
    if (opts_.keychain) login.cred = opts_.keychain->resolve(repo_.registry);
    login.resolved = true;
  }
  return login.cred;
}

// The Authorization value for the next request, from the challenge recorded in the session. It is
// empty while no challenge is known, or when the registry wants basic and there is no login.
std::string Conn::authorization(const std::string& scope) {
  std::string challenge;
  {
    std::lock_guard<std::mutex> l(opts_.session->m);
    auto& login = opts_.session->logins[repo_.registry];
    challenge = login.challenge;
    if (challenge == "bearer") {
      auto it = login.tokens.find(scopeText(scope));
      // A token for more actions serves a pull as well: without one for "repository:a:pull", that
      // for "repository:a:pull,push" is taken and a request to the token service saved.
      if (it == login.tokens.end() && scope == "pull") it = login.tokens.find(scopeText("pull,push"));
      if (it != login.tokens.end()) return "Bearer " + it->second;
    }
  }
  if (challenge == "basic") {
    Credential c = credential();
    std::string out;
    if (!c.username.empty() || !c.password.empty()) {
      std::string pair = c.username + ":" + c.password;
      out = "Basic " + base64(pair);
      wipe(pair);
    }
    c.wipe();
    return out;
  }
  // Called after the lock is released, as fetchToken() takes it again and waits for the network.
  if (challenge == "bearer") return "Bearer " + fetchToken(scope);
  return "";
}

// Records what the registry asks for without looking up a login. Bearer is preferred to basic
// where both are offered; false means that neither was.
bool Conn::answerChallengeOnly(const httpx::Response& resp) {
  std::vector<Challenge> all;
  for (const auto& h : resp.header.values("WWW-Authenticate"))
    for (auto& c : parseChallenges(h)) all.push_back(std::move(c));
  const Challenge* pick = nullptr;
  for (const auto& c : all)
    if (c.scheme == "bearer") pick = &c;
  if (!pick)
    for (const auto& c : all)
      if (c.scheme == "basic") pick = &c;
  if (!pick) return false;
  std::lock_guard<std::mutex> l(opts_.session->m);
  auto& login = opts_.session->logins[repo_.registry];
  login.challenge = pick->scheme;
  if (pick->scheme == "bearer") {
    auto get = [&](const char* k) {
      auto it = pick->params.find(k);
      return it == pick->params.end() ? std::string() : it->second;
    };
    login.realm = get("realm");
    login.service = get("service");
  }
  return true;
}

// Tells send() whether a second try makes sense. For basic it needs a login, since the same
// request would be refused again. For bearer it is true even without one, as a token service may
// give tokens to anonymous callers.
bool Conn::answerChallenge(const httpx::Response& resp) {
  if (!answerChallengeOnly(resp)) return false;
  std::string challenge;
  {
    std::lock_guard<std::mutex> l(opts_.session->m);
    auto& login = opts_.session->logins[repo_.registry];
    challenge = login.challenge;
    // A kept token was refused: the next request gets a new one.
    for (auto& [s, t] : login.tokens) wipe(t);
    login.tokens.clear();
  }
  if (challenge == "basic") {
    Credential c = credential();
    bool any = !c.username.empty() || !c.password.empty();
    c.wipe();
    return any;
  }
  return true;
}

// Gets a token for one scope and keeps it in the session. A registry token from the keychain is
// used as it is, an identity token is exchanged by a POST, and otherwise a GET goes to the realm,
// with basic authorization if there is a username or password.
std::string Conn::fetchToken(const std::string& scope) {
  std::string realm, service;
  {
    std::lock_guard<std::mutex> l(opts_.session->m);
    auto& login = opts_.session->logins[repo_.registry];
    realm = login.realm;
    service = login.service;
  }
  if (realm.empty()) throw go::errorf("registry %s asks for a token but names no realm", repo_.registry);
  Origin ro = originOf(realm);
  if (ro.scheme != "https" && ro.scheme != "http")
    throw go::errorf("registry %s names the token realm %q, not an http or https URL", repo_.registry,
                     stripQuery(realm));
  // Credentials go to the realm only over TLS, or to this machine.
  bool send = ro.scheme == "https" || httpx::isLoopbackHost(ro.host);
  // Without permission to send, the credential stays empty and the request below goes out as an
  // anonymous GET.
  Credential cred = send ? credential() : Credential{};
  std::string token;
  if (!cred.registryToken.empty()) {
    token = cred.registryToken;
  } else {
    Call c;
    std::string url;
    std::string formBody;
    if (!cred.identityToken.empty()) {
      c.method = "POST";
      formBody = "grant_type=refresh_token&refresh_token=" + go::queryEscape(cred.identityToken) +
                 "&service=" + go::queryEscape(service) + "&scope=" + go::queryEscape(scopeText(scope)) +
                 "&client_id=vost";
      c.header.set("Content-Type", "application/x-www-form-urlencoded");
      auto body = std::make_shared<const std::string>(formBody);
      wipe(formBody);
      c.body = [body] { return std::make_shared<httpx::StringReader>(body); };
      c.contentLength = static_cast<int64_t>(body->size());
      url = realm;
    } else {
      url = realm + (realm.find('?') == std::string::npos ? "?" : "&") + "scope=" + go::queryEscape(scopeText(scope));
      if (!service.empty()) url += "&service=" + go::queryEscape(service);
    }
    std::string authz;
    if (cred.identityToken.empty() && (!cred.username.empty() || !cred.password.empty())) {
      std::string pair = cred.username + ":" + cred.password;
      authz = "Basic " + base64(pair);
      wipe(pair);
    }
    httpx::ResponsePtr resp = roundTrip(c, url, authz);
    wipe(authz);
    if (resp->status != 200) {
      std::string body = resp->body().readAll(kMaxErrorBody);
      resp->body().close();
      throw go::errorf("logging in to %s: %w", repo_.registry,
                       RegistryError(resp->status, c.method, stripQuery(url), parseErrorCodes(body)));
    }
    std::string body = resp->body().readAll(kMaxTokenReply + 1);
    resp->body().close();
    json doc = json::parse(body, nullptr, false);
    wipe(body);
    if (!doc.is_discarded() && doc.is_object()) {
      // Services name the field either way; "token" is tried first and "access_token" fills in
      // when it is missing or empty. The copy must be made before the loop below wipes the strings
      // in the document.
      for (const char* k : {"token", "access_token"})
        if (auto it = doc.find(k); it != doc.end() && it->is_string() && token.empty()) token = it->get<std::string>();
      for (auto& [k, v] : doc.items())
        if (v.is_string()) wipe(v.get_ref<std::string&>());
    }
    if (token.empty())
      throw go::errorf("logging in to %s: the token service %s gave no token", repo_.registry, stripQuery(url));
  }
  cred.wipe();
  std::lock_guard<std::mutex> l(opts_.session->m);
  opts_.session->logins[repo_.registry].tokens[scopeText(scope)] = token;
  return token;
}

// Explains a 401 from the registry itself; other statuses and replies from other servers get no
// hint. Once the origins match, credentialsAllowed() can fail just for plain HTTP to another
// machine.
std::string Conn::hint(const std::string& url, int status) {
  if (status != 401) return "";
  Origin o = originOf(url);
  if (!(o == originOf(base()))) return "";
  if (!credentialsAllowed(url)) return go::sprintf("credentials are not sent to %s over plain HTTP", repo_.registry);
  Credential c = credential();
  bool none = c.empty();
  c.wipe();
  if (none) return go::sprintf("no login for %s: docker login or podman login keeps one", repo_.registry);
  return "";
}

// Runs a call to its final reply, whatever its status; expect() judges that. A target starting
// with / is joined to the registry's base, any other is taken as a full URL.
Reply Conn::send(const Call& c) {
  std::string url = c.target.rfind("/", 0) == 0 ? base() + c.target : c.target;
  bool challenged = false;
  int redirects = 0;
  for (;;) {
    // Asked again on each round, because a redirect may have changed url and the login must not
    // follow it to another server.
    bool creds = credentialsAllowed(url);
    std::string authz = creds ? authorization(c.scope) : "";
    httpx::ResponsePtr resp = roundTrip(c, url, authz);
    wipe(authz);
    // One answer per call: a second 401 is returned, so a wrong password can't loop. When there is
    // nothing to answer with, the body stays unread for expect() to take the error codes from.
    if (resp->status == 401 && creds && !challenged) {
      challenged = true;
      if (answerChallenge(*resp)) {
        resp->body().drain(kMaxErrorBody);
        continue;
      }
    }
    if (c.redirects && (resp->status == 301 || resp->status == 302 || resp->status == 303 || resp->status == 307 ||
                        resp->status == 308)) {
      std::string loc = resp->header.get("Location");
      // A redirect without a Location can't be followed and is returned as the reply.
      if (!loc.empty()) {
        if (++redirects > kMaxRedirects)
          throw go::errorf("%s %s: stopped after %d redirects", c.method, stripQuery(url), kMaxRedirects);
        resp->body().drain(kMaxErrorBody);
        // Resolved against the URL that sent the redirect, which after several hops may be another
        // server than the registry.
        url = resolveLocation(url, loc);
        continue;
      }
    }
    return Reply{std::move(resp), url};
  }
}

// Returns with the body untouched when the status is one of those wanted. Otherwise it reads the
// error body up to the limit, closes it and throws. A HEAD reply has no body, so its error carries
// no codes.
void Conn::expect(Reply& r, const Call& c, std::initializer_list<int> statuses) {
  for (int s : statuses)
    if (r.resp->status == s) return;
  std::string body = c.method == "HEAD" ? "" : r.resp->body().readAll(kMaxErrorBody);
  r.resp->body().close();
  throw RegistryError(r.resp->status, c.method, stripQuery(r.url), parseErrorCodes(body), hint(r.url, r.resp->status));
}

}  // namespace vost::ociclient
