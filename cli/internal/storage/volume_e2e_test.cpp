// The volume and vm commands run as the built binary against a recording
// fake location: the exact requests it receives and what the user reads.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/v1/kinds.h"
#include "internal/gocompat/time.h"
#include "testing/fake_server.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace vost::cli {
namespace {

// The account acme comes from the configuration written in SetUp; default is the project used when
// no -p is given.
constexpr const char* kVolumes = "/v1/projects/acme/default/volumes";
constexpr const char* kSnapshots = "/v1/projects/acme/default/snapshots";
constexpr const char* kVMs = "/v1/projects/acme/default/virtualmachines";

std::string path(std::string_view base, std::string_view rest) {
  return std::string(base) + std::string(rest);
}

// The JSON of a new object up to its spec.
std::string head(std::string_view kind, std::string_view name) {
  // The text stops right after the spec's key, so a caller adds the spec and one closing brace.
  // The field order is part of what is tested, since bodies are compared as text.
  return R"({"apiVersion":")" + std::string(api::GroupAPIVersion("compute")) + R"(","kind":")" + std::string(kind) +
         R"(","metadata":{"name":")" + std::string(name) + R"("},"spec":)";
}

// Each test gets a fresh server, directory and runner, so request counts start at zero and replies
// do not leak from one test into the next.
class VolumeTest : public ::testing::Test {
 protected:
  testing::FakeServer server;
  testing::TempDir dir;
  // Declared after dir because it is built from it; members are initialized in the order of
  // declaration.
  testing::VostRunner vost{dir};

  void SetUp() override {
    // A fixed key makes the Idempotency-Key header predictable, so that a test can compare it.
    vost.idempotencyKey = "K";
    // Written at run time because the server's address is known only once it is running. The token
    // here is the one expectKeyedJSON looks for in the Authorization header.
    dir.write("config.yaml",
              R"({"current":"lab","contexts":{"lab":{"kind":"location","server":")" + server.url() +
                  R"(","token":"t","account":"acme"}}})",
              0600);
  }

  // Runs a command that must succeed and returns its standard output.
  std::string ok(const std::vector<std::string>& args) {
    auto r = vost.run(args);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. The message reads two words, so args must hold at least two.
    EXPECT_EQ(r.exitCode, 0) << args[0] << " " << args[1] << ": " << r.err;
    return r.out;
  }

  // The last request the server saw.
  testing::RecordedRequest last() {
    auto reqs = server.requests();
    // back() on an empty vector is undefined, so a command that sent nothing gives an empty
    // request, which then fails the comparisons.
    return reqs.empty() ? testing::RecordedRequest{} : reqs.back();
  }

  // A keyed JSON POST or PATCH as the client sends it.
  void expectKeyedJSON(const testing::RecordedRequest& q, std::string_view method, const std::string& target,
                       std::string_view body, std::string_view type = "application/json") {
    EXPECT_EQ(q.method, method);
    EXPECT_EQ(q.target, target);
    // Compared byte for byte, so a field that is added, reordered or sent empty fails the test.
    EXPECT_EQ(q.body, body);
    EXPECT_EQ(q.header("Content-Type"), type);
    // Only the presence of the key is checked here; its value is compared once, in
    // CreateSendsItsSpec.
    EXPECT_TRUE(q.has("Idempotency-Key")) << q.target;
    EXPECT_EQ(q.header("Authorization"), "Bearer t");
  }
};

// ---------------------------------------------------------------- create, resize, delete

