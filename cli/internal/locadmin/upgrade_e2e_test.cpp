// `location upgrade`, `location upgrades`, `operation cancel` and the
// operations table, run as the built binary against a recording fake
// location.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "testing/fake_location.h"
#include "testing/refusals.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;

// Sixty-four hex digits, the length of a SHA-256 digest. The two digests differ only in their
// letter, so a mix-up of the old and the new release shows in the compared text. The constants
// down to kPlanHead are built at run time in the order they stand, so each must stay below the
// ones it uses.
const std::string kDigestFrom = "sha256:" + std::string(64, 'a');
const std::string kDigestTo = "sha256:" + std::string(64, 'b');
// The form in which a plan is shown and an upgrade is started: repository and digest joined by
// "@", without the tag. pinned() sends ref and digest apart and its ref ends in ":1.5", so the
// client has to drop the tag to arrive at this text.
const std::string kPinnedTo = "registry.example/vostrel/release@" + kDigestTo;

// One release as the location sends it. The version goes into both the tag and the manifest, and
// the arguments are pasted in unescaped, so they must not hold quotes or backslashes.
std::string pinned(const std::string& version, const std::string& digest) {
  return R"({"ref":"registry.example/vostrel/release:)" + version + R"(","digest":")" + digest +
         R"(","manifest":{"schemaVersion":1,"version":")" + version +
         R"(","created":"2026-11-01T10:00:00Z","components":{}}})";
}

const std::string kFrom = pinned("1.4", kDigestFrom);
const std::string kTo = pinned("1.5", kDigestTo);

// The plan of an upgrade from 1.4 to 1.5.
const std::string kPlan = R"({"from":)" + kFrom + R"(,"to":)" + kTo + R"(,
  "changes":[{"component":"locald","from":"reg/locald@1","to":"reg/locald@2"},{"component":"ceph","to":"reg/ceph@3"}],
  "steps":[{"kind":"member","node":"n2","state":"pending"},{"kind":"member","node":"n1","state":"pending"},
           {"kind":"verify","state":"pending"}],
  "upToDate":false,"message":"n1 holds the primary and goes last",
  "verification":{"state":"Unsigned","message":"the release carries no signature"}})";

// What the client prints for kPlan up to the location's message. The ceph change has no "from" and
// shows "-", and the steps keep the plan's order, n2 before n1. The text ends with an empty line,
// so a test appends what it expects next, be it the message, the "upgrading to" line or the
// followed upgrade.
const std::string kPlanHead =
    "From:  1.4\n"
    "To:    1.5 (" +
    kPinnedTo +
    ")\n"
    "Signature: Unsigned: the release carries no signature\n"
    "  (not refused yet: locations start refusing releases that don't verify in a later release)\n"
    "\n"
    "COMPONENT  FROM          TO\n"
    "locald     reg/locald@1  reg/locald@2\n"
    "ceph       -             reg/ceph@3\n"
    "\n"
    "Steps:\n"
    "  1. member n2\n"
    "  2. member n1\n"
    "  3. verify\n"
    "\n";

// An upgrade record from 1.4 to 1.5, started by ana. steps is raw JSON and message is pasted in
// unescaped. finishedAt stays null even for an ended state; a test that needs an end time replaces
// it in the returned text.
std::string upgradeJSON(const std::string& id, const std::string& state, const std::string& steps = "[]",
                        const std::string& message = "") {
  return R"({"id":")" + id + R"(","from":)" + kFrom + R"(,"to":)" + kTo + R"(,"state":")" + state + R"(","message":")" +
         message + R"(","steps":)" + steps +
         R"(,"actor":{"type":"user","id":"ana"},"createdAt":"2026-11-09T02:00:00Z","finishedAt":null})";
}

// Clock times of progress lines vary from run to run.
std::string withoutClock(const std::string& s) {
  // The two spaces after the clock are part of the match, so "02:00:10  member n2 running" becomes
  // "T  member n2 running". Times without them, such as those in the "Started:" line of a printed
  // upgrade, are left alone.
  return std::regex_replace(s, std::regex("\\b\\d\\d:\\d\\d:\\d\\d  "), "T  ");
}

