// Alert rules and notification channels: their spec records and checks, and
// the small readers they share with other kinds: alert durations, one-line
// texts, e-mail addresses, server hosts, CA certificates and the references
// from a channel to the secret that holds its password or signing key.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/object.h"
#include "internal/gocompat/duration.h"
#include "internal/gocompat/mail.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::api {

// Severities of an alert rule.
inline constexpr std::string_view kSeverityInfo = "info";
inline constexpr std::string_view kSeverityWarning = "warning";
inline constexpr std::string_view kSeverityCritical = "critical";

// Notification channel types.
inline constexpr std::string_view kChannelSMTP = "smtp";
inline constexpr std::string_view kChannelWebhook = "webhook";
inline constexpr std::string_view kChannelPlatform = "platform";

// A count of log lines that makes an alert rule fire.
struct AlertLogsQuery {
  std::string query;   // a LogsQL filter, one line, no pipes
  int64_t above = 0;   // fires when more lines than this match within the window
  std::string window;  // an alert duration, 1m to 1h; empty is 5m

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("query", s.query);
    v("above", s.above, rec::Omit::Empty);
    v("window", s.window, rec::Omit::Empty);
  }
  bool operator==(const AlertLogsQuery&) const = default;
};

struct AlertRuleSpec {
  std::string metrics;  // a MetricsQL query
  std::optional<AlertLogsQuery> logs;
  std::string for_;      // key "for": an alert duration, at most 24h
  std::string severity;  // info, warning or critical; empty is warning
  std::string summary;
  std::vector<std::string> channels;
  bool disabled = false;
  std::optional<go::Time> silencedUntil;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("metrics", s.metrics, rec::Omit::Empty);
    v("logs", s.logs, rec::Omit::Empty);
    v("for", s.for_, rec::Omit::Empty);
    v("severity", s.severity, rec::Omit::Empty);
    v("summary", s.summary);
    v("channels", s.channels, rec::Omit::Empty);
    v("disabled", s.disabled, rec::Omit::Empty);
    v("silencedUntil", s.silencedUntil, rec::Omit::Empty);
  }
  void Validate() const;
  std::string SeverityOrDefault() const;
  // Whether the rule's notifications are held at the time now.
  bool Silenced(const go::Time& now) const;
};

// A reference from a channel to the secret that holds its password or key.
struct ChannelSecretRef {
  std::string account;  // with project: another project's store
  std::string project;
  std::string store;
  std::string secret;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("account", s.account, rec::Omit::Empty);
    v("project", s.project, rec::Omit::Empty);
    v("store", s.store);
    v("secret", s.secret);
  }
  bool operator==(const ChannelSecretRef&) const = default;
};

struct SMTPChannel {
  std::string host;
  int64_t port = 0;
  std::string tls;  // starttls, tls or none
  std::string from;
  std::vector<std::string> to;
  std::string username;
  std::optional<ChannelSecretRef> password;
  std::string caCertificate;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("host", s.host);
    v("port", s.port, rec::Omit::Empty);
    v("tls", s.tls, rec::Omit::Empty);
    v("from", s.from);
    v("to", s.to);
    v("username", s.username, rec::Omit::Empty);
    v("password", s.password, rec::Omit::Empty);
    v("caCertificate", s.caCertificate, rec::Omit::Empty);
  }
  bool operator==(const SMTPChannel&) const = default;
};

struct WebhookChannel {
  std::string url;
  std::string format;  // "json" or empty
  std::optional<ChannelSecretRef> signing;
  std::string caCertificate;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("url", s.url);
    v("format", s.format, rec::Omit::Empty);
    v("signing", s.signing, rec::Omit::Empty);
    v("caCertificate", s.caCertificate, rec::Omit::Empty);
  }
  bool operator==(const WebhookChannel&) const = default;
};

struct PlatformChannel {
  std::string contacts;  // a contact group at the platform

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("contacts", s.contacts);
  }
  bool operator==(const PlatformChannel&) const = default;
};

struct NotificationChannelSpec {
  std::string type;  // smtp, webhook or platform
  std::optional<SMTPChannel> smtp;
  std::optional<WebhookChannel> webhook;
  std::optional<PlatformChannel> platform;
  std::string repeat;                // an alert duration; "0" never, empty 4h
  std::optional<bool> sendResolved;  // absent: true

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("type", s.type);
    v("smtp", s.smtp, rec::Omit::Empty);
    v("webhook", s.webhook, rec::Omit::Empty);
    v("platform", s.platform, rec::Omit::Empty);
    v("repeat", s.repeat, rec::Omit::Empty);
    v("sendResolved", s.sendResolved, rec::Omit::Empty);
  }
  void Validate() const;
};

