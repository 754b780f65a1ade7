// The quota commands and the apply forecast, run as the built binary against
// a recording fake location: the bodies sent, the paths and older paths, and
// that bad arguments never reach the location.
#include <gtest/gtest.h>

#include "api/v1/kinds.h"
#include "cli/internal/platform/platform_testing.h"

namespace vost::cli {
namespace {

// Pins the exact text the quota commands print and the exact JSON they send. A test registers
// replies by method and path, runs a command line through ok() or fail(), which return the output
// and the error text, and then reads the recorded requests, lastAt() being the latest. Bodies are
// compared as strings, so key order and left-out keys count. To show that an argument is refused
// early, a test compares the request count before and after. The API version comes from the kinds
// table the commands use, so a new version needs no edit here.
const std::string kQuotaAPI(api::LookupKind("Quota").info.APIVersion);

class QuotaTest : public testsupport::PlatformCommandTest {
 protected:
  // The base fixture is set up first. With this context, commands that name no account go to acme.
  void SetUp() override {
    PlatformCommandTest::SetUp();
    writeConfig("lab");
  }

  // Gives an empty request when none was recorded, so a test then fails on its comparison instead
  // of calling back() on an empty vector.
  testing::RecordedRequest lastAt() const {
    auto reqs = location.requests();
    return reqs.empty() ? testing::RecordedRequest{} : reqs.back();
  }
};

TEST_F(QuotaTest, SetStartsEmptyAfterA404) {
  location.on("GET", "/v1/location/quotas/team-b").json(404, R"({"code":"not_found","message":"no quota"})");
  location.on("PUT", "/v1/location/quotas/team-b").json(200, "{}");
  // Removing gpus[g1], which was never set, is no error and leaves no trace in the output or the
  // body.
  EXPECT_EQ(ok({"quota", "set", "team-b", "vm.vcpus=64", "gpus[g1]=-"}), "quota/team-b set: vm.vcpus=64\n");
  auto put = lastAt();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(
      put.body,
      R"({"apiVersion":")" + kQuotaAPI +
          R"(","kind":"Quota","metadata":{"name":"team-b"},"spec":{"account":"team-b","limits":{"vm.vcpus":64}}})");
  // Keyed writes carry this header; K is the fixed value it has in these runs.
  EXPECT_EQ(put.header("Idempotency-Key"), "K");
  EXPECT_EQ(put.header("Content-Type"), "application/json");

  // Removing what isn't set leaves the location's defaults.
  EXPECT_EQ(ok({"quota", "set", "team-b", "vm.vcpus=-"}), "quota/team-b set: (location defaults)\n");
  // With no limits left, the limits key itself is missing, not sent as an empty object.
  EXPECT_EQ(lastAt().body, R"({"apiVersion":")" + kQuotaAPI +
                               R"(","kind":"Quota","metadata":{"name":"team-b"},"spec":{"account":"team-b"}})");
}

TEST_F(QuotaTest, SetKeepsWhatItDoesNotName) {
  // The stored spec names no account, carries a key this build doesn't know, and a limit the command leaves alone.
  location.on("GET", "/v1/location/quotas/team-b")
      .json(200, R"({"apiVersion":"x","kind":"Quota","metadata":{"name":"team-b","labels":{"tier":"gold"},)"
                 R"("resourceVersion":7},"spec":{"limits":{"gpus[g1]":1,"vm.vcpus":8},"burst":{"vm.vcpus":2}}})");
  location.on("PUT", "/v1/location/quotas/team-b").json(200, "{}");
  // The account is filled in from the argument, the label and the unknown key burst survive, and
  // resourceVersion is not sent back.
  const std::string want = R"({"apiVersion":")" + kQuotaAPI +
                           R"(","kind":"Quota","metadata":{"name":"team-b","labels":{"tier":"gold"}},)"
                           R"("spec":{"account":"team-b","limits":{"gpus[g1]":1},"burst":{"vm.vcpus":2}}})";
  // Set then removed in one command ends removed, in either order.
  for (const auto& args : {std::vector<std::string>{"quota", "set", "team-b", "vm.vcpus=8", "vm.vcpus=-"},
                           std::vector<std::string>{"quota", "set", "team-b", "vm.vcpus=-", "vm.vcpus=8"}}) {
    EXPECT_EQ(ok(args), "quota/team-b set: gpus[g1]=1\n");
    EXPECT_EQ(lastAt().body, want);
  }
  // "unlimited" removes a limit just as "-" does, so gpus[g1] disappears. Memory takes a fraction,
  // and vm.vcpus keeps its stored 8 because the command doesn't name it.
  EXPECT_EQ(ok({"quota", "set", "team-b", "vm.memoryGiB=0.5", "gpus[g1]=unlimited"}),
            "quota/team-b set: vm.memoryGiB=0.5 vm.vcpus=8\n");
}