// Each test scripts the replies of server by method and path, runs the binary through vost, then
// compares its output, its exit code and the requests that server recorded. Replies have to be
// scripted before the run that needs them.
class UpgradeE2E : public testing::FakeLocationTest {
 protected:
  // The recorded requests with this method and path, in the order they came. path leaves out the
  // query, which only target carries, so a paged or limited request is found as well.
  std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }

  // A plan at :upgrade, and the start answered with the upgrade u1.
  void planAndStart(const std::string& plan = kPlan) {
    // Plan and start come to the same path and differ only in their body, so one handler answers
    // both. It holds a copy of plan, because it is called long after planAndStart has returned.
    server.on("POST", "/v1/location:upgrade").handle([plan](const RecordedRequest& q) {
      testing::Reply r;
      r.headers = {{"Content-Type", "application/json"}};
      // A plain text search, which works because the client writes its JSON without spaces. A
      // start sends "dryRun":false and falls through to the running upgrade u1.
      r.body = q.body.find(R"("dryRun":true)") != std::string::npos
                   ? plan
                   : R"({"upgrade":)" + upgradeJSON("u1", "running") + "}";
      return r;
    });
  }
};

// ---------------------------------------------------------------- plans

TEST_F(UpgradeE2E, DryRunSendsOneUnkeyedPlanRequestAndPrintsThePlan) {
  planAndStart();
  auto r = vost.run({"location", "upgrade", "--to", "R", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Only a dry run ends with the location's message when there is something to upgrade; the tests
  // that go on to start the upgrade expect kPlanHead without it.
  EXPECT_EQ(r.out, kPlanHead + "n1 holds the primary and goes last\n");
  ASSERT_EQ(server.requestCount(), 1u);
  RecordedRequest q = server.requests()[0];
  EXPECT_EQ(q.target, "/v1/location:upgrade");
  // Without --nodes the key is still sent, as null, and the release goes out just as it was typed.
  // The timeouts are absent from a plan request; they belong to the start.
  EXPECT_EQ(q.body, R"({"to":"R","dryRun":true,"nodes":null})");
  EXPECT_FALSE(q.has("Idempotency-Key"));

  // JSON: the plan alone, every key written.
  r = vost.run({"location", "upgrade", "--to", "R", "--dry-run", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // ordered_json keeps the keys in the order they were printed. Plain nlohmann::json would sort
  // them by name and the comparison of the order below would fail.
  auto plan = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (auto& [k, v] : plan.items()) keys.push_back(k);
  // The order is that of upgradePlan::fields. kPlan has neither "executed" nor "upgrade", so their
  // presence here shows that keys the location left out are written too.
  EXPECT_EQ(keys, (std::vector<std::string>{"from", "to", "changes", "steps", "upToDate", "executed", "upgrade",
                                            "message", "verification"}));
  EXPECT_TRUE(plan["upgrade"].is_null());
  EXPECT_EQ(plan["to"]["manifest"]["version"], "1.5");
  EXPECT_EQ(plan["steps"][2]["startedAt"], nullptr);
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(UpgradeE2E, AnOlderLocationGetsPlanAndStartAtTheOlderPath) {
  // The 404 for the newer path is what sends the client to the older one. It stays in force for
  // the whole test, so the plan and the start both run into it.
  server.on("POST", "/v1/location:upgrade").json(404, R"({"code":"not_found","message":"no route"})");
  server.on("POST", "/v1/location/upgrade").handle([](const RecordedRequest& q) {
    testing::Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    // A location that records upgrades as operations: the operation's name wins.
    r.body =
        q.body.find(R"("dryRun":true)") != std::string::npos
            ? kPlan
            : R"({"kind":"Operation","metadata":{"name":"u-op"},"upgrade":)" + upgradeJSON("u-old", "running") + "}";
    return r;
  });
  // Timeouts are sent in whole seconds with the fraction cut off: 1.5s becomes 1 and 5m0.9s
  // becomes 300. Once one is given, those not given are sent as 0. Nodes may be separated by
  // commas or given by repeated flags; both cases expect the same list.
  struct Case {
    std::vector<std::string> flags;
    std::string start;
  } cases[] = {
      {{"--step-timeout", "1.5s", "--nodes", "n1,n2"},
       R"({"to":")" + kPinnedTo +
           R"(","dryRun":false,"stepTimeoutSeconds":1,"agentHealthTimeoutSeconds":0,"nodeOSHealthTimeoutSeconds":0,"nodes":["n1","n2"]})"},
      {{"--step-timeout", "90s", "--agent-health-timeout", "5m0.9s", "--node-os-health-timeout", "1h", "--nodes", "n1",
        "--nodes", "n2"},
       R"({"to":")" + kPinnedTo +
           R"(","dryRun":false,"stepTimeoutSeconds":90,"agentHealthTimeoutSeconds":300,"nodeOSHealthTimeoutSeconds":3600,"nodes":["n1","n2"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // server keeps its requests across the runs of the loop, so each case counts from here.
    size_t before = server.requestCount();
    std::vector<std::string> args = {"location", "upgrade", "--to", "registry.example/vostrel/release:stable",
                                     "--no-wait"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Without --dry-run the plan is shown without the location's message.
    EXPECT_EQ(r.out, kPlanHead + "upgrading to 1.5: `vost location upgrades u-op` shows its progress\n");
    auto reqs = server.requests();
    // Two requests for the plan and two for the start. The client doesn't remember that the newer
    // path was missing: the start tries it first again.
    ASSERT_EQ(reqs.size(), before + 4);
    struct Want {
      std::string target, key;
    } want[] = {{"/v1/location:upgrade", ""},
                {"/v1/location/upgrade", ""},
                {"/v1/location:upgrade", "K"},
                {"/v1/location/upgrade", "K-2"}};
    // The plan requests carry no key. The start does, and its second try at the older path gets a
    // key of its own, K-2, instead of repeating K.
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(reqs[before + i].target, want[i].target);
      EXPECT_EQ(reqs[before + i].header("Idempotency-Key"), want[i].key);
    }
    // The plan asks for the tag as typed, while the start names kPinnedTo, the digest that the
    // plan came back with. If "stable" moved between the two requests, the release shown would
    // still be the one started.
    EXPECT_EQ(reqs[before + 1].body,
              R"({"to":"registry.example/vostrel/release:stable","dryRun":true,"nodes":["n1","n2"]})");
    EXPECT_EQ(reqs[before + 3].body, c.start);
  }
}

TEST_F(UpgradeE2E, PlansThatStartNothing) {
  struct Case {
    std::string name, plan;
    std::vector<std::string> flags;
    int exit;
    std::string out, err;
  } cases[] = {
      {"up to date: the message stays",
       R"({"from":)" + kTo + R"(,"to":)" + kTo + R"(,"upToDate":true,"message":"the location runs 1.5"})",
       {},
       0,
       "From:  1.5\nTo:    1.5 (" + kPinnedTo + ")\n\nthe location runs 1.5\n",
       ""},
      {"up to date, JSON: nothing at all",
       R"({"to":)" + kTo + R"(,"upToDate":true,"message":"the location runs 1.5"})",
       {"-o", "json"},
       0,
       "",
       ""},
      {"a plan without a release",
       R"({"steps":[{"kind":"verify","state":"pending"}],"message":"odd"})",
       {},
       1,
       "From:  none\nTo:    none\n\nSteps:\n  1. verify\n\n",
       "error: the location's plan names no release to upgrade to\n"},
  };
  // One plan request per run, answered in the order of the cases.
  testing::Script& plans = server.on("POST", "/v1/location:upgrade");
  // Replies are used up one per request, so a run that sent a second request would take the plan
  // of the next case.
  for (const Case& c : cases) plans.json(200, c.plan);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = server.requestCount();
    std::vector<std::string> args = {"location", "upgrade", "--to", "R"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, c.exit);
    // In the last case the plan is printed before the command fails, so both out and err have
    // text. In the first, the plan has no changes, steps or verification, and those parts are left
    // out together with their headings.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // One request is the plan alone. A start would be the second.
    EXPECT_EQ(server.requestCount(), before + 1);
  }
}

TEST_F(UpgradeE2E, AStartWithoutAnUpgradePrintsTheLocationsMessage) {
  // The first reply answers the plan, the second the start. As the second holds neither an upgrade
  // nor an operation, there is no ID to follow: the command prints the message and ends with 0,
  // even without --no-wait.
  server.on("POST", "/v1/location:upgrade").json(200, kPlan).json(200, R"({"message":"queued for the next window"})");
  auto r = vost.run({"location", "upgrade", "--to", "R"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kPlanHead + "queued for the next window\n");
}

// The upgrade's own two refusals are the command's plain errors; wrong
// argument counts are the parser's usage errors.
TEST_F(UpgradeE2E, MisuseIsRefusedBeforeAnyRequest) {
  using testing::kUsage;
  // "upgrade u1" lacks --to as well, yet the error is about the ID, so that check comes first. The
  // parser lets a single argument through because --cancel takes one, and only from two arguments
  // on does it refuse by itself.
  testing::expectRefusals(
      vost, {&server},
      {
          {{"location", "upgrade", "u1"}, "an upgrade ID goes with --cancel"},
          {{"location", "upgrade"}, "--to is required: the release to upgrade to"},
          {{"location", "upgrade", "a", "b"}, "vost location upgrade takes no arguments (got \"a\" \"b\")", kUsage},
          {{"location", "upgrades", "a", "b"}, "too many arguments: \"b\" (vost location upgrades takes [ID])", kUsage},
          {{"operation", "cancel"}, "vost operation cancel needs NAME", kUsage},
      });
}

// ---------------------------------------------------------------- following

TEST_F(UpgradeE2E, FollowingEndsWithTheUpgradesState) {
  planAndStart();
  const std::string failed = upgradeJSON(
      "u1", "failed", R"([{"kind":"member","node":"n2","state":"failed","message":"not healthy in 10m0s"}])",
      "member n2 failed");
  // This one reply serves all three runs below. The upgrade has already ended in it, so the first
  // fetch is enough and no run waits the two seconds.
  server.on("GET", "/v1/location/upgrades/u1").json(200, failed);
  // What following prints: one line per change of a step, then an empty line and the upgrade's own
  // state and message.
  const std::string lines = "T  member n2 failed: not healthy in 10m0s\n\nfailed: member n2 failed\n";

  // The upgrade that failed fails the command that started it.
  auto r = vost.run({"location", "upgrade", "--to", "R"});
  EXPECT_EQ(r.exitCode, 1);
  // The ID line comes from the command that starts the upgrade. `upgrades u1 -f` below prints the
  // same lines without it.
  EXPECT_EQ(withoutClock(r.out), kPlanHead + "\nupgrade u1\n" + lines);
  EXPECT_EQ(r.err, "error: upgrade u1 failed\n");

  // Following it afterwards succeeds whatever its end.
  r = vost.run({"location", "upgrades", "u1", "-f"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(withoutClock(r.out), lines);

  // JSON: no step lines; the ID line, then the upgrade as the location sent it.
  r = vost.run({"location", "upgrade", "--to", "R", "-o", "json"});
  EXPECT_EQ(r.exitCode, 1);
  // The plan is left out with -o json, so the output opens with the ID line.
  ASSERT_TRUE(r.out.starts_with("\nupgrade u1\n{\n")) << r.out;
  // 12 is the length of "\nupgrade u1\n": two line breaks and ten characters. A longer upgrade ID
  // would need a larger offset.
  auto u = nlohmann::json::parse(r.out.substr(12));
  EXPECT_EQ(u["state"], "failed");
  EXPECT_EQ(u["steps"][0]["message"], "not healthy in 10m0s");
  EXPECT_TRUE(u["finishedAt"].is_null());
  EXPECT_EQ(r.err, "error: upgrade u1 failed\n");
}

TEST_F(UpgradeE2E, ATimeoutOfZeroFetchesOnce) {
  planAndStart();
  server.on("GET", "/v1/location/upgrades/u1").json(200, upgradeJSON("u1", "running"));
  // The upgrade is still running, so only the time limit can end this run. The fetch comes before
  // the limit is checked, which is why a limit of 0 still makes one request.
  auto r = vost.run({"location", "upgrade", "--to", "R", "--timeout", "0"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: timed out; the upgrade continues: `vost location upgrades u1` shows its progress\n");
  EXPECT_EQ(requests("GET", "/v1/location/upgrades/u1").size(), 1u);
}

// The one run at the real pace: a fetch, two seconds, the fetch that sees the end.
TEST_F(UpgradeE2E, FollowsEveryTwoSecondsUntilTheUpgradeEnds) {
  planAndStart();
  // The first fetch gets the running upgrade and the second the ended one. The step's state
  // differs between them, so each fetch adds a line to the output.
  server.on("GET", "/v1/location/upgrades/u1")
      .json(200, upgradeJSON("u1", "running", R"([{"kind":"member","node":"n2","state":"running"}])"))
      .json(200, upgradeJSON("u1", "succeeded", R"([{"kind":"member","node":"n2","state":"succeeded"}])", "done"));
  // steady_clock is not moved by changes of the system time, so the measured span can't come out
  // too short because of one.
  auto start = std::chrono::steady_clock::now();
  auto r = vost.run({"location", "upgrade", "--to", "R"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(withoutClock(r.out),
            kPlanHead + "\nupgrade u1\nT  member n2 running\nT  member n2 succeeded\n\nsucceeded: done\n");
  // Only a lower bound: the run also includes starting the binary and the plan and start requests,
  // and a slow machine must not fail the test.
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_EQ(requests("GET", "/v1/location/upgrades/u1").size(), 2u);
}

// ---------------------------------------------------------------- cancel

TEST_F(UpgradeE2E, CancelFindsTheRunningUpgrade) {
  server.on("POST", "/v1/location/operations/u1:cancel").json(200, "{}");
  // Read after the cancel to show how far the upgrade is. It is still "running" here: the current
  // step is finished first, and the command returns without waiting for the end.
  server.on("GET", "/v1/location/upgrades/u1")
      .json(200, upgradeJSON("u1", "running",
                             R"([{"kind":"member","node":"n2","state":"succeeded"},
                                 {"kind":"member","node":"n1","state":"running","message":"cancelling after this step"},
                                 {"kind":"verify","state":"pending"}])",
                             "cancel requested"));
  // An empty list means that the case scripts no reply for the list of upgrades, and an empty
  // cancelTarget that no cancel may be sent.
  struct Case {
    std::string name, list;
    std::vector<std::string> args;
    std::string out, err, cancelTarget;
  } cases[] = {
      {"nothing recorded", R"({"items":[]})", {}, "", "error: no upgrade is running\n", ""},
      {"nothing running",
       R"({"items":[)" + upgradeJSON("u0", "succeeded") + "]}",
       {},
       "",
       "error: no upgrade is running\n",
       ""},
      {"the newest runs",
       R"({"items":[)" + upgradeJSON("u1", "running") + "]}",
       {"--reason", "wrong release"},
       "upgrade u1 running: cancel requested\n"
       "  member n2 succeeded\n"
       "  member n1 running: cancelling after this step\n"
       "  verify pending\n",
       "",
       "/v1/location/operations/u1:cancel"},
      // Given an ID, the location is not asked which one runs; other flags are passed over.
      {"an ID", "", {"u1", "--to", "ignored", "--dry-run"}, "", "", "/v1/location/operations/u1:cancel"},
  };
  testing::Script& lists = server.on("GET", "/v1/location/upgrades");
  for (const Case& c : cases)
    if (!c.list.empty()) lists.json(200, c.list);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = server.requestCount();
    std::vector<std::string> args = {"location", "upgrade", "--cancel"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, c.err.empty() ? 0 : 1);
    // An empty out means that the output is not compared, rather than that it must be empty. The
    // ID case relies on this.
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, c.err);
    auto reqs = server.requests();
    std::vector<RecordedRequest> posts;
    // Only the requests of this run. The list is asked for with limit=1, so the client judges by
    // the newest upgrade alone: when that is u0, "succeeded", it reports that none is running.
    for (size_t i = before; i < reqs.size(); ++i) {
      if (reqs[i].method == "POST") posts.push_back(reqs[i]);
      if (reqs[i].path == "/v1/location/upgrades") {
        EXPECT_EQ(reqs[i].target, "/v1/location/upgrades?limit=1");
      }
    }
    if (c.cancelTarget.empty()) {
      EXPECT_TRUE(posts.empty());
      continue;
    }
    // Exactly one POST also shows for the ID case that --to and --dry-run led to no plan request.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target, c.cancelTarget);
    EXPECT_EQ(posts[0].header("Idempotency-Key"), "K");
    // args[0] exists here, because the two cases without arguments have an empty cancelTarget and
    // have left the loop body above. Without --reason the body is an empty object, not one with an
    // empty reason.
    EXPECT_EQ(posts[0].body, c.args[0] == "u1" ? "{}" : R"({"reason":"wrong release"})");
  }
}

TEST_F(UpgradeE2E, CancelOnALocationWithoutOperations) {
  // The 405 is the sign of a location that doesn't know the cancel request. The client turns it
  // into advice for upgrades; `operation cancel` answers the same status with a text of its own.
  server.on("POST", "/v1/location/operations/u1:cancel").json(405, R"({"code":"method_not_allowed","message":"no"})");
  auto r = vost.run({"location", "upgrade", "--cancel", "u1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "error: the location's release can't cancel upgrades (it predates operations): wait for the upgrade to "
            "end\n");
}

TEST_F(UpgradeE2E, OperationCancel) {
  // The slash in the name is sent as %2F, so that "a/b" stays one part of the path, while the
  // colon before "cancel" is left as it is. The two replies serve the two runs below in turn.
  server.on("POST", "/v1/location/operations/a%2Fb:cancel")
      .json(200, R"({"apiVersion":"core/v1","kind":"Operation","metadata":{"name":"a/b"},
        "spec":{"type":"machine.deploy","target":{"kind":"Machine","name":"x10-1"},"description":"deploy ubuntu"},
        "status":{"state":"failed","message":"cancelled","error":"cancelled by ana"}})")
      .json(200,
            R"({"kind":"Operation","metadata":{"name":"a/b"},"spec":{"type":"key.rotate","target":{"kind":"Location"}},
        "status":{"state":"running","message":"rotating"}})");
  auto r = vost.run({"operation", "cancel", "a/b", "--reason", "oops", "--power-off"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The operation's error is preferred to its message, so "cancelled by ana" is shown and not
  // "cancelled". An operation that ended as failed still gives exit code 0, since the cancel
  // itself was accepted.
  EXPECT_EQ(r.out, "operation a/b (Machine x10-1: deploy ubuntu) failed: cancelled by ana\n");
  RecordedRequest q = server.requests().back();
  EXPECT_EQ(q.target, "/v1/location/operations/a%2Fb:cancel");
  EXPECT_EQ(q.body, R"({"reason":"oops","powerOff":true})");
  EXPECT_EQ(q.header("Idempotency-Key"), "K");

  r = vost.run({"op", "cancel", "a/b"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Without a description the brackets hold the operation's type, and without an error its message
  // is shown.
  EXPECT_EQ(r.out, "operation a/b (key.rotate) running: rotating\n");
  // Flags that were not given leave no key behind: there is no "powerOff":false.
  EXPECT_EQ(server.requests().back().body, "{}");

  // Names that would change the path are refused before any request.
  size_t before = server.requestCount();
  // Both commands put the name into the same path, so both have to refuse it.
  for (std::string name : {"..", "."}) {
    r = vost.run({"operation", "cancel", name});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "error: invalid name \"" + name + "\"\n");
    r = vost.run({"location", "upgrade", "--cancel", name});
    EXPECT_EQ(r.exitCode, 1);
  }
  // Covers all four runs of the loop: two names, each through two commands.
  EXPECT_EQ(server.requestCount(), before);

  server.on("POST", "/v1/location/operations/x:cancel").json(405, R"({"code":"method_not_allowed","message":"no"})");
  r = vost.run({"operation", "cancel", "x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: the location's release has no operations (it predates them)\n");
}

// ---------------------------------------------------------------- views

TEST_F(UpgradeE2E, UpgradesListsEveryPage) {
  // The gaps a record can have: no release before it, null steps and an actor without an ID.
  const std::string second = R"({"id":"u2","from":null,"to":)" + kTo +
                             R"(,"state":"succeeded","message":"","steps":null,"actor":{"type":"user","id":""},
                                "createdAt":"2026-11-10T08:30:00Z","finishedAt":null})";
  std::string first =
      R"({"items":[)" + upgradeJSON("u1", "failed", "[]", "member n2 failed") + R"(],"metadata":{"continue":"p2"}})";
  // The handler refers to first and second instead of copying them, so a later assignment to first
  // changes what the location answers. Both live until the test ends, after the last run.
  server.on("GET", "/v1/location/upgrades").handle([&](const RecordedRequest& q) {
    testing::Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    // The first request has no query and gets the page that names "p2" as its continuation; a
    // request with a query gets the last page.
    r.body = q.query.empty() ? first : R"({"items":[)" + second + "]}";
    return r;
  });
  // Six hours behind UTC in November, so 02:00 on the 9th is shown as 20:00 on the 8th. A time
  // printed in UTC would differ in the date as well.
  vost.tz = "America/Chicago";
  auto r = vost.run({"location", "upgrades"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The rows keep the location's order across pages; nothing is sorted by time. A missing release
  // or actor is shown as "-", but an empty message stays empty, which leaves the spaces at the end
  // of the last row.
  EXPECT_EQ(r.out,
            "ID  STARTED           FROM  TO   STATE      BY   MESSAGE\n"
            "u1  2026-11-08 20:00  1.4   1.5  failed     ana  member n2 failed\n"
            "u2  2026-11-10 02:30  -     1.5  succeeded  -    \n");
  EXPECT_EQ(server.requests().back().target, "/v1/location/upgrades?continue=p2");

  // Without an ID there is no single upgrade to follow, and -f changes nothing. Both pages come
  // out as one plain array, without the list's metadata.
  r = vost.run({"location", "upgrades", "-o", "json", "-f"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto items = nlohmann::json::parse(r.out);
  ASSERT_TRUE(items.is_array());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[1]["from"].is_null());
  EXPECT_TRUE(items[1]["steps"].is_null());

  // A location that lists nothing: null, as it sent.
  first = "{}";
  // first is now "{}", with no items and no continuation, so the run ends after one page. An empty
  // list would be told apart from this null.
  r = vost.run({"location", "upgrades", "-o", "json"});
  EXPECT_EQ(r.out, "null\n");
}

TEST_F(UpgradeE2E, OneUpgradeWithItsStepsInTheOrderTaken) {
  // Deliberately out of order. By start time, or end time where there is no start, they sort as
  // 02:00:10 (member n2), 02:04:00 (cleanup), 02:05:00 (member n1) and 02:07:30 (agent); verify
  // has neither time and goes last.
  const std::string steps = R"([
    {"kind":"verify","state":"pending"},
    {"kind":"member","node":"n1","state":"succeeded","message":"healthy","switchover":"n1 to n2","again":2,
     "startedAt":"2026-11-09T02:05:00Z","finishedAt":"2026-11-09T02:07:03Z"},
    {"kind":"agent","node":"n2","state":"running","startedAt":"2026-11-09T02:07:30Z"},
    {"kind":"member","node":"n2","state":"succeeded","startedAt":"2026-11-09T02:00:10Z","finishedAt":"2026-11-09T02:04:00Z"},
    {"kind":"cleanup","state":"succeeded","finishedAt":"2026-11-09T02:04:00Z"}])";
  std::string u = upgradeJSON("u1", "failed", steps, "n2's agent not healthy");
  // 18 is the length of the text searched for, including the closing brace. The steps hold no null
  // finishedAt, so the first match is the upgrade's own.
  u.replace(u.find(R"("finishedAt":null})"), 18, R"("finishedAt":"2026-11-09T03:02:03.6Z"})");
  server.on("GET", "/v1/location/upgrades/u1").json(200, u);
  auto r = vost.run({"location", "upgrades", "u1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The upgrade took 1h2m3.6s, which is rounded to 1h2m4s, while the end time drops the fraction
  // and reads 03:02:03. TOOK needs both times of a step: member n2 ran from 02:00:10 to 02:04:00,
  // 3m50s, whereas cleanup has no start and agent no end, so they show "-". The notes on repeats
  // and switchovers stand before the step's message, joined by semicolons.
  EXPECT_EQ(r.out,
            "Upgrade: u1\n"
            "From:    1.4\n"
            "To:      1.5 (" +
                kPinnedTo +
                ")\n"
                "State:   failed\n"
                "Message: n2's agent not healthy\n"
                "Started: 2026-11-09 02:00:00 by ana\n"
                "Ended:   2026-11-09 03:02:03 (1h2m4s)\n"
                "\n"
                "STEP     NODE  STATE      TOOK   MESSAGE\n"
                "member   n2    succeeded  3m50s  \n"
                "cleanup  -     succeeded  -      \n"
                "member   n1    succeeded  2m3s   taken again by verify (2); switchover n1 to n2; healthy\n"
                "agent    n2    running    -      \n"
                "verify   -     pending    -      \n");
}

TEST_F(UpgradeE2E, GetOperationsPrintsTheNewestFirst) {
  // Sent in mixed order, with a last item whose spec and status are not objects, to show that one
  // malformed record doesn't spoil the whole table.
  server.on("GET", "/v1/location/operations")
      .json(200, R"({"items":[
    {"kind":"Operation","metadata":{"name":"old"},"spec":{"type":"key.rotate","target":{"kind":"Location"}},
     "status":{"state":"succeeded","startedAt":"2026-11-01T10:00:00Z"}},
    {"kind":"Operation","metadata":{"name":"untimed"},"spec":{"type":"restore","description":"restore db"},
     "status":{"state":"pending"}},
    {"kind":"Operation","metadata":{"name":"u1","createdAt":"2026-11-09T02:00:00Z"},
     "spec":{"type":"upgrade","target":{"kind":"Location","name":"lab"}},
     "status":{"state":"running","progress":"3/7","message":"member n1","error":""}},
    {"kind":"Operation","metadata":{"name":"deploy"},"spec":{"type":"machine.deploy","target":{"kind":"Machine","name":"x1"}},
     "status":{"state":"failed","startedAt":"2026-11-05T10:00:00Z","message":"m","error":"no PXE reply"}},
    {"kind":"Operation","metadata":{"name":"bad"},"spec":"not a record","status":7}]})")
      .json(200, R"({"items":[]})");
  auto r = vost.run({"get", "operations"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // u1 has no startedAt, so its createdAt is used for both the order and the STARTED column. The
  // two without a time come last, in the location's order. MESSAGE takes the error if it isn't
  // empty, else the message, else the description, as for "untimed". The malformed item keeps its
  // row with its name.
  EXPECT_EQ(r.out,
            "NAME     TYPE            TARGET        STATE      STARTED           PROGRESS  MESSAGE\n"
            "u1       upgrade         Location/lab  running    2026-11-09 02:00  3/7       member n1\n"
            "deploy   machine.deploy  Machine/x1    failed     2026-11-05 10:00  -         no PXE reply\n"
            "old      key.rotate      Location      succeeded  2026-11-01 10:00  -         \n"
            "untimed  restore                       pending    -                 -         restore db\n"
            "bad                                               -                 -         \n");

  r = vost.run({"get", "operations"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Without rows the header still appears, and each column is only as wide as its title.
  EXPECT_EQ(r.out, "NAME  TYPE  TARGET  STATE  STARTED  PROGRESS  MESSAGE\n");
}

}  // namespace
}  // namespace vost::cli
