#include "api/v1/alert.h"

#include <gtest/gtest.h>

#include "api/v1/testspec.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/time.h"

namespace vost::api {
namespace {

struct Case {
  std::string spec;
  std::string err;  // "" when the spec passes
};

using testspec::decodeError;

void run(std::string_view kind, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(decodeError(kind, c.spec), c.err) << kind << " " << c.spec;
}

// A self-signed certificate made for these tests.
const char* const kCA = R"(-----BEGIN CERTIFICATE-----
MIIBejCCAR+gAwIBAgIUZ1kx0Bgcm2AQRll9rF/TaoAWrfMwCgYIKoZIzj0EAwIw
EjEQMA4GA1UEAwwHdGVzdCBDQTAeFw0yNjEyMTcwMzM2MzRaFw0zNjEyMTQwMzM2
MzRaMBIxEDAOBgNVBAMMB3Rlc3QgQ0EwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNC
AASZemMM0RHDzORg/eYQBV8KeyJaUNJCfHhnB9j445F0dTHoNspqd39ihWRSSt8u
nFLC3h8xpuoX3fSgCIXYHEwYo1MwUTAdBgNVHQ4EFgQUonsMVd4fjGrc8OvQ7m5D
fkOGFOkwHwYDVR0jBBgwFoAUonsMVd4fjGrc8OvQ7m5DfkOGFOkwDwYDVR0TAQH/
BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEAusCCR3TMpXuZR+RPdgEk27IUsGKe
KwDNZ6uaKzdS5nMCIQCqr5vwC8EKntxOwRx/bt5sWcIqLupdAipUIW9c70skgA==
-----END CERTIFICATE-----
)";

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out + "\"";
}

TEST(AlertDuration, Parse) {
  const std::pair<const char*, int64_t> ok[] = {
      {"", 0},   {"0", 0},     {"90s", 90}, {"1h30m", 5400}, {"1.5h", 5400}, {"1d", 86400}, {"366d", 366 * 86400},
      {"0d", 0}, {"+5m", 300}, {"-0s", 0},
  };
  for (const auto& [text, seconds] : ok) {
    EXPECT_EQ(ParseAlertDuration(text), go::Duration(seconds * go::kSecond.Nanoseconds())) << text;
  }
  const char* bad[] = {"367d", "-1d", "500ms", "1us", "1\xc2\xb5s", "1\xce\xbcs", "10ns",  "1d12h",
                       "-5m",  "1",   "d",     "1w",  "h",          "1.5d",       "5m1ms", "3000000h"};
  for (const char* text : bad) {
    try {
      ParseAlertDuration(text);
      ADD_FAILURE() << text << " accepted";
    } catch (const go::Error& e) {
      EXPECT_EQ(std::string(e.what()),
                go::sprintf("%q", text) + ": want a duration in seconds, minutes, hours or days (30s, 5m, 4h, 1d)");
    }
  }
}

