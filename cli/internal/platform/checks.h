// The `checks` command: the account's endpoint checks, run by the platform's
// probe sites, and `checks hostnames`, the hostnames the account proved to
// own by a DNS TXT record (the only ones a check may reach).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/v1/hostname.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::cli {

// One probe site's latest result of a check.
struct siteResult {
  std::string site;
  bool ok = false;
  std::string reason;
  int64_t latencyMs = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("site", s.site);
    v("ok", s.ok);
    v("reason", s.reason);
    v("latencyMs", s.latencyMs);
  }
};

struct endpointCheckItem {
  std::string name;
  rec::RawJSON spec;  // the check's definition, as it arrives
  int64_t intervalSeconds = 0;
  std::string notify;
  bool enabled = false;
  bool failing = false;
  std::string reason;
  rec::List<siteResult> sites;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("spec", s.spec);
    v("intervalSeconds", s.intervalSeconds);
    v("notify", s.notify);
    v("enabled", s.enabled);
    v("failing", s.failing);
    v("reason", s.reason);
    v("sites", s.sites);
  }
};

struct checkResultItem {
  std::string site;
  go::Time at;
  bool ok = false;
  std::string reason;
  int64_t latencyMs = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("site", s.site);
    v("at", s.at);
    v("ok", s.ok);
    v("reason", s.reason);
    v("latencyMs", s.latencyMs);
  }
};

// The body of `checks set`: exactly one of http, tls and tcp.
struct httpCheck {
  std::string url;
  std::string contains;
  std::string exactly;
  std::optional<std::vector<int64_t>> status;  // null: any 2xx
  int64_t warnDays = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("url", s.url);
    v("contains", s.contains);
    v("exactly", s.exactly);
    v("status", s.status);
    v("warnDays", s.warnDays);
  }
};

struct tlsCheck {
  std::string host;
  int64_t port = 0;  // 0: the platform's 443
  int64_t warnDays = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("host", s.host);
    v("port", s.port);
    v("warnDays", s.warnDays);
  }
};

struct tcpCheck {
  std::string address;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("address", s.address);
  }
};

struct checkBody {
  int64_t intervalSeconds = 0;
  std::string notify;
  bool enabled = true;
  std::optional<httpCheck> http;
  std::optional<tlsCheck> tls;
  std::optional<tcpCheck> tcp;

  template <class S, class V>
  static void fields(S& s, V& v) {
    using rec::Omit;
    v("intervalSeconds", s.intervalSeconds);
    v("notify", s.notify);
    v("enabled", s.enabled);
    v("http", s.http, Omit::Empty);
    v("tls", s.tls, Omit::Empty);
    v("tcp", s.tcp, Omit::Empty);
  }
};

// The `checks` group: list, set, results, remove and hostnames.
CommandPtr checksCmd(globals& g);
// `checks hostnames`: list, add, verify and remove.
CommandPtr hostnamesCmd(globals& g);

// The --tls value as host and port: HOST:PORT or [HOST]:PORT; a value that
// doesn't split that way is the host as a whole, with port 0. A port that
// isn't a decimal integer throws the usage error "--tls %s: HOST[:PORT]".
tlsCheck parseTLSTarget(const std::string& value);

// The tables. Throw the write error.
void printChecks(std::ostream& out, const std::vector<endpointCheckItem>& items);
void printCheckResults(std::ostream& out, const std::vector<checkResultItem>& items);
void printHostnames(std::ostream& out, const std::vector<api::Hostname>& items);
// A hostname's state: "lapsed", "verified", "verified, record missing since DATE" or "not verified".
std::string hostnameState(const api::Hostname& h);

}  // namespace vost::cli
