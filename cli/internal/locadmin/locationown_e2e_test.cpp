// The location hub's own subcommands as the built binary runs them against a
// recording fake location (location context "lab") or fake platform
// (platform context "hub").
#include <gtest/gtest.h>

#include <ctime>

#include "cli/internal/core/context_testing.h"
#include "internal/gocompat/format.h"
#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// Each test scripts replies with server.on, runs the binary through ok, fails or refused, then
// reads last(), requests() or requestCount() to see what went over the wire. Tests begin in the
// location context; one that needs the platform calls platformContext(), which replaces
// config.yaml and stays in force for the rest of that test.
class LocationOwnE2E : public testing::FakeLocationTest {
 protected:
  // The platform context "hub", with a location selected.
  void platformContext() {
    // The token expires 3600 seconds from now, so it is still current while the test runs. Grant
    // counts requests exactly, which leaves no room for a token refresh in between.
    dir.write("config.yaml",
              R"({"current":"hub","contexts":{"hub":{"kind":"platform","server":")" + server.url() + R"(","token":")" +
                  testsupport::jwt(std::time(nullptr) + 3600) +
                  R"(","refreshToken":"r1","account":"acme","location":"acme/lab"}}})",
              0600);
  }

  // Runs a command that must succeed and hands back its standard output for the caller to compare.
  // Standard error must be empty too, so a stray warning fails the test even with exit code 0.
  std::string ok(const std::vector<std::string>& args) {
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  // A plain failure: nothing on standard output, the error line alone.
  void fails(const std::vector<std::string>& args, const std::string& message) {
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + message + "\n");
  }
};

TEST_F(LocationOwnE2E, WatchHistory) {
  server.on("GET", "/v1/location/settings/watch").json(200, R"({"historyMinutes":30})");
  server.on("PUT", "/v1/location/settings/watch").json(200, R"({"historyMinutes":15})");
  EXPECT_EQ(ok({"location", "watch-history"}), "watch history: 30 minutes\n");
  EXPECT_EQ(last().method, "GET");
  EXPECT_EQ(last().body, "");

  struct Case {
    // Zero is left out of the body, a leading plus is accepted and dropped, and a negative number
    // is sent on as it is, not refused by the command.
    std::string arg, body;
  } cases[] = {{"0", "{}"}, {"+15", R"({"historyMinutes":15})"}, {"-5", R"({"historyMinutes":-5})"}};
  // The one PUT reply answers all three rounds. The output therefore says 15 minutes for 0 and -5
  // as well, which shows that the command prints the reply's value and not its argument.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    // The "--" ends the flags; without it "-5" would look like one.
    EXPECT_EQ(ok({"location", "watch-history", "--", c.arg}), "watch history: 15 minutes\n");
    auto q = last();
    EXPECT_EQ(q.method, "PUT");
    EXPECT_EQ(q.path, "/v1/location/settings/watch");
    EXPECT_EQ(q.body, c.body);
    EXPECT_FALSE(q.has("Idempotency-Key"));
  }

  // A reply without the key is 0 minutes.
  server.on("GET", "/v1/location/settings/watch").clear().json(200, "{}");
  EXPECT_EQ(ok({"location", "watch-history"}), "watch history: 0 minutes\n");

  // The unchanged count shows that a bad number is caught before anything is sent. The last value
  // has 20 digits and overflows a 64-bit integer, whose maximum has 19.
  auto before = server.requestCount();
  for (std::string bad : {"ten", "1.5", "", "99999999999999999999"})
    fails({"location", "watch-history", bad}, go::sprintf("%q: minutes", bad));
  EXPECT_EQ(server.requestCount(), before);
  refused({"location", "watch-history", "1", "2"},
          "too many arguments: \"2\" (vost location watch-history takes [MINUTES])");
}

// Keys sort by byte, so "Alpha" comes before the lowercase ones, and the nested map is sorted as
// well: "a" before "b", though the reply has them the other way round. List items sit at their
// key's own indentation.
TEST_F(LocationOwnE2E, InfoIsTheReplyAsSortedYAML) {
  server.on("GET", "/v1/location")
      .json(200, R"({"zeta":{"b":1,"a":[true,null]},"name":"lab","Alpha":"x","id":"loc_1","size":2.5})");
  EXPECT_EQ(ok({"location", "info"}),
            "Alpha: x\n"
            "id: loc_1\n"
            "name: lab\n"
            "size: 2.5\n"
            "zeta:\n"
            "  a:\n"
            "  - true\n"
            "  - null\n"
            "  b: 1\n");
  EXPECT_EQ(last().target, "/v1/location");
}

TEST_F(LocationOwnE2E, Leases) {
  // A fixed zone makes the printed times predictable: 02:00:30 UTC on the 9th, less six hours of
  // Chicago standard time, is 20:00:30 on the 8th.
  vost.tz = "America/Chicago";
  server.on("GET", "/v1/location/leases").json(200, R"({"items":[
        {"name":"scheduler","holder":"locald-n1","epoch":7,"expiresAt":"2026-11-09T02:00:30Z","held":true},
        {"name":"backup","holder":"locald-n2","epoch":3,"expiresAt":"2026-11-08T10:00:00Z","held":false},
        {"name":"gc","holder":"","epoch":0,"held":false}]})");
  // Only a held lease shows its holder and expiry. A free one shows "-" and names its last holder
  // in the EXPIRES column, which stays blank for "gc": it has no holder and its reply has no
  // expiresAt at all.
  EXPECT_EQ(ok({"location", "leases"}),
            "NAME       HOLDER     EPOCH  EXPIRES\n"
            "scheduler  locald-n1  7      2026-11-08T20:00:30-06:00\n"
            "backup     -          3      (free; last locald-n2)\n"
            "gc         -          0      (free; last )\n");
}