TEST(AlertRule, Validate) {
  const std::string s200(200, 'x');
  std::string letters200;
  for (int i = 0; i < 200; i++) letters200 += "\xc3\xa9";  // é: 400 bytes, 200 characters
  run("AlertRule",
      {
          {R"({"metrics":"up == 0","summary":"down","for":"24h","severity":"critical","channels":["ops","db"]})", ""},
          {R"({"logs":{"query":"error","window":"1m"},"summary":"errors","for":"1d"})", ""},
          {R"({"logs":{"query":"error","window":"1h","above":5},"summary":"errors"})", ""},
          {R"({"metrics":"up","logs":{"query":"x"},"summary":"s"})",
           "AlertRule spec: give metrics (a MetricsQL query) or logs (a LogsQL query), not both"},
          {R"({"summary":"s"})", "AlertRule spec: give metrics (a MetricsQL query) or logs (a LogsQL query), not both"},
          {"", "AlertRule spec: give metrics (a MetricsQL query) or logs (a LogsQL query), not both"},
          {R"({"metrics":")" + std::string(4097, 'x') + R"(","summary":"s"})",
           "AlertRule spec: metrics: at most 4096 characters"},
          {R"({"metrics":" \t ","summary":"s"})", "AlertRule spec: metrics: empty query"},
          {R"({"logs":{"query":"  "},"summary":"s"})", "AlertRule spec: logs.query is required"},
          {R"({"logs":{"query":"a | stats count"},"summary":"s"})",
           "AlertRule spec: logs.query is a filter without pipes: the rule counts its lines itself (above, window)"},
          {R"({"logs":{"query":"a\nb"},"summary":"s"})", "AlertRule spec: logs.query: one line"},
          {R"({"logs":{"query":"a","above":-1},"summary":"s"})", "AlertRule spec: logs.above can't be negative"},
          {R"({"logs":{"query":"a","window":"59s"},"summary":"s"})",
           "AlertRule spec: logs.window 59s: between 1m and 1h"},
          {R"({"logs":{"query":"a","window":"61m"},"summary":"s"})",
           "AlertRule spec: logs.window 61m: between 1m and 1h"},
          {R"({"logs":{"query":"a","window":"0"},"summary":"s"})", "AlertRule spec: logs.window 0: between 1m and 1h"},
          {R"({"logs":{"query":"a","window":"5x"},"summary":"s"})",
           "AlertRule spec: logs.window: \"5x\": want a duration in seconds, minutes, hours or days (30s, 5m, 4h, 1d)"},
          {R"({"metrics":"up","summary":"s","for":"25h"})", "AlertRule spec: for 25h: at most 24h"},
          {R"({"metrics":"up","summary":"s","for":"2d"})", "AlertRule spec: for 2d: at most 24h"},
          {R"({"metrics":"up","summary":"s","for":"1d1h"})",
           "AlertRule spec: for: \"1d1h\": want a duration in seconds, minutes, hours or days (30s, 5m, 4h, 1d)"},
          {R"({"metrics":"up","summary":"s","severity":"Critical"})",
           "AlertRule spec: severity \"Critical\": want info, warning or critical"},
          {R"({"metrics":"up","summary":"  "})", "AlertRule spec: summary is required: what is wrong, in plain text"},
          {R"({"metrics":"up","summary":")" + s200 + R"("})", ""},
          {R"({"metrics":"up","summary":")" + s200 + R"(x"})", "AlertRule spec: summary: at most 200 characters"},
          {R"({"metrics":"up","summary":")" + letters200 + R"("})", ""},
          {R"({"metrics":"up","summary":"a\tb"})", "AlertRule spec: summary: one line of printable text"},
          {R"({"metrics":"up","summary":"s","channels":["ops","Ops"]})",
           "AlertRule spec: channels: \"Ops\" is not a valid channel name"},
          {R"({"metrics":"up","summary":"s","channels":["ops","db","ops"]})",
           "AlertRule spec: channels: ops is listed twice"},
          {R"({"metrics":"up","summary":"s","channels":["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","p","q"]})",
           "AlertRule spec: at most 16 channels"},
      });

  AlertRuleSpec r;
  EXPECT_EQ(r.SeverityOrDefault(), "warning");
  r.severity = "info";
  EXPECT_EQ(r.SeverityOrDefault(), "info");
  go::Time until = go::parse(go::kRFC3339, "2027-01-01T12:00:00Z");
  EXPECT_FALSE(r.Silenced(until));
  r.silencedUntil = until;
  EXPECT_TRUE(r.Silenced(go::parse(go::kRFC3339, "2027-01-01T11:59:59Z")));
  EXPECT_FALSE(r.Silenced(until));
}

