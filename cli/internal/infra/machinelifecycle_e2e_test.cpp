// The machine lifecycle commands run as the built binary against a recording
// fake location: what each sends (keys, fallbacks, bodies), what it prints,
// waits that end on their first poll, and Ctrl-C during a wait.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "cli/internal/infra/machine_testing.h"
#include "testing/fake_location.h"
#include "testing/pty.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;
using testsupport::kOperationEnded;
using testsupport::machineJSON;

// The path a GET of the machine goes to. Actions are spelled out as whole literals in the tests,
// because an action's path can come in two forms: "m1:test" and the older "m1/test".
constexpr const char* kPath = "/v1/location/machines/m1";

// "METHOD TARGET" of every request, in order.
std::vector<std::string> sequence(const testing::FakeServer& s) {
  // Comparing the whole list checks three things at once: which requests were sent, in what order,
  // and that there was no extra poll or retry.
  std::vector<std::string> out;
  for (const RecordedRequest& r : s.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// Standard output with each wait line's clock made "HH:MM:SS".
std::string withoutClock(std::string out) {
  // The (?m) flag lets ^ match at every line start, so each wait line is rewritten and not just
  // the first: "12:34:56  deployed done: " becomes "HH:MM:SS  deployed done: ". Lines that don't
  // start with a clock and two spaces stay as they are. The text is taken by value, so the
  // caller's output is unchanged.
  RE2::GlobalReplace(&out, R"((?m)^\d\d:\d\d:\d\d  )", "HH:MM:SS  ");
  return out;
}

// The server, vost, dir and pointAt that the tests use come from the base class. GoogleTest builds
// a new fixture object for each test.
class MachineLifecycleE2E : public testing::FakeLocationTest {};

TEST_F(MachineLifecycleE2E, RefusedBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the start of standard error
    // Runs the case with a configuration path that can't be read, to show which of two errors
    // comes first.
    bool unreadableConfig = false;
  } cases[] = {
      // The core says which argument is missing (2 expected, 1 received).
      {{"machine", "power", "cycle"}, "error: vost machine power needs NAME\nUsage: vost machine power on|off"},
      {{"machine", "deploy", "m1"}, "error: required flag(s) \"image\" not set\n"},
      {{"machine", "install", "m1"}, "error: required flag(s) \"new-location\" not set\n"},
      {{"machine", "cancel"}, "error: vost machine cancel needs NAME\n"},
      // The role before the configuration, which can't be read here.
      {{"machine", "enroll", "m1", "--role", "Compute"}, "error: --role must be compute, baremetal or none\n", true},
      // Names that would reach another endpoint.
      {{"machine", "power", "on", ".."}, "error: invalid name \"..\""},
  };
  for (const Case& c : cases) {
    // Labels a failure with the subcommand, so each case needs at least two arguments.
    SCOPED_TRACE(c.args[1]);
    // A copy, so that the broken configuration path of one case doesn't carry over to the next.
    testing::VostRunner run = vost;
    if (c.unreadableConfig) run.config = dir.path().string();  // a folder, not a file
    auto r = run.run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    // Only the start is compared, as a usage text may follow the error. A failure prints the whole
    // of standard error.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    // Here the whole text must match: a complaint about the configuration, before or after the
    // role error, would fail the case.
    if (c.unreadableConfig) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Checked once after the loop, because the cases share one server: a request sent by any of them
  // makes the count non-zero.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(MachineLifecycleE2E, DeploySendsTheKeyLinesAndFollowsTheDeploy) {
  // Seven lines of which three are keys. The comment, the empty line, the line of spaces and the
  // commented-out key are dropped; the carriage returns and the spaces around the ssh-rsa key are
  // trimmed; the last key counts although no newline ends it.
  dir.write("k.pub",
            "# laptop\r\nssh-ed25519 AAAAC3Nza a@laptop\r\n\r\n   \r\n  ssh-rsa AAAAB3Nza b@desk  \r\n#ssh-rsa old\r\n"
            "ecdsa-sha2-nistp256 AAAAE2 c@ci");
  // Keys of a second --ssh-key file come after those of the first, in the order of the flags.
  dir.write("k2.pub", "ssh-ed25519 AAAAC3Nzb second\n");
  // The file starts with a UTF-8 byte order mark. The expected body starts at "#cloud-config", so
  // the mark must be cut off while the final newline is kept.
  dir.write("u", "\xEF\xBB\xBF#cloud-config\nhostname: m1\n");
  const std::string running = R"("id":"op1","kind":"deploy","phase":"booting")";
  // The finished operation carries an error even in the cases that succeed. A machine that reached
  // "deployed" exits 0 and leaves that error unprinted, so the machine's state decides the outcome
  // and not the error member.
  const std::string ended =
      std::string(R"("id":"op1","kind":"deploy","phase":"done","error":"ERROR",)") + kOperationEnded;
  // A deploy that leaves the machine "available" has failed. The reason is the operation's error
  // when there is one ("ERROR" wins over "MSG"), else the machine's message ("image not
  // bootable"). A missing root device prints as "?" and isn't a failure.
  struct Case {
    std::string name, poll, out, err;
  } cases[] = {
      {"deployed", machineJSON("deployed", ended, R"("rootDevice":"/dev/sda","ip":"10.0.0.5")"),
       "HH:MM:SS  deployed done: \nmachine/m1 deployed to /dev/sda, address 10.0.0.5\n", ""},
      {"no root device", machineJSON("deployed", ended, R"("ip":"10.0.0.5")"),
       "HH:MM:SS  deployed done: \nmachine/m1 deployed to ?, address 10.0.0.5\n", ""},
      {"available instead", machineJSON("available", ended, R"("message":"MSG")"), "HH:MM:SS  available done: \n",
       "error: machine m1: available: ERROR\n"},
      {"available, no error",
       machineJSON("available", std::string(R"("id":"op1","kind":"deploy","phase":"done",)") + kOperationEnded,
                   R"("message":"image not bootable")"),
       "HH:MM:SS  available done: \n", "error: machine m1: available: image not bootable\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server for each case, so that the replies and the recorded requests start afresh and
    // indexes 0 and 1 below belong to this run.
    testing::FakeServer s;
    s.on("POST", "/v1/location/machines/m1:deploy").json(200, machineJSON("deploying", running));
    s.on("GET", kPath).json(200, c.poll);
    pointAt(s);
    auto r = vost.run({"machine", "deploy", "m1", "--image", "R", "--ssh-key", dir.file("k.pub"), "--ssh-key",
                       dir.file("k2.pub"), "--user-data", dir.file("u"), "--wait"});
    EXPECT_EQ(r.exitCode, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(withoutClock(r.out), "machine/m1 deploying R (operation op1)\n" + c.out);
    // An assertion that stops the test, because both requests are indexed below. The single GET
    // shows that the wait ended on its first poll.
    ASSERT_EQ(sequence(s),
              (std::vector<std::string>{"POST /v1/location/machines/m1:deploy", "GET /v1/location/machines/m1"}));
    auto reqs = s.requests();
    EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");
    // Compared as text, so the order of the members matters too: image, userData, then the keys of
    // both files in one array.
    EXPECT_EQ(reqs[0].body,
              R"({"image":"R","userData":"#cloud-config\nhostname: m1\n","sshAuthorizedKeys":)"
              R"(["ssh-ed25519 AAAAC3Nza a@laptop","ssh-rsa AAAAB3Nza b@desk","ecdsa-sha2-nistp256 AAAAE2 c@ci",)"
              R"("ssh-ed25519 AAAAC3Nzb second"]})");
    EXPECT_FALSE(reqs[1].has("Idempotency-Key"));
  }

  // Without --wait: the line alone; without files: the image alone.
  pointAt(server);
  // The server of the last case is gone by now, so vost had to be pointed back at the fixture's
  // own server before this run.
  server.on("POST", "/v1/location/machines/m1:deploy").json(200, machineJSON("deploying", running));
  auto r = vost.run({"machine", "deploy", "m1", "--image", "R"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "machine/m1 deploying R (operation op1)\n");
  // Without their flags, userData and sshAuthorizedKeys are left out of the body; they aren't sent
  // as empty values.
  EXPECT_EQ(server.requests().back().body, R"({"image":"R"})");
  EXPECT_EQ(server.requestCount(), 1u);

  // The count stays at 1 from the run before: the key files are read before the deploy is sent, so
  // a missing one starts nothing.
  r = vost.run({"machine", "deploy", "m1", "--image", "R", "--ssh-key", dir.file("missing.pub")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("missing.pub"), std::string::npos) << r.err;
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(MachineLifecycleE2E, ActionsFallBackAndReadTheMachineAfterAnOperation) {
  const std::string op = R"("id":"op3","kind":"test","phase":"booting")";
  // test: the older path with a new key, answered with the operation record.
  server.on("POST", "/v1/location/machines/m1:test").reply(404, "");
  // This reply is an Operation record and not the machine, so the command has to read the machine
  // to learn the operation it prints. That is the GET expected below.
  server.on("POST", "/v1/location/machines/m1/test")
      .json(201, R"({"kind":"Operation","metadata":{"name":"op3"},"status":{}})");
  // One reply for each of the two runs: the first read shows op3, the second a machine without an
  // operation.
  server.on("GET", kPath).json(200, machineJSON("testing", op)).json(200, machineJSON("available", ""));
  auto r = vost.run({"machine", "test", "m1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "machine/m1 burn-in quick (operation op3)\n");
  auto reqs = server.requests();
  ASSERT_EQ(sequence(server),
            (std::vector<std::string>{"POST /v1/location/machines/m1:test", "POST /v1/location/machines/m1/test",
                                      "GET /v1/location/machines/m1"}));
  // The second attempt repeats the body but takes a new key, "K-2", so the two requests don't
  // share one.
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K-2");
  EXPECT_EQ(reqs[0].body, R"({"profile":"quick"})");
  EXPECT_EQ(reqs[1].body, R"({"profile":"quick"})");
  EXPECT_FALSE(reqs[2].has("Idempotency-Key"));

  // The machine read after the operation names none.
  r = vost.run({"machine", "test", "m1", "--profile", "full"});
  EXPECT_EQ(r.exitCode, 1);
  // Nothing reaches standard output, although the POST was accepted: the burn-in line needs the
  // operation that the read failed to show.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: machine m1 shows no operation\n");
  // Index 3 is the first request of the second run, as the first run sent three.
  EXPECT_EQ(server.requests()[3].body, R"({"profile":"full"})");

  // power and repaired fall back too; accept-identity has no older path.
  server.on("POST", "/v1/location/machines/m1:power").reply(405, "");
  // An empty object is enough here: the lines of power and repaired are printed without a
  // following GET, as the sequence below shows.
  server.on("POST", "/v1/location/machines/m1/power").json(200, "{}");
  server.on("POST", "/v1/location/machines/m1:markRepaired").reply(404, "");
  server.on("POST", "/v1/location/machines/m1/repaired").json(200, "{}");
  server.on("POST", "/v1/location/machines/m1:acceptIdentity").reply(404, "");
  // Marks where the next three commands begin in the server's record, which still holds the six
  // requests of the two test runs.
  size_t before = server.requestCount();
  // The action is sent and printed in the case it was typed in: "Cycle", not "cycle".
  r = vost.run({"machine", "power", "Cycle", "m1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "machine/m1 power Cycle\n");
  r = vost.run({"machine", "repaired", "m1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "machine/m1 repair requested\n");
  r = vost.run({"machine", "accept-identity", "m1"});
  EXPECT_EQ(r.exitCode, 1);
  reqs = server.requests();
  std::vector<std::string> after;
  for (size_t i = before; i < reqs.size(); i++) after.push_back(reqs[i].method + " " + reqs[i].target);
  EXPECT_EQ(after, (std::vector<std::string>{
                       "POST /v1/location/machines/m1:power", "POST /v1/location/machines/m1/power",
                       "POST /v1/location/machines/m1:markRepaired", "POST /v1/location/machines/m1/repaired",
                       "POST /v1/location/machines/m1:acceptIdentity"}));
  EXPECT_EQ(reqs[before].body, R"({"action":"Cycle"})");
  // Skips the two power requests, which have a body. The three left, two for repaired and one for
  // accept-identity, have none but still carry a key.
  for (size_t i = before + 2; i < reqs.size(); i++) {
    EXPECT_EQ(reqs[i].body, "");
    EXPECT_TRUE(reqs[i].has("Idempotency-Key"));
  }
}

TEST_F(MachineLifecycleE2E, AcceptIdentityAndRepairedWait) {
  server.on("POST", "/v1/location/machines/m1:acceptIdentity").json(200, "{}");
  server.on("POST", "/v1/location/machines/m1:markRepaired").json(200, "{}");
  // The machine shows no operation here, yet the wait ends on this first poll with state
  // "testing". The line printed is the state and the message, without a clock.
  server.on("GET", kPath)
      .json(200, machineJSON("testing", "", R"("hardwareHealth":{"verdict":"ok"},"message":"quick burn-in")"));
  auto r = vost.run({"machine", "accept-identity", "m1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "machine/m1: its next inventory is pinned\n");
  r = vost.run({"machine", "repaired", "m1", "--wait"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "machine/m1 repair requested\nmachine/m1 testing: quick burn-in\n");
  EXPECT_EQ(sequence(server),
            (std::vector<std::string>{"POST /v1/location/machines/m1:acceptIdentity",
                                      "POST /v1/location/machines/m1:markRepaired", "GET /v1/location/machines/m1"}));
  EXPECT_EQ(server.requests()[0].header("Idempotency-Key"), "K");
}

TEST_F(MachineLifecycleE2E, InstallSendsTheGivenFlagsAndWaitsForTheReportBack) {
  const std::string install =
      R"("install":{"location":"lab","operation":"op5","address":"10.1.0.50/24","api":"https://10.1.0.50:6443",)"
      R"("release":"reg.example/rel:2026.11@sha256:aa","releaseVersion":"2026.11"})";
  const std::string ended = std::string(R"("id":"op5","kind":"install","phase":"done",)") + kOperationEnded;
  // The first reply serves the run with --wait, the second the run with every flag.
  server.on("POST", "/v1/location/machines/m1:install")
      .json(200, machineJSON("installing", R"("id":"op5","kind":"install","phase":"booting")", install))
      .json(200, machineJSON("installing", R"("id":"op5","kind":"install","phase":"booting")"));
  // Install waits twice. The first GET shows the operation ended, which closes the first wait; the
  // second shows the machine "released" with the new location's fingerprint, which closes the
  // second.
  server.on("GET", kPath)
      .json(200, machineJSON("available", ended, install))
      .json(200, machineJSON("released", ended, R"("install":{"location":"lab","caFingerprint":"FP"})"));
  auto r = vost.run({"machine", "install", "m1", "--new-location", "lab", "--wait"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(withoutClock(r.out),
            "machine/m1 installing new location lab at https://10.1.0.50:6443 from release 2026.11 "
            "(reg.example/rel:2026.11@sha256:aa) (operation op5)\n"
            "HH:MM:SS  available done: \n"
            "machine/m1 available\n"
            "location lab reported back (CA FP); machine/m1 released. `vost machine get m1` shows its setup code "
            "once.\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The address, API and release in the printed line come from the reply, since the request held
  // only the location.
  EXPECT_EQ(reqs[0].body, R"({"location":"lab"})");
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");

  // Every flag; a reply without its install member prints empty fields.
  r = vost.run({"machine", "install", "m1", "--new-location", "lab", "--address", "10.1.0.50/24", "--release", "R:1",
                "--image", "I", "--agent-arg", "--a=1,2", "--agent-arg", "--b"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The words around the location and the API address stay, with nothing between them, while the
  // whole "from release" part is dropped.
  EXPECT_EQ(r.out, "machine/m1 installing new location  at  (operation op5)\n");
  // A comma doesn't split an --agent-arg: "--a=1,2" stays one element, and the repeated flag adds
  // "--b" as the next.
  EXPECT_EQ(server.requests().back().body,
            R"({"location":"lab","address":"10.1.0.50/24","release":"R:1","image":"I","agentArgs":["--a=1,2","--b"]})");
}

TEST_F(MachineLifecycleE2E, EnrollAppliesTheSpecWithTheRole) {
  // Holds what must not be sent back (the resourceVersion and the status) and a spec member,
  // "later", that must survive the round trip.
  server.on("GET", kPath)
      .json(200,
            R"({"apiVersion":"infra.example/v1","kind":"Machine","metadata":{"name":"m1","resourceVersion":9},)"
            R"("spec":{"role":"compute","power":{"driver":"redfish"},"later":[1,2]},"status":{"state":"deployed"}})");
  server.on("POST", "/v1/apply").json(200, "{}");
  auto r = vost.run({"machine", "enroll", "m1", "--role", "none", "--wait"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "machine/m1 role none\n");
  // With role none, --wait adds no poll: the read and the apply are all there is.
  ASSERT_EQ(sequence(server), (std::vector<std::string>{"GET /v1/location/machines/m1", "POST /v1/apply"}));
  auto apply = server.requests()[1];
  // The body is JSON, which can be sent as YAML because YAML accepts JSON's syntax.
  EXPECT_EQ(apply.header("Content-Type"), "application/yaml");
  EXPECT_FALSE(apply.has("Idempotency-Key"));
  // Only the role differs in the spec. Its members come out sorted by name, so "later" now stands
  // first, and the metadata is cut down to the name.
  EXPECT_EQ(apply.body, R"({"apiVersion":"infra.example/v1","kind":"Machine","metadata":{"name":"m1"},)"
                        R"("spec":{"later":[1,2],"power":{"driver":"redfish"},"role":"none"}})");

  // A machine without a spec object has nothing to give a role to.
  testing::FakeServer bare;
  bare.on("GET", kPath).json(200, R"({"kind":"Machine","metadata":{"name":"m1"},"spec":null})");
  pointAt(bare);
  r = vost.run({"machine", "enroll", "m1", "--role", "baremetal"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: machine m1: the location sent no spec to give a role to\n");
  // The one request is the read: without a spec the command stops before it applies anything.
  EXPECT_EQ(bare.requestCount(), 1u);
}

TEST_F(MachineLifecycleE2E, InventoryRefresh) {
  const std::string inventory = R"("inventory":{"cpus":8,"memoryMiB":16384,"reportedAt":"2026-11-09T01:00:00Z"})";
  server.on("POST", "/v1/location/machines/m1:inventory")
      .json(200, machineJSON("inspecting", R"("id":"op4","kind":"inventory","phase":"booting","progress":"PXE")"));
  // This one reply answers both GETs of the waiting run: the poll that ends the wait, and the read
  // whose inventory is shown.
  server.on("GET", kPath)
      .json(200,
            machineJSON("available", std::string(R"("id":"op4","kind":"inventory","phase":"done",)") + kOperationEnded,
                        inventory));
  auto r = vost.run({"machine", "inventory", "m1", "--refresh"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "machine/m1 inventory (operation op4): PXE\n");
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].body, "");

  // With -o json the progress lines still go to standard output ahead of the object, so the whole
  // output isn't one JSON document. The object keeps the inventory but neither the state nor the
  // operation.
  r = vost.run({"machine", "inventory", "m1", "--refresh", "--wait", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(withoutClock(r.out),
            "machine/m1 inventory (operation op4): PXE\n"
            "HH:MM:SS  available done: \n"
            "machine/m1 available\n"
            "{\n"
            "  \"apiVersion\": \"infra.example/v1\",\n"
            "  \"kind\": \"Machine\",\n"
            "  \"metadata\": {\n"
            "    \"name\": \"m1\"\n"
            "  },\n"
            "  \"status\": {\n"
            "    \"inventory\": {\n"
            "      \"cpus\": 8,\n"
            "      \"memoryMiB\": 16384,\n"
            "      \"reportedAt\": \"2026-11-09T01:00:00Z\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  // The first POST is from the run without --wait. The second run sent the other three requests.
  EXPECT_EQ(sequence(server), (std::vector<std::string>{
                                  "POST /v1/location/machines/m1:inventory", "POST /v1/location/machines/m1:inventory",
                                  "GET /v1/location/machines/m1", "GET /v1/location/machines/m1"}));

  // --wait without --refresh only shows.
  r = vost.run({"machine", "inventory", "m1", "--wait"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Machine:  m1 (available)")) << r.out;
}

TEST_F(MachineLifecycleE2E, CleanPrintsItsReportAlsoWhenItFailed) {
  // The sda entry has no serial and no message, to show how the table prints each gap: "-" for the
  // serial, blank for the message.
  const std::string report =
      R"("clean":{"operation":"op6","method":"discard","result":"failed",)"
      R"("disks":[{"disk":"sda","method":"discard","result":"passed","seconds":12},)"
      R"({"disk":"sdb","serial":"S2","method":"zero","result":"failed","seconds":40,"message":"I/O error"}]})";
  server.on("POST", "/v1/location/machines/m1:clean")
      .json(200, machineJSON("cleaning", R"("id":"op6","kind":"clean","phase":"booting","method":"discard")"));
  server.on("GET", kPath)
      .json(200, machineJSON(
                     "failed",
                     std::string(R"("id":"op6","kind":"clean","phase":"done","error":"sdb failed",)") + kOperationEnded,
                     report));
  auto r = vost.run({"machine", "clean", "m1", "--wait"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(withoutClock(r.out),
            "machine/m1 clean discard (operation op6)\n"
            "HH:MM:SS  failed done: \n"
            "clean discard: failed\n"
            "  DISK  SERIAL  METHOD   RESULT  SECONDS  MESSAGE\n"
            "  sda   -       discard  passed  12       \n"
            "  sdb   S2      zero     failed  40       I/O error\n");
  EXPECT_EQ(r.err, "error: machine m1: failed: sdb failed\n");
  // The second GET fetches the report, and it is sent although the wait ended in a failure. The
  // table is printed and the exit code is still 1.
  EXPECT_EQ(sequence(server),
            (std::vector<std::string>{"POST /v1/location/machines/m1:clean", "GET /v1/location/machines/m1",
                                      "GET /v1/location/machines/m1"}));
  // Without flags the body is an empty object, not an empty body. The "discard" in the output
  // comes from the operation in the reply.
  EXPECT_EQ(server.requests()[0].body, "{}");

  r = vost.run({"machine", "clean", "m1", "--method", "erase"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(server.requests().back().body, R"({"method":"erase"})");

  // A clean that passed stays passed when its report can't be read.
  testing::FakeServer s;
  s.on("POST", "/v1/location/machines/m1:clean")
      .json(200, machineJSON("cleaning", R"("id":"op6","kind":"clean","phase":"booting","method":"discard")"));
  // The first GET ends the wait with success and the second, for the report, gets a 503. That
  // costs only a warning, which quotes the reply's message; the exit code stays 0.
  s.on("GET", kPath)
      .json(200,
            machineJSON("available", std::string(R"("id":"op6","kind":"clean","phase":"done",)") + kOperationEnded))
      .json(503, R"({"message":"the controller is restarting"})");
  pointAt(s);
  r = vost.run({"machine", "clean", "m1", "--wait"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(withoutClock(r.out),
            "machine/m1 clean discard (operation op6)\nHH:MM:SS  available done: \nmachine/m1 available\n");
  EXPECT_EQ(r.err, "warning: could not read the clean report: the controller is restarting\n");
}

TEST_F(MachineLifecycleE2E, CancelSaysWhetherThePowerOffIsPending) {
  // The replies are used up in order, one for each case below, so cases and replies must be added
  // or moved together.
  server.on("POST", "/v1/location/machines/m1:cancel")
      .json(200, machineJSON("failed", R"("id":"op7","kind":"deploy","phase":"cancelled","cancel":{"by":"admin"})"))
      .json(200, machineJSON("failed", R"("id":"op7","kind":"deploy","cancel":{"reason":"r","powerOff":"pending"})"))
      .json(200, machineJSON("failed", R"("id":"op7","kind":"deploy","cancel":{"powerOff":"done"})"))
      .json(200, machineJSON("failed", ""));
  // The power-off line depends on the reply and not on the flag: the second case has "pending" and
  // prints it, while the third also passes --power-off but gets "done" and doesn't.
  struct Case {
    std::vector<std::string> flags;
    std::string body, out;
  } cases[] = {
      {{}, "{}", "machine/m1 deploy operation op7 cancelled: machine failed\n"},
      {{"--power-off", "--reason", "r"},
       R"({"reason":"r","powerOff":true})",
       "machine/m1 deploy operation op7 cancelled: machine failed\nmachine/m1 power off requested\n"},
      {{"--power-off"}, R"({"powerOff":true})", "machine/m1 deploy operation op7 cancelled: machine failed\n"},
      // A reply without its operation: the fields are empty.
      {{}, "{}", "machine/m1  operation  cancelled: machine failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<std::string> args = {"machine", "cancel", "m1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(server.requests().back().body, c.body);
    EXPECT_TRUE(server.requests().back().has("Idempotency-Key"));
  }
  // One request for each case: cancel neither polls nor reads the machine afterwards.
  EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(MachineLifecycleE2E, CtrlCEndsAWaitAtOnce) {
  const std::string running = R"("id":"op1","kind":"deploy","phase":"writing","progress":"10%")";
  server.on("POST", "/v1/location/machines/m1:deploy").json(200, machineJSON("deploying", running));
  server.on("GET", kPath).json(200, machineJSON("deploying", running));
  testing::PtyProcess p({.program = testing::vostBinary(),
                         .args = {"machine", "deploy", "m1", "--image", "R", "--wait"},
                         .env = vost.environment()});
  // This text comes from the first poll, so the command is known to be inside its wait before it
  // is interrupted.
  ASSERT_TRUE(p.expectOut("deploying writing: 10%")) << p.screen();
  ASSERT_TRUE(server.waitForRequests(2));
  // The clock starts only now, so that the time to start the program and reach the wait isn't
  // counted.
  auto start = std::chrono::steady_clock::now();
  p.interrupt();
  // The ten seconds only keep a hung process from blocking the test. The real limit is checked
  // next: one second, stretched by kSlowBuild.
  auto r = p.wait(std::chrono::seconds(10));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1) * testing::kSlowBuild);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("error: stopped waiting: it goes on at the location"), std::string::npos) << r.err;
  // Still the POST and one GET: the interrupt sends no cancel, in line with the message that the
  // deploy goes on at the location.
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(MachineLifecycleE2E, HelpListsTheWholeGroup) {
  auto r = vost.run({"machine", "--help"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> names;
  // Matches a line with exactly two spaces of indent, a lower-case name and a description that
  // starts with a capital. A flag line such as "  -h, --help" fails at its comma. A command whose
  // description starts in lower case would be missed.
  RE2 line(R"((?m)^  ([a-z-]+) +[A-Z])");
  // A view into r.out that moves forward with each match, so r must not be assigned again until
  // the loop has ended.
  re2::StringPiece in(r.out);
  std::string name;
  while (RE2::FindAndConsume(&in, line, &name)) names.push_back(name);
  // Help lists commands by name.
  EXPECT_EQ(names, (std::vector<std::string>{"accept-identity", "cancel", "clean", "deploy", "enroll", "get", "install",
                                             "inventory", "list", "power", "repaired", "set-zone", "settings", "test"}))
      << r.out;
  r = vost.run({"machine", "install", "--help"});
  // The limit holds for each of install's two waits, so with the default a run can wait up to two
  // hours in all.
  EXPECT_NE(r.out.find("how long --wait waits for each of the two (default 1h0m0s)"), std::string::npos) << r.out;
  r = vost.run({"machine", "test", "--help"});
  EXPECT_NE(r.out.find("(default \"quick\")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(default 3h0m0s)"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vost::cli
