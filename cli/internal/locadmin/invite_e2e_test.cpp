// `location invite` and its subcommands, and `location invites`, as the built
// binary runs them against a recording fake location.
#include <gtest/gtest.h>

#include "api/v1/kinds.h"
#include "re2/re2.h"
#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// Taken from the same kind table as the command uses, so the expected bodies follow a change of
// the version.
const std::string kAPIVersion(api::LookupKind("Invite").info.APIVersion);

class InviteE2E : public testing::FakeLocationTest {
 protected:
  // A plain error before any request: the message alone, nothing sent.
  void failsFirst(const std::vector<std::string>& args, const std::string& message) {
    auto before = server.requestCount();
    // The request count is compared with the one before the run, so the helper also works after
    // other requests in the same test.
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + message + "\n");
    EXPECT_EQ(server.requestCount(), before);
  }

  // The name an invite was made with, read from its request.
  static std::string madeName(const testing::RecordedRequest& q) {
    std::string name;
    // Without a match the name stays empty, and the caller's comparison with the expected pattern
    // then fails.
    RE2::PartialMatch(q.body, R"re("metadata":\{"name":"([^"]*)"\})re", &name);
    return name;
  }
};

// The link is on stdout alone and the note on stderr. The expiry of 02:00Z is printed as 03:00:00,
// as Paris is at UTC+1 in November.
TEST_F(InviteE2E, ALinkInvite) {
  vost.tz = "Europe/Paris";
  server.on("POST", "/v1/location/invites").json(201, "{}");
  // The replies are used up in order: the first, with an expiry, answers the invite command, and
  // the second, without one, the later link subcommand.
  server.on("POST", "/v1/location/invites/bob:link")
      .json(200, R"({"link":"https://p.example/invite/xyz","expiresAt":"2026-11-16T02:00:00Z"})")
      .json(200, R"({"link":"https://p.example/invite/abc"})");
  auto r = vost.run({"location", "invite", "--link", "--name", "bob"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "https://p.example/invite/xyz\n");
  EXPECT_EQ(r.err, "invite bob: this link works once, until 2026-11-16 03:00:00. It isn't shown again.\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Without an address the invitee is sent as an empty object, and no quota key appears since no
  // --quota was given.
  EXPECT_EQ(reqs[0].body,
            R"({"apiVersion":")" + kAPIVersion +
                R"(","kind":"Invite","metadata":{"name":"bob"},"spec":{"invitee":{},"delivery":"link"}})");
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");
  // Only the making of the invite carries a key; the request for its link has neither key nor
  // body.
  EXPECT_FALSE(reqs[1].has("Idempotency-Key"));
  EXPECT_EQ(reqs[1].body, "");

  // A link without an expiry; `invite link` shows it the same way.
  r = vost.run({"location", "invite", "link", "bob"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "https://p.example/invite/abc\n");
  EXPECT_EQ(r.err, "invite bob: this link works once. It isn't shown again.\n");
}

TEST_F(InviteE2E, ALinkThatCantBeMadeLeavesTheInvite) {
  server.on("POST", "/v1/location/invites").json(201, "{}");
  // No link request is scripted: the location answers 404.
  auto r = vost.run({"location", "invite", "--link"});
  // The command fails although the first of its two requests succeeded, and stdout stays empty
  // because there is no link to show.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  std::string name = madeName(reqs[0]);
  // Neither an address nor --name was given, so the stem falls back to "invite".
  EXPECT_TRUE(RE2::FullMatch(name, "invite-[0-9a-f]{4}")) << reqs[0].body;
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target, "POST /v1/location/invites/" + name + ":link");
  // Only the start and the end are compared, which leaves the wording of the cause between them
  // open.
  EXPECT_TRUE(r.err.starts_with("error: invite " + name + " made, but no link yet: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with(" (try vost location invite link " + name + ")\n")) << r.err;
}

TEST_F(InviteE2E, AnEmailInvite) {
  server.on("POST", "/v1/location/invites").json(201, "{}");
  std::vector<std::string> bodies;
  // The two ways to write the same quota: one flag with a comma, and one flag per dimension.
  for (std::vector<std::string> quota : {std::vector<std::string>{"--quota", "container.vcpus=4,container.memoryGiB=8"},
                                         {"--quota", "container.vcpus=4", "--quota", "container.memoryGiB=8"}}) {
    std::vector<std::string> args = {"location", "invite", "Ops.Team+lab@example.com"};
    args.insert(args.end(), quota.begin(), quota.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string name = madeName(last());
    // The name is lower case with dashes for "." and "+", whereas the body compared below keeps
    // the address as it was typed.
    EXPECT_TRUE(RE2::FullMatch(name, "ops-team-lab-[0-9a-f]{4}")) << last().body;
    EXPECT_EQ(r.out, "invite " + name +
                         " made: the platform emails it once the location hands it over (vost location invites shows "
                         "its state)\n");
    std::string body = last().body;
    // The suffix differs from run to run, so the name is replaced by a fixed word before the
    // bodies are compared.
    bodies.push_back(body.replace(body.find(name), name.size(), "NAME"));
  }
  // The quota's keys come out in sorted order, container.memoryGiB before container.vcpus,
  // although the flags give them the other way round.
  EXPECT_EQ(
      bodies[0],
      R"({"apiVersion":")" + kAPIVersion +
          R"(","kind":"Invite","metadata":{"name":"NAME"},"spec":{"invitee":{"email":"Ops.Team+lab@example.com"},"quota":{"container.memoryGiB":8,"container.vcpus":4}}})");
  EXPECT_EQ(bodies[1], bodies[0]);
  EXPECT_EQ(server.requestCount(), 2u);
}

// One case for each check that runs before the client is resolved: no address, a bad address, a
// bad name and a bad quota value. Each must leave the request count as it was.
TEST_F(InviteE2E, FaultsOfTheArgumentsComeBeforeAnyRequest) {
  failsFirst({"location", "invite"}, "give the invitee's email address, or --link to make a link to pass on");
  failsFirst({"location", "invite", "ana"}, "\"ana\" isn't an email address");
  failsFirst({"location", "invite", "--link", "--name", "Team_A"}, "--name: \"Team_A\" isn't a valid name");
  failsFirst({"location", "invite", "ana@example.com", "--quota", "container.vcpus=-"},
             "\"container.vcpus=-\": - is not a number");
}

TEST_F(InviteE2E, ResendAndRevokeSayWhereTheInviteStands) {
  vost.tz = "Europe/Paris";
  server.on("POST", "/v1/location/invites/bob:resend")
      .json(200, R"({"state":"sent","expiresAt":"2026-11-16T02:00:00Z","sends":2})");
  // The answer to a revoke may be an invite that was accepted before; the command prints that
  // state as it comes and doesn't claim that the access is gone.
  server.on("POST", "/v1/location/invites/bob:revoke").json(200, R"({"state":"accepted","account":"team-b"})");
  auto r = vost.run({"location", "invite", "resend", "bob"});
  EXPECT_EQ(r.out, "invite bob: sent, expires 2026-11-16 03:00:00\n") << r.err;
  EXPECT_EQ(last().header("Idempotency-Key"), "K");
  r = vost.run({"location", "invite", "revoke", "bob"});
  EXPECT_EQ(r.out, "invite bob: accepted by account team-b\n") << r.err;
  EXPECT_EQ(last().header("Idempotency-Key"), "K");
}

TEST_F(InviteE2E, TheListFollowsItsPages) {
  // Three replies for two runs: the first run gets the empty list, and the second gets a page
  // whose token p2 makes it ask for the last one.
  server.on("GET", "/v1/location/invites")
      .json(200, R"({"items":[]})")
      .json(200, R"({"items":[{"apiVersion":"x","kind":"Invite","metadata":{"name":"a"},
                     "spec":{"invitee":{"email":"a@example.com"}},"status":{"state":"pending"}}],
                     "metadata":{"continue":"p2"}})")
      .json(200, R"({"items":[{"apiVersion":"x","kind":"Invite","metadata":{"name":"b"},
                     "spec":{"invitee":{"account":"team-b"}},"status":{"state":"accepted","account":"team-b"}}]})");
  auto r = vost.run({"location", "invites"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "NAME  INVITEE  STATE  SENDS  EXPIRES  ACCOUNT  QUOTA  AGE\n");
  r = vost.run({"location", "invites"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The columns are as wide as their longest cell over both pages, so the rows can't be printed
  // page by page with separate widths.
  EXPECT_TRUE(r.out.starts_with("NAME  INVITEE         STATE     SENDS")) << r.out;
  EXPECT_NE(r.out.find("\na     a@example.com   pending "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nb     account team-b  accepted "), std::string::npos) << r.out;
  // The token of the first page has to come back as the query of the last request.
  EXPECT_EQ(last().target, "/v1/location/invites?continue=p2");
}

}  // namespace
}  // namespace vost::cli