TEST_F(VolumeTest, CreateSendsItsSpec) {
  // One reply serves all the rows, so the name in it has to be the one they create.
  server.on("POST", kVolumes).json(201, R"({"kind":"Volume","metadata":{"name":"data","uid":"u1"}})");
  struct Row {
    std::vector<std::string> args;
    std::string spec, out;
  } rows[] = {
      {{"volume", "create", "data", "--size", "200G"}, R"({"sizeGiB":200})", "volume/data created (200 GiB)\n"},
      {{"volume", "create", "data", "--size", "1T", "--policy", "daily"},
       R"({"sizeGiB":1024,"backup":{"policy":"daily"}})",
       "volume/data created (1024 GiB)\n"},
      // The policy's name is the location's to judge.
      {{"volume", "create", "data", "--size", "5g", "--policy", "Not A Name", "--node", "node-1", "--on-node-loss",
        "restore"},
       R"({"sizeGiB":5,"node":"node-1","backup":{"policy":"Not A Name"},"onNodeLoss":"restore"})",
       "volume/data created (5 GiB)\n"},
  };
  // The rows show three things about the body: unset flags leave no field behind, 1T is sent as
  // 1024, and a lower-case g is accepted.
  for (const Row& row : rows) {
    EXPECT_EQ(ok(row.args), row.out);
    expectKeyedJSON(last(), "POST", kVolumes, head("Volume", "data") + row.spec + "}");
  }
  // Ties the header's value to the key set in SetUp, which shows that the client takes it from
  // there.
  EXPECT_EQ(server.requests()[0].header("Idempotency-Key"), "K");
}

// These errors come from the spec's Validate, so the usage has to follow the error line, unlike
// the size errors in the next test.
TEST_F(VolumeTest, CreateRefusesABadSpecAsAUsageError) {
  struct Row {
    std::vector<std::string> extra;
    std::string err;
  } rows[] = {
      {{"--node", "Data_1"}, R"(node "Data_1" is not a valid name)"},
      {{"--node", "data 1"}, R"(node "data 1" is not a valid name)"},
      {{"--on-node-loss", "never"}, R"(onNodeLoss: "never" is not wait or restore)"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"volume", "create", "data", "--size", "200G"};
    // The size is valid in every row, so that parseGiB passes and the added flag is what fails.
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // Only the start is compared, since the list of flags that follows the usage line may change.
    EXPECT_TRUE(r.err.starts_with("error: " + row.err + "\nUsage: vost volume create NAME --size SIZE [flags]\n"))
        << r.err;
  }
  // Counted after all the rows: not one of them may reach the server.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(VolumeTest, SizesAreCheckedBeforeTheConfigurationIsRead) {
  // Without the file, a command that resolved first would fail on the configuration; seeing the
  // size error instead proves the order.
  std::filesystem::remove(dir.file("config.yaml"));
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"volume", "create", "data", "--size", "65T"}, "error: \"65T\": between 1G and 64T\n"},
      {{"volume", "create", "data", "--size", "0G"}, "error: \"0G\": between 1G and 64T\n"},
      {{"volume", "create", "data", "--size", ""},
       "error: \"\": a size is a whole number of GiB or TiB, as 200G or 1T\n"},
      {{"volume", "resize", "data", "--size", "200M"},
       "error: \"200M\": a size is a whole number of GiB or TiB, as 200G or 1T\n"},
      {{"volume", "resize", "data", "--size", "99999999999999999999G"},
       "error: strconv.ParseInt: parsing \"99999999999999999999\": value out of range\n"},
  };
  // The rows cover each way parseGiB fails: above and below the range, no match for the pattern,
  // and digits that do not fit in 64 bits. The last keeps strconv's own text, without the size as
  // typed.
  for (const Row& row : rows) {
    auto r = vost.run(row.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, row.err);
  }
  // A valid size goes on to the configuration, which is missing.
  auto r = vost.run({"volume", "create", "data", "--size", "64T"});
  // 64T is the top of the range and has to pass, so the failure must come from a later step; the
  // next check makes sure that it is not the range error.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.find("between"), std::string::npos) << r.err;
  // A missing --size is the parser's.
  r = vost.run({"volume", "resize", "data"});
  // Here the error is followed by the usage, so only its start is compared.
  EXPECT_TRUE(r.err.starts_with("error: required flag(s) \"size\" not set\n")) << r.err;
}

TEST_F(VolumeTest, ResizeSendsAMergePatch) {
  server.on("PATCH", path(kVolumes, "/data")).json(200, R"({"metadata":{"name":"data"},"spec":{"sizeGiB":1024}})");
  // 1T is converted before it is sent and printed, hence 1024 in both the message and the patch.
  EXPECT_EQ(ok({"volume", "resize", "data", "--size", "1T"}), "volume/data grows to 1024 GiB\n");
  expectKeyedJSON(last(), "PATCH", path(kVolumes, "/data"), R"({"spec":{"sizeGiB":1024}})",
                  "application/merge-patch+json");
}

