// `location backup repository add`, run as the built binary against a
// recording fake location: the checks before any request, the passphrase
// secret and its file, and the typed word before a wipe.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "testing/fake_location.h"
#include "testing/pty.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;

constexpr const char* kSecrets = "/v1/location/secrets";
constexpr const char* kRepos = "/v1/location/backuprepositories";

// `secretPages` starts afresh in each test, but within a test the recorded requests add up over
// all its runs. That is why tests that loop take a count before each run, and others index
// requests across runs.
class RepositoryE2E : public testing::FakeLocationTest {
 protected:
  void SetUp() override {
    FakeLocationTest::SetUp();
    // The secrets' pages by query; tests change them between runs.
    server.on("GET", kSecrets).handle([this](const RecordedRequest& q) {
      testing::Reply r;
      r.headers = {{"Content-Type", "application/json"}};
      // The first page is asked for without a query, so its key is the empty string. A query that
      // isn't in the map gets an empty body.
      r.body = secretPages[q.query];
      return r;
    });
    // Answers for the default secret name of a repository `r1`; a test that sets another secret
    // registers a route of its own.
    server.on("PUT", "/v1/location/secrets/backup-r1").json(200, R"({"keys":["passphrase"]})");
    server.on("POST", kRepos).json(201, "{}");
  }

  // Method and target in the order received. Comparing the whole list also shows that nothing else
  // was sent.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // Made from `dir`, which belongs to the base class and so is built first. This is a path and no
  // more: the file doesn't exist until a run generates it.
  const std::string passphraseFile = dir.file("r1.passphrase");
  // `backup-r1` is absent, so a run with the default name has to set it. `other` has a passphrase
  // key, which lets the wipe tests name it and skip the passphrase file.
  std::map<std::string, std::string> secretPages = {{"", R"({"items":[{"name":"other","keys":["passphrase"]}]})"}};
};

TEST_F(RepositoryE2E, AMissingPassphraseFileIsGeneratedAndStoredAsTheSecret) {
  auto r = vost.run({"location", "backup", "repository", "add", "r1", "--node", "n1", "--disk-serial", "S1",
                     "--passphrase-file", passphraseFile});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "generated the repository's passphrase into " + passphraseFile +
                       " (mode 600): keep it with the location key's recovery copy\n"
                       "secret/backup-r1 set (passphrase)\n"
                       "backuprepository/r1 created; vost location backup list shows when it is ready\n");
  // The secret is listed, then set, and the repository that refers to it comes last.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /v1/location/secrets", "PUT /v1/location/secrets/backup-r1",
                                                 "POST /v1/location/backuprepositories"}));
  auto reqs = server.requests();
  std::string file = dir.read("r1.passphrase");
  EXPECT_EQ(dir.mode("r1.passphrase"), 0600u);
  // 43 characters for 32 random bytes in unpadded base64, and a newline.
  ASSERT_EQ(file.size(), 44u);
  EXPECT_EQ(file.back(), '\n');
  std::string passphrase = file.substr(0, 43);
  EXPECT_EQ(passphrase.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // The secret gets the 43 characters without the file's newline, just as a later run reads them
  // after trimming.
  EXPECT_EQ(reqs[1].body, R"({"data":{"passphrase":")" + passphrase + R"("}})");
  // Setting a named secret is a PUT, which can be repeated as it is; the POST that creates the
  // repository carries the key.
  EXPECT_FALSE(reqs[1].has("Idempotency-Key"));
  EXPECT_EQ(reqs[2].header("Idempotency-Key"), "K");
  // Compared as text, so the order of the keys counts, and so does the absence of what wasn't
  // given: `path`, `wipe` and `holds` don't appear.
  EXPECT_EQ(
      reqs[2].body,
      R"({"apiVersion":"infra.vostrel.io/v1","kind":"BackupRepository","metadata":{"name":"r1"},)"
      R"("spec":{"type":"node-disk","nodeDisk":{"node":"n1","diskSerial":"S1"},"passphraseSecret":"backup-r1"}})");

  // Run again, the secret still missing: the file is read now, not replaced.
  r = vost.run({"location", "backup", "repository", "add", "r1", "--node", "n1", "--disk-serial", "S1",
                "--passphrase-file", passphraseFile});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each run makes three requests, so index 4 is the second run's PUT. An equal body shows that
  // the same passphrase was sent again.
  EXPECT_EQ(server.requests()[4].body, reqs[1].body);
  EXPECT_EQ(dir.read("r1.passphrase"), file);
}

