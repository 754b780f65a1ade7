#include "api/v1/alert.h"

#include <openssl/x509.h>

#include <set>

#include "api/v1/kinds.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/ip.h"
#include "internal/gocompat/pem.h"
#include "internal/gocompat/regexp.h"
#include "internal/gocompat/strconv.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/unicode.h"
#include "internal/gocompat/url.h"
#include "internal/gocompat/utf8.h"

namespace vost::api {
namespace {

bool hasAny(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

// Whether every unit of a duration text is h, m or s (a unit is the run of
// characters between numbers, as the duration reader splits them).
bool unitsAtLeastSeconds(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == '.' || (s[i] >= '0' && s[i] <= '9'))) i++;
    size_t start = i;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) i++;
    std::string_view unit = s.substr(start, i - start);
    if (unit != "h" && unit != "m" && unit != "s") return false;
  }
  return true;
}

constexpr std::string_view kExampleAddress = "alerts@example.com";
constexpr std::string_view kExampleName = "Alerts";

const go::Regexp kHostName(
    "[a-zA-Z0-9]([a-zA-Z0-9-]{0,62}[a-zA-Z0-9])?(\\.[a-zA-Z0-9]([a-zA-Z0-9-]{0,62}[a-zA-Z0-9])?)*\\.?");

}  // namespace

go::Duration ParseAlertDuration(std::string_view text) {
  if (text.empty() || text == "0") return go::Duration(0);
  if (unitsAtLeastSeconds(text)) {
    try {
      go::Duration d = go::parseDuration(text);
      if (d >= go::Duration(0)) return d;
    } catch (const go::Error&) {
    }
  }
  if (text.back() == 'd') {
    try {
      int64_t n = go::atoi(text.substr(0, text.size() - 1));
      if (n >= 0 && n <= 366) return n * 24 * go::kHour;
    } catch (const go::Error&) {
    }
  }
  throw go::errorf("%q: want a duration in seconds, minutes, hours or days (30s, 5m, 4h, 1d)", text);
}

void PlainText(std::string_view text, int64_t max) {
  if (int64_t(go::runeCount(text)) > max) throw go::errorf("at most %d characters", max);
  for (size_t i = 0; i < text.size();) {
    auto r = go::decodeRune(text.substr(i));
    if (!go::isPrint(r.rune)) throw go::errorf("one line of printable text");
    i += r.width;
  }
}

go::MailAddress ParseSMTPAddress(std::string_view text) {
  auto refuse = [] {
    return go::errorf("is not an email address: give one address, alone (%s) or with a name (%s <%s>)", kExampleAddress,
                      kExampleName, kExampleAddress);
  };
  if (hasAny(text, std::string_view("\0\r\n", 3))) throw refuse();
  go::MailAddress a;
  try {
    a = go::parseMailAddress(text);
  } catch (const go::Error&) {
    throw refuse();
  }
  if (a.Address.empty() || hasAny(a.Address, "<> \t\"\\")) throw refuse();
  return a;
}

bool validServerHost(std::string_view host) {
  if (auto ip = go::tryParseAddr(host); ip && ip->Zone().empty()) return true;
  return host.size() < 254 && kHostName.match(host);
}

void validCA(std::string_view pem) {
  if (pem.empty()) return;
  if (pem.size() > 65536) throw go::errorf("at most 64 KiB");
  auto block = go::pemDecode(pem);
  if (!block || block->type != "CERTIFICATE") throw go::errorf("not a PEM certificate");
  const std::string& der = block->bytes;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, long(der.size()));
  bool whole = cert && p == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
  X509_free(cert);
  if (!cert) throw go::errorf("x509: malformed certificate");
  if (!whole) throw go::errorf("x509: trailing data");
}

void validate(const ChannelSecretRef& ref, std::string_view path) {
  if (!ValidName(ref.store) || !ValidName(ref.secret))
    throw go::errorf("%s: give a store and a secret (valid names)", path);
  for (const std::string* part : {&ref.account, &ref.project})
    if (!part->empty() && !ValidName(*part)) throw go::errorf("%s: %q is not a valid name", path, *part);
  if (ref.account.empty() != ref.project.empty())
    throw go::errorf("%s: give both account and project, or neither", path);
}

void validate(const std::optional<SecretNotifierGrant>& grant) {
  if (!grant) return;
  if (grant->secrets.empty() || grant->secrets.size() > 64)
    throw go::errorf("notifier.secrets lists 1 to %d secrets", 64);
  for (const auto& s : grant->secrets)
    if (!ValidName(s)) throw go::errorf("notifier.secrets: %q is not a valid secret name", s);
}

std::string AlertRuleSpec::SeverityOrDefault() const {
  return severity.empty() ? std::string(kSeverityWarning) : severity;
}

bool AlertRuleSpec::Silenced(const go::Time& now) const {
  return silencedUntil && now.Before(*silencedUntil);
}