TEST_F(VolumeTest, DeleteAndARefusedWrite) {
  // A 204 has no body, which checks that the command does not need one to report success.
  server.on("DELETE", path(kVolumes, "/data")).reply(204);
  EXPECT_EQ(ok({"volume", "delete", "data"}), "volume/data deleted\n");
  auto q = last();
  EXPECT_EQ(q.method, "DELETE");
  EXPECT_EQ(q.body, "");
  EXPECT_TRUE(q.has("Idempotency-Key"));

  // A refusal has to give exit code 1, an empty standard output and the location's own message, so
  // that a script cannot take it for a deletion.
  server.on("DELETE", path(kVolumes, "/db")).json(409, R"({"code":"conflict","message":"volume db is attached"})");
  auto r = vost.run({"volume", "delete", "db"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("volume db is attached"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- views

TEST_F(VolumeTest, ListFollowsEveryPageAndMatchesGet) {
  // The handler answers by query: the first request has none and gets a page with a continue
  // token, the next carries the token and gets the last page, which has no token.
  server.on("GET", kVolumes).handle([](const testing::RecordedRequest& q) {
    testing::Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = q.query.empty() ? R"({"items":[{"kind":"Volume","metadata":{"name":"data"},"spec":{"sizeGiB":200},
                      "status":{"phase":"Attached","node":"node-1","allocatedGiB":12.5,"encrypted":true,
                                "attachedTo":{"kind":"Container","name":"web"}}}],"metadata":{"continue":"p2"}})"
                             : R"({"items":[{"kind":"Volume","metadata":{"name":"logs"},"spec":{"sizeGiB":1024}}]})";
    return r;
  });
  // The logs row has no status in its reply and shows what then stands in: Pending as the phase,
  // 0.0G used and dashes. The age is a dash in both rows, as neither has a creation time.
  const std::string want =
      "NAME  SIZE   USED   PHASE     NODE    ATTACHED TO    ENCRYPTED  AGE  MESSAGE\n"
      "data  200G   12.5G  Attached  node-1  container/web  yes        -    \n"
      "logs  1024G  0.0G   Pending   -       -              -          -    \n";
  EXPECT_EQ(ok({"volume", "list"}), want);
  // The general get command has to print the same table, so both ways must use the same printer.
  EXPECT_EQ(ok({"get", "volumes"}), want);
  auto reqs = server.requests();
  // Two commands read two pages each, which makes four requests. ASSERT stops the test here,
  // because the lines below index into the vector.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].target, kVolumes);
  EXPECT_EQ(reqs[1].target, path(kVolumes, "?continue=p2"));
  EXPECT_FALSE(reqs[0].has("Idempotency-Key"));

  // A page that fails leaves nothing printed but the error.
  server.on("GET", "/v1/projects/acme/broken/volumes")
      .json(200, R"({"items":[{"metadata":{"name":"a"}}],"metadata":{"continue":"x"}})")
      .json(500, R"({"message":"down"})");
  // The replies registered above are used in turn: the first page succeeds and its continue token
  // leads to the 500. The row already received must not be printed.
  auto r = vost.run({"volume", "list", "-p", "broken"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");

  // An empty list still prints its header, with the columns only as wide as their titles.
  server.on("GET", "/v1/projects/acme/empty/volumes").json(200, R"({"items":[]})");
  EXPECT_EQ(ok({"volume", "list", "-p", "empty"}),
            "NAME  SIZE  USED  PHASE  NODE  ATTACHED TO  ENCRYPTED  AGE  MESSAGE\n");
}

TEST_F(VolumeTest, SnapshotsListOnlyTheVolumesOwn) {
  // The location sends all the project's snapshots; s2 and s3 are there to show that neither a
  // longer name nor another case matches data.
  server.on("GET", kSnapshots).json(200, R"({"items":[
        {"kind":"Snapshot","metadata":{"name":"s1"},"spec":{"volume":"data"},
         "status":{"phase":"Ready","takenAt":"2026-11-09T02:00:30Z","sizeGiB":2.5}},
        {"kind":"Snapshot","metadata":{"name":"s2"},"spec":{"volume":"data2"},"status":{"phase":"Ready"}},
        {"kind":"Snapshot","metadata":{"name":"s3"},"spec":{"volume":"Data"}},
        {"kind":"Snapshot","metadata":{"name":"s4","deletionRequestedAt":"2026-11-09T03:00:00Z"},
         "spec":{"volume":"data"},"status":{"phase":"Ready","message":"going"}}]})");
  // In s1 the seconds are cut, so 02:00:30 shows as 02:00Z. In s4 the deletion request outranks
  // the phase Ready and shows as Deleting, and the missing time and size show as a dash and 0.0G.
  EXPECT_EQ(ok({"volume", "snapshots", "data"}),
            "NAME  VOLUME  PHASE     TAKEN              SIZE  MESSAGE\n"
            "s1    data    Ready     2026-11-09 02:00Z  2.5G  \n"
            "s4    data    Deleting  -                  0.0G  going\n");
  // The target has no query, so the filtering is done by the command and not asked of the
  // location.
  EXPECT_EQ(last().target, kSnapshots);
}