TEST_F(RepositoryE2E, APassphraseFileIsTrimmedAndMustHoldSixteenCharacters) {
  // 16 bytes with the newline but 15 characters without it: the length must be taken after
  // trimming.
  dir.write("short", std::string(15, 'p') + "\n");
  // 21 bytes that trim to exactly 16 characters, the shortest passphrase accepted.
  dir.write("good", "  " + std::string(16, 'p') + " \n\n");
  auto r = vost.run({"location", "backup", "repository", "add", "r1", "--node", "n1", "--disk-serial", "S1",
                     "--passphrase-file", dir.file("short")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: " + dir.file("short") + ": the passphrase must have at least 16 characters\n");
  // The secrets are listed before the file is read, so the refused run still made that one
  // request.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /v1/location/secrets"}));

  r = vost.run({"location", "backup", "repository", "add", "r1", "--node", "n1", "--disk-serial", "S1",
                "--passphrase-file", dir.file("good")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Index 0 is the first run's list, 1 the second run's list and 2 its PUT.
  EXPECT_EQ(server.requests()[2].body, R"({"data":{"passphrase":")" + std::string(16, 'p') + R"("}})");
}

TEST_F(RepositoryE2E, AnExistingSecretDecidesBeforeAnyFile) {
  struct Case {
    std::string secrets;
    int exit;
    std::string out, err;
  } cases[] = {
      {R"({"items":[{"name":"backup-r1","keys":["passphrase"]}]})", 0,
       "secret/backup-r1 exists; it encrypts the repository\n"
       "backuprepository/r1 created; vost location backup list shows when it is ready\n",
       ""},
      {R"({"items":[{"name":"backup-r1","keys":["token"]}]})", 1, "",
       "error: secret backup-r1 has no key passphrase\n"},
  };
  // Both rows name a passphrase file that doesn't exist, so a run that didn't stop at the secret
  // would generate it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secrets);
    secretPages[""] = c.secrets;
    size_t before = server.requestCount();
    auto r = vost.run({"location", "backup", "repository", "add", "r1", "--node", "n1", "--disk-serial", "S1",
                       "--passphrase-file", passphraseFile});
    EXPECT_EQ(r.exitCode, c.exit);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(dir.exists("r1.passphrase"));
    // Success takes the list and the POST, with no PUT between them; a secret without the key ends
    // the run after the list.
    EXPECT_EQ(server.requestCount() - before, c.exit == 0 ? 2u : 1u);
  }
  // No secret and no file to read or generate.
  secretPages[""] = R"({"items":[]})";
  // Without --passphrase-file there is nothing to read and nowhere to keep a new passphrase, so
  // the run has to stop.
  auto r = vost.run({"location", "backup", "repository", "add", "r1", "--node", "n1", "--disk-serial", "S1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "error: secret backup-r1 doesn't exist: give --passphrase-file (read if it exists, else generated into "
            "it) and keep it with the location key's recovery copy\n");
}

TEST_F(RepositoryE2E, SecretListsArePagedAndNamesAreOnePathSegment) {
  // The first page lacks the wanted secret and carries the token `c2`; the client must ask again
  // with `continue=c2` to find `a/b`. Had it stopped after one page, the secret would have looked
  // missing and the run would have failed for want of a passphrase file.
  secretPages[""] = R"({"items":[{"name":"x","keys":[]}],"metadata":{"continue":"c2"}})";
  secretPages["continue=c2"] = R"({"items":[{"name":"a/b","keys":["passphrase"]}]})";
  auto r = vost.run({"location", "backup", "repository", "add", "r1", "--node", "n1", "--disk-serial", "S1",
                     "--passphrase-secret", "a/b"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Messages show the name as it was typed; it is escaped in the request's path alone.
  EXPECT_EQ(r.out,
            "secret/a/b exists; it encrypts the repository\n"
            "backuprepository/r1 created; vost location backup list shows when it is ready\n");

  // Replaces the whole map, so the second page is gone too and `a/b` is now missing.
  secretPages = {{"", R"({"items":[]})"}};
  // The slash has to arrive as %2F. Left as it is, it would split the name into two path segments
  // and miss this route.
  server.on("PUT", "/v1/location/secrets/a%2Fb").json(200, "{}");
  dir.write("good", std::string(20, 'p'));
  r = vost.run({"location", "backup", "repository", "add", "r1", "--node", "n1", "--disk-serial", "S1",
                "--passphrase-secret", "a/b", "--passphrase-file", dir.file("good")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(targets().back(), "POST /v1/location/backuprepositories");
  // The PUT is the request just before the final POST.
  EXPECT_EQ(targets()[targets().size() - 2], "PUT /v1/location/secrets/a%2Fb");
}

TEST_F(RepositoryE2E, VolumesOnlyNeedNoPassphrase) {
  // The second round also names a passphrase secret. The expected body still has it empty, because
  // a repository without the database drops the name.
  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--passphrase-secret", "s"}}) {
    size_t before = server.requestCount();
    std::vector<std::string> args = {
        "location",          "backup", "repository",        "add",         "r1", "--s3-local", "--holds", "volumes",
        "--volumes-max-gib", "500",    "--passphrase-file", passphraseFile};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "backuprepository/r1 created; vost location backup list shows when it is ready\n");
    auto reqs = server.requests();
    // The POST alone: the secrets aren't even listed.
    ASSERT_EQ(reqs.size() - before, 1u);
    EXPECT_EQ(reqs.back().target, kRepos);
    EXPECT_EQ(reqs.back().body,
              R"({"apiVersion":"infra.vostrel.io/v1","kind":"BackupRepository","metadata":{"name":"r1"},)"
              R"("spec":{"type":"s3","s3":{"local":true,"endpoint":"","bucket":"","region":"","credentialsSecret":""},)"
              R"("passphraseSecret":"","holds":["volumes"],"volumes":{"maxGiB":500}}})");
    // The file was named on the command line, so its absence shows that the passphrase step was
    // skipped and not merely short of a path.
    EXPECT_FALSE(dir.exists("r1.passphrase"));
  }
}

TEST_F(RepositoryE2E, ChecksComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  } cases[] = {
      {{"--s3-local", "--node", "n1"}, "--s3-local is the location's own object storage: no --node or --s3-endpoint"},
      {{"--s3-local", "--s3-endpoint", "s3.example.com"},
       "--s3-local is the location's own object storage: no --node or --s3-endpoint"},
      {{"--s3-bucket", "b"}, "give --node (with --disk-serial or --path), --s3-endpoint or --s3-local"},
      {{"--node", "n1", "--s3-endpoint", "s3.example.com"},
       "give --node (with --disk-serial or --path), --s3-endpoint or --s3-local"},
      {{"--s3-local", "--wipe"}, "--wipe is for a node-disk repository's disk"},
      {{"--node", "n1", "--path", "/var/lib/vostrel/backup/dirs/r1", "--wipe"},
       "nodeDisk.wipe needs diskSerial: only a whole disk is wiped"},
      {{"--node", "n1", "--disk-serial", "S1", "--holds", "database,nope"},
       "holds: \"nope\" is not database or volumes"},
      {{"--node", "n1", "--disk-serial", "S1", "--holds", "database", "--holds", "database"},
       "holds: database is listed twice"},
      {{"--s3-endpoint", "s3.example.com", "--s3-ca-file", "/nonexistent/ca.pem"},
       "open /nonexistent/ca.pem: no such file or directory"},
  };
  // Each row fails at a different check: the flag combinations, the rules in the spec's Validate,
  // or the reading of the CA file. The name `r1` is the same throughout, so the flags alone make
  // the difference.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {"location", "backup", "repository", "add", "r1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    // Standard output stays empty because the flags are checked before the first message.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.err + "\n");
  }
  // A missing NAME is caught by the argument count, before runAdd. The usage text follows the
  // error, so only the start is compared.
  auto r = vost.run({"location", "backup", "repository", "add"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("error: vost location backup repository add needs NAME\nUsage: ")) << r.err;
  // Counted over all the runs above.
  EXPECT_EQ(server.requestCount(), 0u);
}

// ---------------------------------------------------------------- wipe

constexpr const char* kNode = R"({"metadata":{"name":"n1"},"status":{"hardwareHealth":{"disks":[
  {"name":"sda","model":"Boot SSD","serial":"S0","contents":[]},
  {"name":"sdb","model":"Samsung 870","serial":"S1","contents":[
    {"path":"/dev/sdb1","type":"part","fstype":"ext4","label":"old \"data\"","sizeBytes":1610612736,
     "mountPoints":["a","b"]},
    {"path":"/dev/sdb2","type":"part"}]},
  {"name":"sdc","model":"Blank","serial":"S2"}]}}})";