TEST_F(QuotaTest, SetPathsAndFailures) {
  // The account is one path segment.
  location.on("GET", "/v1/location/quotas/a%2Fb").json(404, "{}");
  location.on("PUT", "/v1/location/quotas/a%2Fb").json(200, "{}");
  // The account is escaped in the path only; the printed line shows it as typed.
  EXPECT_EQ(ok({"quota", "set", "a/b", "vm.vcpus=1"}), "quota/a/b set: vm.vcpus=1\n");
  auto reqs = location.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v1/location/quotas/a%2Fb");
  EXPECT_EQ(reqs[1].target, "/v1/location/quotas/a%2Fb");

  // Bad limits never reach the location.
  size_t before = location.requestCount();
  EXPECT_EQ(fail({"quota", "set", "team-b", "vm.vcpus=1.5"}), "error: vm.vcpus: limit must be a whole number\n");
  EXPECT_EQ(fail({"quota", "set", "team-b", "vm.vcpus"}),
            "error: \"vm.vcpus\": want DIMENSION=VALUE, e.g. vm.vcpus=16\n");
  // One argument is too few for `set`, and the message names the missing one as the usage line
  // writes it.
  EXPECT_TRUE(fail({"quota", "set", "team-b"}).starts_with("error: vost quota set needs DIMENSION=VALUE...\n"));
  EXPECT_EQ(location.requestCount(), before);

  // A refusal other than 404 ends the command before any write.
  location.on("GET", "/v1/location/quotas/team-b")
      .json(403, R"({"code":"forbidden","message":"location admins only"})");
  EXPECT_TRUE(fail({"quota", "set", "team-b", "vm.vcpus=1"}).starts_with("error: location admins only"));
  // The last request is still the GET. Had the 403 been treated like a 404, a PUT would have
  // followed with the stored limits lost.
  EXPECT_EQ(lastAt().method, "GET");
}

