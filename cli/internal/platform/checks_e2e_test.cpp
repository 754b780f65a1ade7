// Endpoint checks and hostnames, run as the built binary against a recording
// fake platform: the bodies sent, the paths, and what the user reads.
#include <gtest/gtest.h>

#include "cli/internal/platform/platform_testing.h"

namespace vost::cli {
namespace {

// Runs the command line against a scripted platform and compares both sides exactly: the recorded
// request and the text the user reads. A test registers its replies with platform.on before it
// runs a command through ok, fail or run, and then reads the newest request through last().
// Replies chained on one route are used in order, and a lone reply answers repeated requests, so
// the order of commands within a test matters.
constexpr const char* kChecks = "/v1/accounts/acme/endpointchecks";
constexpr const char* kHostnames = "/v1/accounts/acme/hostnames";

class ChecksTest : public testsupport::PlatformCommandTest {};

// Runs each flag set through a PUT to the same check and compares the whole body as a string, so
// the order of the JSON keys counts too. The kinds not chosen must be missing from the body, while
// an http check without --status still spells out null.
TEST_F(ChecksTest, SetSendsOneKindOfCheck) {
  platform.on("PUT", std::string(kChecks) + "/web").reply(204);
  // What the first eight cases share: without --interval, --notify and --paused the body carries
  // 60, owners and true. The last case sets all three, so it writes its body in full.
  const std::string head = R"({"intervalSeconds":60,"notify":"owners","enabled":true,)";
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{"--http", "https://h/x"},
       head + R"("http":{"url":"https://h/x","contains":"","exactly":"","status":null,)"
              R"("warnDays":0}})"},
      {{"--http", "https://h/x", "--status", "200,204", "--contains", "ok", "--exactly", "ok\n", "--warn-days", "21"},
       head + R"("http":{"url":"https://h/x","contains":"ok","exactly":"ok\n","status":[200,204],"warnDays":21}})"},
      {{"--http", "https://h/x", "--status", "200", "--status", "204"},
       head + R"("http":{"url":"https://h/x","contains":"","exactly":"","status":[200,204],"warnDays":0}})"},
      {{"--tls", "h"}, head + R"("tls":{"host":"h","port":0,"warnDays":0}})"},
      {{"--tls", "h:8443", "--warn-days", "3", "--contains", "dropped", "--status", "500"},
       head + R"("tls":{"host":"h","port":8443,"warnDays":3}})"},
      {{"--tls", "[::1]:443"}, head + R"("tls":{"host":"::1","port":443,"warnDays":0}})"},
      {{"--tls", "::1"}, head + R"("tls":{"host":"::1","port":0,"warnDays":0}})"},
      {{"--tcp", "not parsed", "--warn-days", "9"}, head + R"("tcp":{"address":"not parsed"}})"},
      {{"--tcp", "h:25", "--paused", "--interval", "5", "--notify", "oncall"},
       R"({"intervalSeconds":5,"notify":"oncall","enabled":false,"tcp":{"address":"h:25"}})"},
  };
  // The less obvious cases: "::1" doesn't split into host and port, so it is the host as a whole
  // with port 0, while "[::1]:443" gives ::1 and 443. Flags that the chosen kind has no field for,
  // such as --contains with --tls or --warn-days with --tcp, are dropped without an error. A --tcp
  // value is passed on as typed.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"checks", "set", "web"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(join(args));
    EXPECT_EQ(ok(args), "Endpoint check web set: the probe sites run it within a minute (vost checks list).\n");
    auto q = last();
    EXPECT_EQ(q.method, "PUT");
    EXPECT_EQ(q.body, c.body);
    EXPECT_EQ(q.header("Content-Type"), "application/json");
    // Repeating the PUT writes the same definition under the same name, so no key is expected to
    // guard against a second run.
    EXPECT_FALSE(q.has("Idempotency-Key"));
  }
}

// Covers no kind, two kinds at once, and two unusable ports. "h:" does split, into host h and an
// empty port, and an empty port isn't a decimal integer; that is why it fails where a bare "h" is
// accepted.
TEST_F(ChecksTest, SetRefusesWhatItCantSend) {
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  } cases[] = {
      {{}, "one of --http, --tls and --tcp"},
      {{"--http", "https://h", "--tcp", "h:1"}, "one of --http, --tls and --tcp"},
      {{"--tls", "h:x"}, "--tls h:x: HOST[:PORT]"},
      {{"--tls", "h:"}, "--tls h:: HOST[:PORT]"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"checks", "set", "web", "--context", "lab"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(join(args));
    std::string err = fail(args);
    // Only the start is compared: the error line must be followed directly by the usage of checks
    // set, and the rest of the help may change freely.
    EXPECT_TRUE(err.starts_with("error: " + c.err + "\nUsage: vost checks set NAME")) << err;
  }
  // Checked after the loop, so it covers all the cases: a usage error must be found before
  // anything reaches the platform.
  EXPECT_EQ(sent(), 0u);
}

TEST_F(ChecksTest, ListResultsAndRemove) {
  // One check for each state the table can show. The odd spacing in web's spec and its extra
  // member b are there for the JSON output further down.
  platform.on("GET", kChecks)
      .json(200,
            R"({"items":[)"
            R"({"name":"web","spec":{"http":{"url":"https://h"},"b":[1, 2]},"intervalSeconds":60,"notify":"owners",)"
            R"("enabled":true,"failing":true,"reason":"status 500","sites":[)"
            R"({"site":"eu","ok":true,"latencyMs":41},{"site":"us","ok":false,"reason":"status 500"}]},)"
            R"({"name":"cert","intervalSeconds":30,"notify":"oncall","enabled":false,"failing":true},)"
            R"({"name":"mail","intervalSeconds":300,"notify":"owners","enabled":true},)"
            R"({"name":"db","intervalSeconds":60,"notify":"owners","enabled":true,"sites":[)"
            R"({"site":"eu","ok":true,"latencyMs":7}]}]})");
  // cert is both failing and disabled, and paused wins. mail is enabled but has no site results,
  // so it reads "not run yet" rather than ok.
  EXPECT_EQ(ok({"checks", "list"}),
            "NAME  STATE                EVERY  NOTIFY  SITES\n"
            "web   FAILING: status 500  60s    owners  eu ok 41ms; us status 500\n"
            "cert  paused               30s    oncall  -\n"
            "mail  not run yet          300s   owners  -\n"
            "db    ok                   60s    owners  eu ok 7ms\n");
  // The spec is carried through as raw JSON: the unknown member b survives, and the text is
  // indented again to fit the surrounding output.
  std::string json = ok({"checks", "list", "-o", "json"});
  EXPECT_NE(json.find("      \"spec\": {\n        \"http\": {\n          \"url\": \"https://h\"\n        },\n"
                      "        \"b\": [\n          1,\n          2\n        ]\n      },\n"),
            std::string::npos)
      << json;
  // A check that arrives without a spec prints null, which keeps the output valid JSON.
  EXPECT_NE(json.find("\"name\": \"cert\",\n      \"spec\": null,"), std::string::npos) << json;

  platform.on("GET", std::string(kChecks) + "/web/results")
      .json(200, R"({"items":[{"site":"eu","at":"2026-03-04T05:06:07Z","ok":true,"latencyMs":41},)"
                 R"({"site":"us","at":"2026-03-04T05:05:07+01:00","ok":false,"reason":"timeout","latencyMs":10000}]})");
  // The second time arrives as 05:05:07+01:00 and is shown as 04:05:07, so the offset is applied
  // before printing. RESULT holds the reason when a run failed.
  EXPECT_EQ(ok({"checks", "results", "web"}),
            "AT                   SITE  RESULT   LATENCY\n"
            "2026-03-04 05:06:07  eu    ok       41ms\n"
            "2026-03-04 04:05:07  us    timeout  10000ms\n");

  platform.on("DELETE", std::string(kChecks) + "/web").reply(204);
  EXPECT_EQ(ok({"checks", "remove", "web"}), "Endpoint check web removed.\n");
  EXPECT_EQ(last().method, "DELETE");
}

TEST_F(ChecksTest, HostnamesAreClaimedAsTypedAndVerifiedInLowerCase) {
  // The quote inside the value shows that the printed record is quoted and escaped, not just
  // wrapped in quotes.
  const std::string unverified =
      R"({"hostname":"web.example.com","record":{"name":"_vost.web.example.com","type":"TXT",)"
      R"("value":"vost-verify=a\"b"},"verified":false})";
  // Two replies for the same route: the first add gets the unverified hostname, and the add of
  // *.example.com further down gets the verified one. The message follows the verified field of
  // the reply.
  platform.on("POST", kHostnames).json(201, unverified).json(200, R"({"hostname":"*.example.com","verified":true})");
  EXPECT_EQ(ok({"checks", "hostnames", "add", "Web.Example.com"}),
            "Publish this record, then run: vost checks hostnames verify web.example.com\n\n"
            "  _vost.web.example.com  TXT  \"vost-verify=a\\\"b\"\n");
  // The body keeps the user's capitals, while the message above shows the name as the platform
  // returned it.
  EXPECT_EQ(last().body, R"({"hostname":"Web.Example.com"})");

  // Unlike add, verify puts the name in the path, and there it must be in lower case.
  std::string path = std::string(kHostnames) + "/web.example.com:verify";
  platform.on("POST", path)
      .json(200, R"({"hostname":"web.example.com","record":{"Name":"n","Type":"TXT","Value":"v"},"verified":true})")
      .json(200, unverified);
  EXPECT_EQ(ok({"checks", "hostnames", "verify", "Web.Example.com"}),
            "web.example.com verified: endpoint checks may reach it. Keep the record: it's checked every day, and the "
            "hostname lapses 7 days after it goes.\n");
  EXPECT_EQ(last().target, path);
  EXPECT_EQ(last().body, "");
  // The platform looked and found no record: what to publish, and a failure.
  auto r = run({"checks", "hostnames", "verify", "Web.Example.com"});
  // The reply was a 200, so the failure comes from verified being false. The record goes to
  // standard output and the error to standard error.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "Publish this record, then run: vost checks hostnames verify web.example.com\n\n"
            "  _vost.web.example.com  TXT  \"vost-verify=a\\\"b\"\n");
  EXPECT_EQ(r.err, "error: web.example.com isn't verified yet: its TXT record wasn't found\n");

  EXPECT_EQ(ok({"checks", "hostnames", "add", "*.Example.com"}), "*.example.com is verified already.\n");

  // The asterisk is escaped as %2A and the name is lowered in the path, yet the message repeats
  // the name as typed.
  platform.on("DELETE", std::string(kHostnames) + "/%2A.example.com").reply(204);
  EXPECT_EQ(ok({"checks", "hostnames", "remove", "*.Example.COM"}), "Hostname *.Example.COM removed.\n");
  EXPECT_EQ(last().target, std::string(kHostnames) + "/%2A.example.com");
}