// The node's answer covers the forms a disk can take: sdb1 sets every field, and its 1610612736
// bytes show as 1.5 GiB; sdb2 has just a path and a type; S2 has no contents key at all; S9 isn't
// listed. The label's own quotes come out escaped within the quotes added around it.
TEST_F(RepositoryE2E, WipeShowsTheDiskThenWantsATerminal) {
  server.on("GET", "/v1/location/nodes/n1").json(200, kNode);
  struct Case {
    std::string serial, shown;
  } cases[] = {
      {"S1",
       "n1's disk sdb (Samsung 870, serial S1) holds:\n"
       "  /dev/sdb1 (part, ext4 \"old \\\"data\\\"\", 1.5 GiB, mounted at a b)\n"
       "  /dev/sdb2 (part)\n"},
      {"S2", "n1's disk sdc (Blank, serial S2) holds nothing lsblk shows.\n"},
      {"S9", "n1 doesn't report a disk with serial S9 (yet): what it holds is unknown.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    size_t before = server.requestCount();
    auto r = vost.run({"location", "backup", "repository", "add", "r1", "--node", "n1", "--disk-serial", c.serial,
                       "--wipe", "--passphrase-file", passphraseFile},
                      "wipe\n");
    // The right word is waiting on standard input, but that isn't a terminal, so it doesn't count
    // as an answer.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.shown + "--wipe erases all of it before the disk is formatted for backups.\n");
    EXPECT_EQ(r.err, "error: not a terminal: pass --yes to wipe\n");
    // The node was read and nothing else was asked for or sent.
    EXPECT_EQ(server.requestCount() - before, 1u);
  }
  // All three runs stopped at the question, which comes before the passphrase step that would have
  // made the file.
  EXPECT_FALSE(dir.exists("r1.passphrase"));

  // --yes: no question; the repository asks the agent to wipe.
  auto r = vost.run({"location", "backup", "repository", "add", "r1", "--node", "n1", "--disk-serial", "S1", "--wipe",
                     "--yes", "--passphrase-secret", "other"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto body = nlohmann::json::parse(server.requests().back().body);
  EXPECT_EQ(body["spec"]["nodeDisk"]["wipe"], true);
}

TEST_F(RepositoryE2E, OnlyTheExactWordWipes) {
  // A status without a hardware report: the contents are unknown, yet the question is still asked.
  server.on("GET", "/v1/location/nodes/n1").json(200, R"({"status":{}})");
  struct Case {
    std::string typed;
    int exit;
  } cases[] = {{"  wipe \n", 0}, {"Wipe\n", 1}};
  // Spaces around the word are trimmed, but its case must match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    size_t before = server.requestCount();
    // The question needs a terminal, so the binary runs on a pseudo-terminal here and not through
    // vost.run.
    testing::PtyProcess p({.program = testing::vostBinary(),
                           .args = {"location", "backup", "repository", "add", "r1", "--node", "n1", "--disk-serial",
                                    "S1", "--wipe", "--passphrase-secret", "other"},
                           .env = vost.environment()});
    // Waiting for the prompt makes sure that the word is typed as its answer.
    ASSERT_TRUE(p.expectOut("Type \"wipe\" to wipe it: ")) << p.screen();
    p.write(c.typed);
    auto r = p.wait();
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    EXPECT_TRUE(
        r.out.starts_with("n1 doesn't report a disk with serial S1 (yet): what it holds is unknown.\n"
                          "--wipe erases all of it before the disk is formatted for backups.\n"
                          "Type \"wipe\" to wipe it: "))
        << r.out;
    if (c.exit == 0) {
      // The node, the list of secrets and the POST; `other` already exists, so there is no PUT.
      EXPECT_EQ(server.requestCount() - before, 3u);
    } else {
      EXPECT_NE(r.err.find("error: not confirmed; nothing was changed"), std::string::npos) << r.err;
      // Just the node: a wrong word ends the run before the secrets are listed.
      EXPECT_EQ(server.requestCount() - before, 1u);
    }
  }
}

}  // namespace
}  // namespace vost::cli