TEST_F(VolumeTest, GetShowsOneVolume) {
  server.on("GET", path(kVolumes, "/data"))
      .json(200, R"({"kind":"Volume","metadata":{"name":"data"},"spec":{"sizeGiB":200},
                     "status":{"phase":"Available","node":"node-1","allocatedGiB":0.04,"encrypted":true}})");
  // 0.04 GiB rounds to 0.0 at one decimal. The spec gives no backend, policy or choice for node
  // loss, so those lines show what stands in for an unset field.
  EXPECT_EQ(ok({"volume", "get", "data"}),
            "Name:           data\n"
            "Size:           200 GiB (0.0 GiB on disk)\n"
            "Backend:        local\n"
            "Phase:          Available\n"
            "Node:           node-1\n"
            "Attached to:    -\n"
            "Encrypted:      yes, its node's disk is encrypted\n"
            "Backup policy:  - (not backed up)\n"
            "On node loss:   wait\n");
}

TEST_F(VolumeTest, NamesStayInsideTheirPathSegment) {
  // A slash can be escaped, so a/b stays one segment as a%2Fb; unescaped, it would address a
  // different path.
  server.on("GET", path(kVolumes, "/a%2Fb")).json(200, R"({"metadata":{"name":"a/b"},"spec":{"sizeGiB":1}})");
  EXPECT_EQ(vost.run({"volume", "get", "a/b"}).exitCode, 0);
  EXPECT_EQ(last().target, path(kVolumes, "/a%2Fb"));
  // The dot names have no such escape, as they could be resolved as steps in the path, so they are
  // refused wherever a name can be given: as the argument, in --into and in -p.
  for (const auto& args :
       {std::vector<std::string>{"volume", "get", ".."}, std::vector<std::string>{"volume", "delete", "."},
        std::vector<std::string>{"volume", "restore", "..", "--backup", "b"},
        std::vector<std::string>{"volume", "restore", "data", "--backup", "b", "--into", ".."},
        std::vector<std::string>{"vm", "rebuild", ".."}, std::vector<std::string>{"volume", "list", "-p", ".."}}) {
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1) << args[1];
    EXPECT_TRUE(r.err.starts_with("error: invalid name \"")) << r.err;
  }
  // Only the a/b request arrived; the refused names were stopped before sending.
  EXPECT_EQ(server.requestCount(), 1u);
}

// ---------------------------------------------------------------- snapshot