TEST_F(QuotaTest, Request) {
  // Sets the zone in which a date without a time is read. Berlin is at +01:00 in December, which
  // gives the until value expected below.
  vost.tz = "Europe/Berlin";
  location.on("POST", "/v1/accounts/acme/quotarequests").json(201, R"({"metadata":{"name":"qr-1a2b"}})");
  EXPECT_EQ(ok({"quota", "request", "vm.vcpus=96", "gpus[g1]=2", "--until", "2026-12-01", "--justification",
                "Q4 load test", "--needed-by", "early december"}),
            "quotarequest/qr-1a2b filed for gpus[g1]=2 vm.vcpus=96; the location's admins decide it (vost quota "
            "requests shows its state)\n");
  auto post = lastAt();
  // The name goes out empty and qr-1a2b is printed from the reply. The changes are sorted by
  // dimension, not kept in the order typed, and "early december" passes unchecked.
  EXPECT_EQ(post.body, R"({"apiVersion":")" + kQuotaAPI +
                           R"(","kind":"QuotaRequest","metadata":{"name":"","account":"acme"},"spec":{"changes":)"
                           R"({"gpus[g1]":2,"vm.vcpus":96},"justification":"Q4 load test","neededBy":"early december",)"
                           R"("temporary":{"until":"2026-12-01T00:00:00+01:00"}}})");
  EXPECT_EQ(post.header("Idempotency-Key"), "K");

  location.on("POST", "/v1/accounts/team%2Fb/quotarequests").json(201, R"({"metadata":{"name":"qr-mine"}})");
  // A full time keeps its own offset, here Z, whatever the local zone. The account is escaped in
  // the path but plain in the metadata, and the flags not given leave no keys in the spec.
  ok({"quota", "request", "vm.vcpus=4", "--name", "qr-mine", "-a", "team/b", "--until", "2026-12-01T10:00:00Z"});
  post = lastAt();
  EXPECT_EQ(post.target, "/v1/accounts/team%2Fb/quotarequests");
  EXPECT_EQ(post.body, R"({"apiVersion":")" + kQuotaAPI +
                           R"(","kind":"QuotaRequest","metadata":{"name":"qr-mine","account":"team/b"},"spec":{)"
                           R"("changes":{"vm.vcpus":4},"temporary":{"until":"2026-12-01T10:00:00Z"}}})");

  size_t before = location.requestCount();
  // "-" removes a limit only in `quota set`; a request has to name a number.
  EXPECT_EQ(fail({"quota", "request", "vm.vcpus=-"}), "error: \"vm.vcpus=-\": - is not a number\n");
  // The layout in the message is Go's reference date, and the "--until: " in front is added by the
  // command.
  EXPECT_EQ(fail({"quota", "request", "vm.vcpus=1", "--until", "soon"}),
            "error: --until: parsing time \"soon\" as \"2006-01-02\": cannot parse \"soon\" as \"2006\"\n");
  EXPECT_EQ(location.requestCount(), before);
}

// A stored request as the location would list it. Its account is team-b whatever path it is served
// at, so the ACCOUNT column shows what the object says and not the account asked for.
std::string request(const std::string& name, const std::string& state) {
  return R"({"apiVersion":"q","kind":"QuotaRequest","metadata":{"name":")" + name +
         R"(","account":"team-b"},"spec":{"changes":{"vm.vcpus":96}},"status":{"state":")" + state + R"("}})";
}

TEST_F(QuotaTest, RequestsOfTheAccountOrOfEveryone) {
  location.on("GET", "/v1/accounts/acme/quotarequests").json(200, R"({"items":[)" + request("qr-1", "pending") + "]}");
  // The object has no creation time, grant or end date, so those cells show "-", while an absent
  // message leaves its cell blank.
  EXPECT_EQ(ok({"quota", "requests"}),
            "NAME  ACCOUNT  STATE    CHANGES      GRANTED  UNTIL  AGE  JUSTIFICATION  MESSAGE\n"
            "qr-1  team-b   pending  vm.vcpus=96  -        -      -                   \n");

  // --all pages with the state key always present; the client filters again.
  location.on("GET", "/v1/location/quotarequests").handle([](const testing::RecordedRequest& q) {
    testing::Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    if (q.query.find("continue=") == std::string::npos)
      r.body = R"({"metadata":{"continue":"c 1"},"items":[)" + request("qr-1", "pending") + "]}";
    else
      r.body = R"({"items":[)" + request("qr-2", "approved") + "," + request("qr-3", "pending") + "]}";
    return r;
  });
  std::string all = ok({"quota", "requests", "--all"});
  EXPECT_NE(all.find("qr-1"), std::string::npos);
  EXPECT_NE(all.find("qr-2"), std::string::npos);
  auto reqs = location.requests();
  // Each --all run makes two requests, so the one before the last is its first page.
  EXPECT_EQ(reqs[reqs.size() - 2].target, "/v1/location/quotarequests?state=");
  // The token is escaped, "c 1" becoming c+1, and the state key is repeated on the second page.
  EXPECT_EQ(reqs.back().target, "/v1/location/quotarequests?state=&continue=c+1");

  std::string json = ok({"quota", "requests", "--all", "--state", "pending", "-o", "json"});
  reqs = location.requests();
  EXPECT_EQ(reqs[reqs.size() - 2].target, "/v1/location/quotarequests?state=pending");
  EXPECT_TRUE(json.starts_with("{\n  \"apiVersion\": \"" + kQuotaAPI + "\",\n  \"kind\": \"QuotaRequestList\","))
      << json;
  EXPECT_NE(json.find("qr-3"), std::string::npos);
  // The fake sent the approved qr-2 in spite of state=pending, so its absence shows that the
  // client filters too.
  EXPECT_EQ(json.find("qr-2"), std::string::npos) << json;

  size_t before = location.requestCount();
  EXPECT_EQ(fail({"quota", "requests", "-o", "text"}), "error: unknown output format \"text\"\n");
  // Unlike a bad limit, an unknown output format is noticed only after the location has been
  // asked.
  EXPECT_GT(location.requestCount(), before);
}