// A secret store's grant to the notification service.
struct SecretNotifierGrant {
  std::vector<std::string> secrets;
  bool location = false;  // also for the location's own channels

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("secrets", s.secrets);
    v("location", s.location, rec::Omit::Empty);
  }
  bool operator==(const SecretNotifierGrant&) const = default;
};

// An absent grant passes.
void validate(const std::optional<SecretNotifierGrant>& grant);
// path names the field in messages ("smtp.password").
void validate(const ChannelSecretRef& ref, std::string_view path);

// Durations of alerting: "", "0", h/m/s durations (1h30m, 90s, 1.5h) or a
// whole number of days up to 366 ("1d").
go::Duration ParseAlertDuration(std::string_view text);

// One line of at most max printable characters (code points).
void PlainText(std::string_view text, int64_t max);

// One mailbox for SMTP: an address alone or with a display name. The error
// message is the tail of a sentence that callers begin with the field and
// the quoted text.
go::MailAddress ParseSMTPAddress(std::string_view text);

// An IP address or a host name of dot-separated labels (optional final dot).
bool validServerHost(std::string_view host);
// A PEM CA certificate of at most 64 KiB; empty passes.
void validCA(std::string_view pem);

// Records the location answers the alert commands with.

struct AlertRuleStatus {
  std::string state;  // "firing", ...
  std::optional<go::Time> since;
  int64_t firing = 0;
  std::vector<Condition> conditions;  // "Valid" tells whether the rule's query works

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("state", s.state, rec::Omit::Empty);
    v("since", s.since, rec::Omit::Empty);
    v("firing", s.firing, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
  }
};

struct NotificationChannelStatus {
  std::optional<go::Time> lastSent;
  std::vector<Condition> conditions;  // "Delivering" tells whether sending works

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("lastSent", s.lastSent, rec::Omit::Empty);
    v("conditions", s.conditions, rec::Omit::Empty);
  }
};

struct AlertNotification {
  std::string channel;
  std::string kind;
  go::Time at;
  std::string result;  // "sent", "failed", ...
  std::string error;
  int64_t attempts = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("channel", s.channel);
    v("kind", s.kind);
    v("at", s.at);
    v("result", s.result);
    v("error", s.error, rec::Omit::Empty);
    v("attempts", s.attempts, rec::Omit::Empty);
  }
};

// One alert of the history.
struct Alert {
  std::string id;
  std::string rule;
  std::string ruleUID;
  std::string account;
  std::string project;
  std::string severity;
  std::string summary;
  std::string state;
  std::map<std::string, std::string> labels;
  go::Time startsAt;
  std::optional<go::Time> resolvedAt;
  std::vector<AlertNotification> notifications;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("rule", s.rule);
    v("ruleUID", s.ruleUID);
    v("account", s.account, rec::Omit::Empty);
    v("project", s.project, rec::Omit::Empty);
    v("severity", s.severity);
    v("summary", s.summary);
    v("state", s.state);
    v("labels", s.labels, rec::Omit::Empty);
    v("startsAt", s.startsAt);
    v("resolvedAt", s.resolvedAt, rec::Omit::Empty);
    v("notifications", s.notifications, rec::Omit::Empty);
  }
};

struct AlertList {
  rec::List<Alert> items;
  std::string continue_;  // key "continue": more alerts exist beyond the limit

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("items", s.items);
    v("continue", s.continue_, rec::Omit::Empty);
  }
};

// The body of a silence request: the duration as typed; the location reads and bounds it.
struct AlertRuleSilence {
  std::string for_;  // key "for"

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("for", s.for_);
  }
};

// The state of a location's alerting.
struct AlertingInfo {
  std::string state;
  std::string message;
  std::string holder;
  std::optional<go::Time> lastWatchdog;
  int64_t rules = 0;
  int64_t channels = 0;
  int64_t locationChannels = 0;
  int64_t firing = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("state", s.state);
    v("message", s.message, rec::Omit::Empty);
    v("holder", s.holder, rec::Omit::Empty);
    v("lastWatchdog", s.lastWatchdog, rec::Omit::Empty);
    v("rules", s.rules);
    v("channels", s.channels);
    v("locationChannels", s.locationChannels);
    v("firing", s.firing);
  }
};

struct NotificationTestResult {
  bool ok = false;
  std::string error;
  int64_t milliseconds = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("ok", s.ok);
    v("error", s.error, rec::Omit::Empty);
    v("milliseconds", s.milliseconds);
  }
};

}  // namespace vost::api