TEST(NotificationChannel, TypesAndRepeat) {
  const std::string smtp = R"("smtp":{"host":"mail.example.com","from":"a@example.com","to":["b@example.com"]})";
  run("NotificationChannel",
      {
          {"{\"type\":\"smtp\"," + smtp + "}", ""},
          {R"({"type":"webhook","webhook":{"url":"https://hooks.example.com/x"}})", ""},
          {R"({"type":"platform","platform":{"contacts":"oncall"},"repeat":"0"})", ""},
          {"{\"type\":\"smtp\"," + smtp + R"(,"webhook":{"url":"https://x"}})",
           "NotificationChannel spec: type smtp takes smtp settings only"},
          {R"({"type":"smtp"})", "NotificationChannel spec: type smtp takes smtp settings only"},
          {R"({"type":"webhook"})", "NotificationChannel spec: type webhook takes webhook settings only"},
          {R"({"type":"platform"})",
           "NotificationChannel spec: type platform takes platform settings only: {contacts: GROUP}"},
          {R"({"type":"platform","platform":{"contacts":"On Call"}})",
           "NotificationChannel spec: platform.contacts \"On Call\": a contact group's name at the platform"},
          {R"({"type":"sms"})", "NotificationChannel spec: type \"sms\": want smtp, webhook or platform"},
          {"", "NotificationChannel spec: type \"\": want smtp, webhook or platform"},
          {R"({"type":"platform","platform":{"contacts":"oncall"},"repeat":"5m"})", ""},
          {R"({"type":"platform","platform":{"contacts":"oncall"},"repeat":"7d"})", ""},
          {R"({"type":"platform","platform":{"contacts":"oncall"},"repeat":"4m"})",
           "NotificationChannel spec: repeat 4m: between 5m and 7d, or 0 for never"},
          {R"({"type":"platform","platform":{"contacts":"oncall"},"repeat":"8d"})",
           "NotificationChannel spec: repeat 8d: between 5m and 7d, or 0 for never"},
          {R"({"type":"platform","platform":{"contacts":"oncall"},"repeat":"often"})",
           "NotificationChannel spec: repeat: \"often\": want a duration in seconds, minutes, hours or days (30s, 5m, "
           "4h, 1d)"},
      });
}

TEST(NotificationChannel, SMTP) {
  const std::string refuse =
      " is not an email address: give one address, alone (alerts@example.com) or with a name (Alerts "
      "<alerts@example.com>)";
  auto spec = [](std::string fields) {
    return R"({"type":"smtp","smtp":{"host":"mail.example.com","from":"a@example.com","to":["b@example.com"])" +
           fields + "}}";
  };
  const std::string pw = R"(,"username":"u","password":{"store":"s","secret":"pw"})";
  run("NotificationChannel",
      {
          {spec(R"(,"port":0)"), ""},
          {spec(R"(,"port":587,"tls":"starttls")" + pw), ""},
          {spec(R"(,"from":"Alerts Team <alerts@example.com>")"), ""},
          {spec(R"(,"host":"192.0.2.1")"), ""},
          {spec(R"(,"host":"2001:db8::1")"), ""},
          {spec(R"(,"host":"mail.example.com.")"), ""},
          {spec(R"(,"host":"-mail.example.com")"),
           "NotificationChannel spec: smtp.host \"-mail.example.com\" is not a host name or address"},
          {spec(R"(,"host":"")"), "NotificationChannel spec: smtp.host \"\" is not a host name or address"},
          {spec(R"(,"port":65536)"), "NotificationChannel spec: smtp.port is between 1 and 65535"},
          {spec(R"(,"port":-1)"), "NotificationChannel spec: smtp.port is between 1 and 65535"},
          {spec(R"(,"tls":"none")" + pw),
           "NotificationChannel spec: smtp: tls none never sends a password: use starttls or tls"},
          {spec(R"(,"tls":"ssl")"), "NotificationChannel spec: smtp.tls \"ssl\": want starttls, tls or none"},
          {spec(R"(,"from":"a@example.com, b@example.com")"),
           "NotificationChannel spec: smtp.from \"a@example.com, b@example.com\"" + refuse},
          {spec(R"(,"from":"\"a b\"@example.com")"),
           "NotificationChannel spec: smtp.from \"\\\"a b\\\"@example.com\"" + refuse},
          {spec(R"(,"from":"a@example.com\nBcc: x@example.com")"),
           "NotificationChannel spec: smtp.from \"a@example.com\\nBcc: x@example.com\"" + refuse},
          {spec(R"(,"to":[])"), "NotificationChannel spec: smtp.to lists 1 to 32 addresses"},
          {spec(R"(,"to":["b@example.com","nobody"])"), "NotificationChannel spec: smtp.to: \"nobody\"" + refuse},
          {spec(R"(,"username":"a\rb","password":{"store":"s","secret":"pw"})"),
           "NotificationChannel spec: smtp.username is at most 256 characters, one line"},
          {spec(R"(,"username":"u")"), "NotificationChannel spec: smtp: give username and password together"},
          {spec(R"(,"password":{"store":"s","secret":"pw"})"),
           "NotificationChannel spec: smtp: give username and password together"},
          {spec(R"(,"username":"u","password":{"store":"s"})"),
           "NotificationChannel spec: smtp.password: give a store and a secret (valid names)"},
          {spec(R"(,"username":"u","password":{"account":"Acme","project":"p","store":"s","secret":"pw"})"),
           "NotificationChannel spec: smtp.password: \"Acme\" is not a valid name"},
          {spec(R"(,"username":"u","password":{"account":"acme","store":"s","secret":"pw"})"),
           "NotificationChannel spec: smtp.password: give both account and project, or neither"},
          {spec(R"(,"username":"u","password":{"account":"acme","project":"web","store":"s","secret":"pw"})"), ""},
          {spec(R"(,"caCertificate":)" + jsonString(kCA)), ""},
          {spec(R"(,"caCertificate":"hello")"), "NotificationChannel spec: smtp.caCertificate: not a PEM certificate"},
          {spec(R"(,"caCertificate":"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")"),
           "NotificationChannel spec: smtp.caCertificate: not a PEM certificate"},
          {spec(R"(,"caCertificate":"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")"),
           "NotificationChannel spec: smtp.caCertificate: x509: malformed certificate"},
          {spec(R"(,"caCertificate":")" + std::string(65537, 'x') + "\""),
           "NotificationChannel spec: smtp.caCertificate: at most 64 KiB"},
      });
}