TEST_F(VolumeTest, SnapshotIsNamedOrTakesTheTimeInUTC) {
  // The reply gives another name on purpose: the message must show the name that was sent, not
  // this one.
  server.on("POST", kSnapshots).json(201, R"({"metadata":{"name":"ignored"}})");
  EXPECT_EQ(ok({"volume", "snapshot", "data", "--name", "before-upgrade"}),
            "snapshot/before-upgrade of volume data is being taken (vost volume snapshots data)\n");
  expectKeyedJSON(last(), "POST", kSnapshots, head("Snapshot", "before-upgrade") + R"({"volume":"data"}})");

  // Far from UTC, the name still carries the time in UTC.
  vost.tz = "Asia/Tokyo";
  // The time is read before and after the run, because the second in which the binary makes the
  // name is not known. The layout has a fixed width and runs from year to second, so comparing the
  // strings compares the times.
  std::string before = go::now().UTC().Format("20060102-150405");
  std::string out = ok({"volume", "snapshot", "data"});
  std::string after = go::now().UTC().Format("20060102-150405");
  auto body = last().body;
  const std::string start = head("Snapshot", "data-");
  // Cuts the expected text off right after data-, at the point where the time begins, so that the
  // stamp can be taken from the body by position.
  const std::string prefix = start.substr(0, start.find(R"("},"spec")"));
  ASSERT_TRUE(body.starts_with(prefix)) << body;
  std::string stamp = body.substr(prefix.size(), before.size());
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // With the stamp known, the whole body is compared, which also shows that nothing follows the
  // time in the name.
  EXPECT_EQ(body, head("Snapshot", "data-" + stamp) + R"({"volume":"data"}})");
  EXPECT_EQ(out, "snapshot/data-" + stamp + " of volume data is being taken (vost volume snapshots data)\n");
}

// ---------------------------------------------------------------- restore and relocate

TEST_F(VolumeTest, RestoreRefusesFlagCombinationsBeforeTheConfiguration) {
  // As with the sizes, the missing file proves that the flags are checked before the configuration
  // is read.
  std::filesystem::remove(dir.file("config.yaml"));
  const std::string one = "give one of --backup, --snapshot and --old-copy";
  struct Row {
    std::vector<std::string> flags;
    std::string err;
  } rows[] = {
      {{}, one},
      {{"--backup", "b", "--snapshot", "s"}, one},
      {{"--backup", "b", "--old-copy", "o", "--into", "x"}, one},
      {{"--backup", "b", "--snapshot", "s", "--old-copy", "o"}, one},
      {{"--snapshot", "s", "--into", "x"}, "a volume rolls back to a snapshot of its own, in place: leave out --into"},
      {{"--old-copy", "o"}, "an old copy is restored into a new volume: give --into"},
  };
  // The count of sources is checked first: --backup with --old-copy gets the general message
  // although --into is given. The rules about --into apply only once there is a single source.
  for (const Row& row : rows) {
    std::vector<std::string> args = {"volume", "restore", "data"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.starts_with("error: " + row.err +
                                  "\nUsage: vost volume restore NAME --backup BACKUP [--into NEW] [flags]\n"))
        << r.err;
  }
}