TEST_F(ChecksTest, HostnamesList) {
  // The record's keys arrive in several spellings and must all be read. c is verified and lapsed,
  // and lapsed wins; c and d have no type and are shown as TXT. For b, 23:30 at -01:00 is 00:30
  // UTC the next day, hence 2026-03-05 in the table.
  platform.on("GET", kHostnames)
      .json(200, R"({"items":[)"
                 R"({"hostname":"a.example.com","record":{"name":"_v.a","type":"TXT","value":"x"},"verified":true},)"
                 R"({"hostname":"b.example.com","record":{"NAME":"_v.b","Type":"TXT","Value":"y"},"verified":true,)"
                 R"("failingSince":"2026-03-04T23:30:00-01:00"},)"
                 R"({"hostname":"c.example.com","record":{"name":"_v.c","value":"z"},"verified":true,"lapsed":true},)"
                 R"({"hostname":"d.example.com","record":{"name":"_v.d","value":"w"}}]})");
  EXPECT_EQ(ok({"checks", "hostnames", "list"}),
            "HOSTNAME       STATE                                      RECORD\n"
            "a.example.com  verified                                   _v.a TXT \"x\"\n"
            "b.example.com  verified, record missing since 2026-03-05  _v.b TXT \"y\"\n"
            "c.example.com  lapsed                                     _v.c TXT \"z\"\n"
            "d.example.com  not verified                               _v.d TXT \"w\"\n");
  std::string json = ok({"checks", "hostnames", "list", "-o", "json"});
  // On output the record's keys have one spelling whatever arrived, absent fields appear as false
  // or null, and failingSince keeps its own offset, unlike the date in the table.
  EXPECT_TRUE(json.starts_with(R"({
  "items": [
    {
      "hostname": "a.example.com",
      "record": {
        "Name": "_v.a",
        "Type": "TXT",
        "Value": "x"
      },
      "verified": true,
      "lapsed": false,
      "failingSince": null
    },
    {
      "hostname": "b.example.com",
      "record": {
        "Name": "_v.b",
        "Type": "TXT",
        "Value": "y"
      },
      "verified": true,
      "lapsed": false,
      "failingSince": "2026-03-04T23:30:00-01:00"
    },
)")) << json;
}

}  // namespace
}  // namespace vost::cli