TEST(NotificationChannel, Webhook) {
  auto spec = [](std::string fields) { return R"({"type":"webhook","webhook":{)" + fields + "}}"; };
  run("NotificationChannel",
      {
          {spec(R"("url":"http://hooks.example.com:8080/x?y=1")"), ""},
          {spec(R"("url":"HTTPS://[2001:db8::1]/x","format":"json","caCertificate":)" + jsonString(kCA)), ""},
          {spec(R"("url":"https://user:pw@hooks.example.com/")"),
           "NotificationChannel spec: webhook.url \"https://user:pw@hooks.example.com/\": want an http or https URL "
           "without credentials"},
          {spec(R"("url":"https://hooks.example.com/#top")"),
           "NotificationChannel spec: webhook.url \"https://hooks.example.com/#top\": want an http or https URL "
           "without "
           "credentials"},
          {spec(R"("url":"ftp://hooks.example.com/")"),
           "NotificationChannel spec: webhook.url \"ftp://hooks.example.com/\": want an http or https URL without "
           "credentials"},
          {spec(R"("url":"https:///x")"),
           "NotificationChannel spec: webhook.url \"https:///x\": want an http or https URL without credentials"},
          {spec(R"("url":"https://hooks.example.com/)" + std::string(2048, 'x') + "\""),
           "NotificationChannel spec: webhook.url \"https://hooks.example.com/" + std::string(2048, 'x') +
               "\": want an http or https URL without credentials"},
          {spec(R"("url":"https://hooks_example.com/")"),
           "NotificationChannel spec: webhook.url: \"hooks_example.com\" is not a host name or address"},
          {spec(R"("url":"https://hooks.example.com/","format":"xml")"),
           "NotificationChannel spec: webhook.format \"xml\": want json"},
          {spec(R"("url":"https://hooks.example.com/","signing":{"store":"s","secret":"Key"})"),
           "NotificationChannel spec: webhook.signing: give a store and a secret (valid names)"},
          {spec(R"("url":"https://hooks.example.com/","caCertificate":"x")"),
           "NotificationChannel spec: webhook.caCertificate: not a PEM certificate"},
          {spec(R"("url":"http://hooks.example.com/","caCertificate":)" + jsonString(kCA)),
           "NotificationChannel spec: webhook.caCertificate is for an https URL"},
      });
}

TEST(PlainText, Printable) {
  EXPECT_NO_THROW(PlainText("Disk full on node 3 — 95 %", 200));
  EXPECT_THROW(PlainText("a\u00a0b", 200), go::Error);  // no-break space
  EXPECT_THROW(PlainText("a\u2028b", 200), go::Error);
}

}  // namespace
}  // namespace vost::api