TEST_F(LocationOwnE2E, Leave) {
  server.on("POST", "/v1/location/leave")
      .json(200, R"({"partition":"eu-1","platformURL":"https://platform.example","platformNotified":true})");
  EXPECT_EQ(ok({"location", "leave"}), "Left partition \"eu-1\" (https://platform.example).\n");
  auto q = last();
  EXPECT_EQ(q.body, "");
  EXPECT_FALSE(q.has("Idempotency-Key"));

  // The platform missed it: one more line, still a success.
  server.on("POST", "/v1/location/leave")
      .clear()
      .json(200, R"({"partition":"eu-1","platformURL":"https://platform.example","platformNotified":false})");
  EXPECT_EQ(ok({"location", "leave"}),
            "Left partition \"eu-1\" (https://platform.example).\n"
            "The platform could not be reached: deregister the location there too (vost location deregister, "
            "platform context).\n");

  // A word more is refused, not left unread: leaving is not undone by itself.
  for (const char* sub : {"info", "leases", "leave", "list"})
    refused({"location", sub, "now"}, go::sprintf("vost location %s takes no arguments (got \"now\")", sub));

  platformContext();
  // The wrong context kind has to be noticed locally: a request that reached the server could
  // already have made the location leave.
  auto before = server.requestCount();
  fails({"location", "leave"}, "run leave against a location context");
  EXPECT_EQ(server.requestCount(), before);
}

TEST_F(LocationOwnE2E, Create) {
  auto before = server.requestCount();
  fails({"location", "create", "home-lab"}, "location create runs against a platform context");
  EXPECT_EQ(server.requestCount(), before);
  // The location context is still in use here, so a missing NAME is reported ahead of the wrong
  // context kind.
  refused({"location", "create"}, "vost location create needs NAME");

  platformContext();
  server.on("POST", "/v1/locations").json(201, R"({"id":"loc_9","claimToken":"vct_abc"})");
  const std::string url = server.url();
  // The owner "acme" comes from the context's account, the ID and token from the reply, and the
  // join line repeats the server address of the context in use.
  EXPECT_EQ(ok({"location", "create", "home-lab"}),
            "Location acme/home-lab created (loc_9).\n"
            "Claim token (valid 24h): vct_abc\n"
            "On the location: vost location join --platform " +
                url +
                " --claim-token vct_abc\n"
                "Then here: vost context set-location acme/home-lab\n");
  auto q = last();
  EXPECT_EQ(q.target, "/v1/locations");
  EXPECT_EQ(q.body, R"({"name":"home-lab","account":"acme"})");
  EXPECT_EQ(q.header("Content-Type"), "application/json");
  EXPECT_FALSE(q.has("Idempotency-Key"));

  // --account names the owner.
  ok({"location", "create", "home-lab", "-a", "team-b"});
  EXPECT_EQ(last().body, R"({"name":"home-lab","account":"team-b"})");
}

TEST_F(LocationOwnE2E, Grant) {
  platformContext();
  // A 204 has no body, so the command must not insist on JSON in the answer.
  server.on("POST", "/v1/locations/acme/home-lab/access").json(204, "");
  EXPECT_EQ(ok({"location", "grant", "acme/home-lab", "team-b"}),
            "account team-b may now use location acme/home-lab\n");
  auto q = last();
  EXPECT_EQ(q.body, R"({"account":"team-b"})");
  EXPECT_FALSE(q.has("Idempotency-Key"));
  // OWNER/NAME already gives the whole path, so no lookup comes before the POST.
  EXPECT_EQ(server.requestCount(), 1u);

  // A bare name is looked up among the locations the user can use.
  server.on("GET", "/v1/locations")
      .json(200,
            R"({"items":[{"id":"loc_1","name":"home-lab","owner":"acme"},{"id":"loc_2","name":"x","owner":"y"}]})");
  // The message repeats the location as typed, "home-lab", although the request goes to the owner
  // the lookup found.
  EXPECT_EQ(ok({"location", "grant", "home-lab", "team-b"}), "account team-b may now use location home-lab\n");
  auto reqs = server.requests();
  // One request from the first grant, then the lookup and the POST of the second. This is an
  // ASSERT because the lines below index into the list.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/v1/locations");
  EXPECT_EQ(reqs[2].target, "/v1/locations/acme/home-lab/access");

  // By ID, escaped as one segment; the lookup's failure ends the command.
  server.on("POST", "/v1/locations/id/loc_1/access").json(200, "{}");
  ok({"location", "grant", "loc_1", "team-b"});
  EXPECT_EQ(last().target, "/v1/locations/id/loc_1/access");
  fails({"location", "grant", "nowhere", "team-b"}, "no location nowhere among those you can use (vost location list)");
  refused({"location", "grant", "acme/home-lab"}, "vost location grant needs ACCOUNT");
}

TEST_F(LocationOwnE2E, List) {
  platformContext();
  // The first item spells its keys in other cases ("ID", "Name", "OWNER") and must read the same
  // as the second. An empty version prints as "-".
  server.on("GET", "/v1/locations").json(200, R"({"items":[
        {"ID":"loc_1","Name":"home-lab","OWNER":"acme","Version":"1.5","Connected":true},
        {"id":"loc_22","name":"edge","owner":"team-b","version":"","connected":false}]})");
  EXPECT_EQ(ok({"location", "list"}),
            "NAME      OWNER   VERSION  CONNECTED  ID\n"
            "home-lab  acme    1.5      true       loc_1\n"
            "edge      team-b  -        false      loc_22\n");
  EXPECT_EQ(last().target, "/v1/locations");
}

}  // namespace
}  // namespace vost::cli