TEST_F(QuotaTest, ApproveDeclineWithdraw) {
  const std::string path = "/v1/accounts/team-b/quotarequests/qr-1";
  location.on("POST", path + ":decide")
      .json(200, R"({"kind":"QuotaRequest","metadata":{"name":"qr-1"},"status":{"state":"partially-approved",)"
                 R"("decision":{"by":"root","at":"2026-06-15T10:00:00Z","granted":{"vm.vcpus":64}}}})");
  // The account in front of the slash decides the path, and both the state and the granted limits
  // printed come from the reply.
  EXPECT_EQ(ok({"quota", "approve", "team-b/qr-1", "vm.vcpus=64", "--message", "64 for now"}),
            "quotarequest/qr-1 partially-approved: vm.vcpus=64\n");
  auto q = lastAt();
  EXPECT_EQ(q.body, R"({"decision":"approve","message":"64 for now","granted":{"vm.vcpus":64}})");
  EXPECT_EQ(q.header("Idempotency-Key"), "K");

  // The settled account, no granted key, the message always.
  location.on("POST", "/v1/accounts/acme/quotarequests/qr-1:decide")
      .json(200, R"({"status":{"state":"approved","decision":{"by":"root","at":"2026-06-15T10:00:00Z"}}})");
  // No account is given, so the context's acme is used. The reply grants nothing in particular,
  // and the line ends after the state.
  EXPECT_EQ(ok({"quota", "approve", "qr-1"}), "quotarequest/qr-1 approved\n");
  EXPECT_EQ(lastAt().body, R"({"decision":"approve","message":""})");

  // An older location: 404 at :decide, then /decision.
  location.on("POST", "/v1/accounts/acme/quotarequests/qr-2:decide").json(404, R"({"code":"not_found"})");
  location.on("POST", "/v1/accounts/acme/quotarequests/qr-2/decision").json(200, R"({"status":{"state":"declined"}})");
  // Both paths are called in turn; lastAt() sees the second one, which has to carry the same body
  // as the first.
  EXPECT_EQ(ok({"quota", "decline", "qr-2", "--message", "not now"}), "quotarequest/qr-2 declined\n");
  q = lastAt();
  EXPECT_EQ(q.target, "/v1/accounts/acme/quotarequests/qr-2/decision");
  EXPECT_EQ(q.body, R"({"decision":"decline","message":"not now"})");

  size_t before = location.requestCount();
  // Only approve may list limits, so decline refuses the extra argument before anything is sent.
  EXPECT_TRUE(
      fail({"quota", "decline", "qr-2", "vm.vcpus=1"}).starts_with("error: too many arguments: \"vm.vcpus=1\""));
  EXPECT_EQ(fail({"quota", "approve", "qr-2", "vm.vcpus=-"}), "error: \"vm.vcpus=-\": - is not a number\n");
  EXPECT_EQ(location.requestCount(), before);

  // A 405 leads to the older path just as a 404 does. The empty 200 reply there is fine, as
  // withdraw reads none.
  location.on("POST", "/v1/accounts/team-b/quotarequests/qr-3:withdraw").json(405, "{}");
  location.on("POST", "/v1/accounts/team-b/quotarequests/qr-3/withdraw").json(200, "");
  EXPECT_EQ(ok({"quota", "withdraw", "team-b/qr-3"}), "quotarequest/qr-3 withdrawn\n");
  EXPECT_EQ(lastAt().target, "/v1/accounts/team-b/quotarequests/qr-3/withdraw");
  EXPECT_EQ(lastAt().body, "");
}