TEST_F(VolumeTest, RestoreSendsOneRequestToTheTarget) {
  // The name x matches no target, so the messages show that the command prints the name it asked
  // for and takes only the node from the reply.
  const std::string reply = R"({"metadata":{"name":"x"},"status":{"node":"node-2","phase":"Restoring"}})";
  for (const char* target : {"/data:restore", "/data2:restore", "/data-old:restore"})
    server.on("POST", path(kVolumes, target)).json(200, reply);
  struct Row {
    std::vector<std::string> flags;
    std::string target, body, out;
  } rows[] = {
      {{"--backup", "B"},
       "/data:restore",
       R"({"backup":"B"})",
       "volume/data is being restored on node node-2 (vost volume get data)\n"},
      {{"--backup", "B", "--into", "data2"},
       "/data2:restore",
       R"({"backup":"B"})",
       "volume/data2 is being restored on node node-2 (vost volume get data2)\n"},
      {{"--old-copy", "ID", "--into", "data-old"},
       "/data-old:restore",
       R"({"oldCopy":{"volume":"data","id":"ID"}})",
       "volume/data-old is being restored on node node-2 (vost volume get data-old)\n"},
      {{"--backup", "B", "--size", "2T", "--node", "n1", "--policy", "p"},
       "/data:restore",
       R"({"backup":"B","sizeGiB":2048,"node":"n1","policy":"p"})",
       "volume/data is being restored on node node-2 (vost volume get data)\n"},
      {{"--snapshot", "s1"},
       "/data:restore",
       R"({"snapshot":"s1"})",
       "volume/data is being restored on node node-2 (vost volume get data)\n"},
  };
  // With --into the request goes to the new volume's path. A backup needs no mention of the old
  // volume, but an old copy is looked up under it, so the body names data as well.
  for (const Row& row : rows) {
    std::vector<std::string> args = {"volume", "restore", "data"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    EXPECT_EQ(ok(args), row.out);
    expectKeyedJSON(last(), "POST", path(kVolumes, row.target), row.body);
  }
  // One request for each row, so the command neither looks anything up beforehand nor polls
  // afterwards.
  EXPECT_EQ(server.requestCount(), std::size(rows));

  // A bad size is found after resolving, before anything is sent.
  auto r = vost.run({"volume", "restore", "data", "--backup", "B", "--size", "0G"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: \"0G\": between 1G and 64T\n");
  // The count has not moved, so the size was refused without a request.
  EXPECT_EQ(server.requestCount(), std::size(rows));
}

TEST_F(VolumeTest, RelocateSaysWhereTheVolumeGoes) {
  // The three replies are used in turn: a relocation with a target, one without, and a status with
  // no relocation at all. The last two must both leave the node out of the message.
  server.on("POST", path(kVolumes, "/data:relocate"))
      .json(200, R"({"status":{"relocation":{"from":"node-1","to":"node-3","state":"Copying"}}})")
      .json(200, R"({"status":{"relocation":{"from":"node-1","state":"Pending"}}})")
      .json(200, R"({"status":{"phase":"Moving"}})");
  EXPECT_EQ(ok({"volume", "relocate", "data", "--node", "node-3"}),
            "volume/data is moving to node node-3 (vost volume get data)\n");
  expectKeyedJSON(last(), "POST", path(kVolumes, "/data:relocate"), R"({"node":"node-3"})");
  EXPECT_EQ(ok({"volume", "relocate", "data"}), "volume/data is moving (vost volume get data)\n");
  // Without --node the body is an empty object, not a node with an empty name, which leaves the
  // choice to the location.
  expectKeyedJSON(last(), "POST", path(kVolumes, "/data:relocate"), "{}");
  EXPECT_EQ(ok({"volume", "relocate", "data"}), "volume/data is moving (vost volume get data)\n");
}

// ---------------------------------------------------------------- vm

TEST_F(VolumeTest, VMActions) {
  // One action answers with a body and the other with none; both must succeed, as the command does
  // not read the reply.
  server.on("POST", path(kVMs, "/db:rebuild")).json(202, "{}");
  server.on("POST", path(kVMs, "/db:restore")).reply(204);
  EXPECT_EQ(ok({"vm", "rebuild", "db"}), "virtualmachine/db rebuilds\n");
  expectKeyedJSON(last(), "POST", path(kVMs, "/db:rebuild"), "{}");
  EXPECT_EQ(ok({"vm", "rebuild", "db", "--image", "debian:12", "--disk-image", "golden"}),
            "virtualmachine/db rebuilds\n");
  // Both image flags are sent together, which shows that the command does not choose between them.
  expectKeyedJSON(last(), "POST", path(kVMs, "/db:rebuild"), R"({"image":"debian:12","diskImage":"golden"})");
  EXPECT_EQ(ok({"vm", "restore", "db", "--backup", "db-root-1"}),
            "virtualmachine/db's root disk is being restored from db-root-1\n");
  expectKeyedJSON(last(), "POST", path(kVMs, "/db:restore"), R"({"backup":"db-root-1"})");
  EXPECT_EQ(ok({"vm", "restore", "db", "--backup", "b", "--node", "node-2"}),
            "virtualmachine/db's root disk is being restored from b\n");
  expectKeyedJSON(last(), "POST", path(kVMs, "/db:restore"), R"({"backup":"b","node":"node-2"})");

  // Counted beforehand because the test has sent requests already; the refusal must leave the
  // number as it is.
  size_t sent = server.requestCount();
  auto r = vost.run({"vm", "restore", "db"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("error: required flag(s) \"backup\" not set\n")) << r.err;
  EXPECT_EQ(server.requestCount(), sent);
}

}  // namespace
}  // namespace vost::cli