void AlertRuleSpec::Validate() const {
  if (metrics.empty() == !logs) throw go::errorf("give metrics (a MetricsQL query) or logs (a LogsQL query), not both");
  if (metrics.size() > 4096) throw go::errorf("metrics: at most %d characters", 4096);
  if (!metrics.empty() && go::trimSpace(metrics).empty()) throw go::errorf("metrics: empty query");
  if (logs) {
    if (go::trimSpace(logs->query).empty()) throw go::errorf("logs.query is required");
    if (logs->query.size() > 4096) throw go::errorf("logs.query: at most %d characters", 4096);
    if (hasAny(logs->query, "|"))
      throw go::errorf("logs.query is a filter without pipes: the rule counts its lines itself (above, window)");
    if (hasAny(logs->query, "\r\n")) throw go::errorf("logs.query: one line");
    if (logs->above < 0) throw go::errorf("logs.above can't be negative");
    if (!logs->window.empty()) {
      go::Duration w;
      try {
        w = ParseAlertDuration(logs->window);
      } catch (const go::Error& e) {
        throw go::errorf("logs.window: %w", e);
      }
      if (w < go::kMinute || w > go::kHour) throw go::errorf("logs.window %s: between 1m and 1h", logs->window);
    }
  }
  if (!for_.empty()) {
    go::Duration d;
    try {
      d = ParseAlertDuration(for_);
    } catch (const go::Error& e) {
      throw go::errorf("for: %w", e);
    }
    if (d > 24 * go::kHour) throw go::errorf("for %s: at most 24h", for_);
  }
  if (!severity.empty() && severity != kSeverityInfo && severity != kSeverityWarning && severity != kSeverityCritical)
    throw go::errorf("severity %q: want info, warning or critical", severity);
  if (go::trimSpace(summary).empty()) throw go::errorf("summary is required: what is wrong, in plain text");
  try {
    PlainText(summary, 200);
  } catch (const go::Error& e) {
    throw go::errorf("summary: %w", e);
  }
  if (channels.size() > 16) throw go::errorf("at most %d channels", 16);
  std::set<std::string_view> seen;
  for (const auto& c : channels) {
    if (!ValidName(c)) throw go::errorf("channels: %q is not a valid channel name", c);
    if (!seen.insert(c).second) throw go::errorf("channels: %s is listed twice", c);
  }
}

void NotificationChannelSpec::Validate() const {
  if (type == kChannelSMTP) {
    if (!smtp || webhook || platform) throw go::errorf("type smtp takes smtp settings only");
  } else if (type == kChannelWebhook) {
    if (!webhook || smtp || platform) throw go::errorf("type webhook takes webhook settings only");
  } else if (type == kChannelPlatform) {
    if (!platform || smtp || webhook) throw go::errorf("type platform takes platform settings only: {contacts: GROUP}");
    if (!ValidName(platform->contacts))
      throw go::errorf("platform.contacts %q: a contact group's name at the platform", platform->contacts);
  } else {
    throw go::errorf("type %q: want smtp, webhook or platform", type);
  }
  if (!repeat.empty()) {
    go::Duration d;
    try {
      d = ParseAlertDuration(repeat);
    } catch (const go::Error& e) {
      throw go::errorf("repeat: %w", e);
    }
    if (d != go::Duration(0) && (d < 5 * go::kMinute || d > 7 * 24 * go::kHour))
      throw go::errorf("repeat %s: between 5m and 7d, or 0 for never", repeat);
  }
  if (smtp) {
    const SMTPChannel& m = *smtp;
    if (!validServerHost(m.host)) throw go::errorf("smtp.host %q is not a host name or address", m.host);
    if (m.port < 0 || m.port > 65535) throw go::errorf("smtp.port is between 1 and 65535");
    if (m.tls == "none" && (!m.username.empty() || m.password))
      throw go::errorf("smtp: tls none never sends a password: use starttls or tls");
    if (!m.tls.empty() && m.tls != "tls" && m.tls != "starttls" && m.tls != "none")
      throw go::errorf("smtp.tls %q: want starttls, tls or none", m.tls);
    try {
      ParseSMTPAddress(m.from);
    } catch (const go::Error& e) {
      throw go::errorf("smtp.from %q %w", m.from, e);
    }
    if (m.to.empty() || m.to.size() > 32) throw go::errorf("smtp.to lists 1 to %d addresses", 32);
    for (const auto& to : m.to) {
      try {
        ParseSMTPAddress(to);
      } catch (const go::Error& e) {
        throw go::errorf("smtp.to: %q %w", to, e);
      }
    }
    if (m.username.size() > 256 || hasAny(m.username, std::string_view("\0\r\n", 3)))
      throw go::errorf("smtp.username is at most 256 characters, one line");
    if (m.username.empty() == bool(m.password)) throw go::errorf("smtp: give username and password together");
    if (m.password) validate(*m.password, "smtp.password");
    try {
      validCA(m.caCertificate);
    } catch (const go::Error& e) {
      throw go::errorf("smtp.caCertificate: %w", e);
    }
  }
  if (webhook) {
    const WebhookChannel& w = *webhook;
    auto url = go::tryParseURL(w.url);
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty() || url->user ||
        !url->fragment.empty() || w.url.size() > 2048)
      throw go::errorf("webhook.url %q: want an http or https URL without credentials", w.url);
    if (!validServerHost(url->Hostname()))
      throw go::errorf("webhook.url: %q is not a host name or address", url->Hostname());
    if (!w.format.empty() && w.format != "json") throw go::errorf("webhook.format %q: want json", w.format);
    if (w.signing) validate(*w.signing, "webhook.signing");
    try {
      validCA(w.caCertificate);
    } catch (const go::Error& e) {
      throw go::errorf("webhook.caCertificate: %w", e);
    }
    if (!w.caCertificate.empty() && url->scheme != "https")
      throw go::errorf("webhook.caCertificate is for an https URL");
  }
}

}  // namespace vost::api