TEST_F(QuotaTest, ListAndTheKindsTables) {
  location.on("GET", "/v1/accounts/acme/quotas")
      .json(200, R"({"account":"acme","location":"home-lab","class":"invited","items":[)"
                 R"({"dimension":"vm.vcpus","used":13,"limit":16,"source":"class invited","enforced":true},)"
                 R"({"dimension":"gpus[g1]","used":0,"enforced":true}]})");
  // 13 of 16 is 81.25%, shown as 81% with the warning mark. The item without a limit is unlimited
  // and has no share to show.
  EXPECT_EQ(ok({"quota", "ls"}),
            "Account acme at home-lab (invited)\n"
            "DIMENSION  USED  LIMIT      USE    SOURCE\n"
            "vm.vcpus   13    16         81% !  class invited\n"
            "gpus[g1]   0     unlimited  -      \n");
  // YAML keys are sorted by name, while the items keep the order the location sent. The missing
  // limit and source are left out and not written as null.
  EXPECT_EQ(ok({"quota", "list", "-o", "yaml"}),
            "account: acme\n"
            "class: invited\n"
            "items:\n"
            "- dimension: vm.vcpus\n"
            "  enforced: true\n"
            "  limit: 16\n"
            "  source: class invited\n"
            "  used: 13\n"
            "- dimension: gpus[g1]\n"
            "  enforced: true\n"
            "  used: 0\n"
            "location: home-lab\n");
  EXPECT_EQ(fail({"quota", "list", "-o", "wide"}), "error: unknown output format \"wide\"\n");
  EXPECT_EQ(lastAt().target, "/v1/accounts/acme/quotas");

  // get prints the quota kinds through their table.
  location.on("GET", "/v1/location/quotas")
      .json(200, R"({"items":[{"kind":"Quota","metadata":{"name":"team-b"},"spec":{"account":"team-b"}}]})");
  // A Quota object without limits is not shown as unlimited: the location's defaults apply to it.
  EXPECT_EQ(ok({"get", "quotas"}),
            "ACCOUNT  LIMITS               AGE\n"
            "team-b   (location defaults)  -\n");
}

TEST_F(QuotaTest, ApplyDryRunPrintsTheForecast) {
  // The forecasts arrive in the order b, a, a, b, to show that the output groups them by account.
  // Within an account they keep their order: for a, vm.vcpus stays ahead of vm.memoryGiB although
  // it sorts after it.
  location.on("POST", "/v1/apply")
      .json(200, R"({"Results":[{"Kind":"VirtualMachine","Name":"web","Result":"would create"}],"Quota":[)"
                 R"({"account":"b","dimension":"vm.vcpus","used":10,"after":12,"limit":11},)"
                 R"({"account":"a","dimension":"vm.vcpus","used":12,"after":14,"limit":11},)"
                 R"({"account":"a","dimension":"vm.memoryGiB","used":12,"after":10,"limit":11},)"
                 R"({"account":"b","dimension":"gpus[g1]","used":0,"after":1}]})");
  auto r = vost.run({"apply", "-f", "-", "--dry-run"}, "kind: VirtualMachine\nmetadata: {name: web}\n");
  // Forecasts above the limit don't make the dry run fail.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // What remains is the limit less the use, but not below zero: 11 - 12 counts as 0 for a, and 11
  // - 10 leaves 1 for b. A drop from 12 to 10 reads as "frees 2", and a forecast without a limit
  // as unlimited.
  EXPECT_EQ(r.out,
            "virtualmachine/web would create\n"
            "quota a vm.vcpus: 12 -> 14 of 11 (uses 2 of the 0 remaining)\n"
            "quota a vm.memoryGiB: 12 -> 10 of 11 (frees 2)\n"
            "quota b vm.vcpus: 10 -> 12 of 11 (uses 2 of the 1 remaining)\n"
            "quota b gpus[g1]: 0 -> 1 (unlimited)\n");
}

}  // namespace
}  // namespace vost::cli
