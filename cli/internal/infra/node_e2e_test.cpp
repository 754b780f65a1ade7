// The `node` hub and its own subcommands, run as the built binary against a
// recording fake location: join tokens and codes, GRUB passwords and
// data-recovery passphrases (from the location, and offline from a recovery
// copy made by the system's own tools), drain and undrain.
#include <gtest/gtest.h>

#include <regex>

#include "location/locationkey/locationkey_testing.h"
#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// Runs the vost binary with node subcommands and checks what it prints and which requests it
// sends. A test first registers canned replies on the server, then runs a command, and last
// compares the exit code, the two output streams and the request that last() returns. The streams
// are compared apart because a secret goes alone to standard output, where a script can capture
// it, while the text that explains it goes to standard error. Registered replies and the request
// count carry over within a test, so later steps clear a reply or take a fresh count before they
// rely on one.
class NodeTest : public testing::FakeLocationTest {
 protected:
  void SetUp() override {
    FakeLocationTest::SetUp();
    // The commands print expiry times in local time, so a fixed zone keeps the expected messages
    // the same on every machine. In May this zone is five hours behind UTC: 15:00Z prints as
    // 10:00:00 CDT.
    vost.tz = "America/Chicago";
  }
};

constexpr const char* kJoinTokens = "/v1/location/join-tokens";
// The "code":true field is what the command goes by: with --code it shows the token field only if
// the reply sets it.
constexpr const char* kCodeReply = R"({"token":"JC7Q-4MPX-R2WK-9DHT-LBVN3","expiresAt":"2024-05-06T15:00:00Z",)"
                                   R"("uses":1,"code":true})";
// Has no "code" field, so it serves both as the normal answer for a join token and as the answer
// of a location that ignored the request for a code.
constexpr const char* kTokenReply = R"({"token":"jt.abc.def","expiresAt":"2024-05-07T14:00:00Z","uses":1})";

TEST_F(NodeTest, HubListsItsSubcommandsAndReachesThoseOfOtherGroups) {
  auto r = vost.run({"node", "--help"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The pattern wants a line break, exactly two spaces, the word, then a description. So "drain"
  // can't be satisfied by the "undrain" line, nor a word by its mention in some description.
  for (const char* word : {"join-token", "grub-password", "data-recovery", "network", "address", "waiting", "adopt",
                           "drain", "undrain", "role", "set-zone"})
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  " + std::string(word) + " +\\S"))) << word;

  // The node gets a GET reply beside the PATCH one so that a command may read it before changing
  // it; the cases below compare only the final request.
  server.on("GET", "/v1/location/waitingmachines").json(200, R"({"items":[]})");
  server.on("GET", "/v1/location/nodes/n1").json(200, R"({"kind":"Node","metadata":{"name":"n1"},"spec":{}})");
  server.on("PATCH", "/v1/location/nodes/n1").json(200, "{}");
  struct Case {
    std::vector<std::string> args;
    std::string method, target;
  } cases[] = {
      {{"node", "waiting"}, "GET", "/v1/location/waitingmachines"},
      {{"node", "role", "add", "n1", "storage"}, "PATCH", "/v1/location/nodes/n1"},
      {{"node", "set-zone", "n1", "a"}, "PATCH", "/v1/location/nodes/n1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    r = vost.run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(last().method, c.method);
    EXPECT_EQ(last().target, c.target);
  }
}

// ---------------------------------------------------------------- join-token

TEST_F(NodeTest, JoinCodeIsOneNodeForAnHour) {
  // A count or lifetime with --code is refused even at its default value.
  refused({"node", "join-token", "--code", "--uses", "1"},
          "--code is for one node and valid for an hour: leave out --uses and --ttl-hours");
  // 24 is the flag's default, so a check on the value would let this through. The command asks
  // whether the flag was given at all.
  refused({"node", "join-token", "--code", "--ttl-hours", "24"},
          "--code is for one node and valid for an hour: leave out --uses and --ttl-hours");

  server.on("POST", kJoinTokens).json(200, kCodeReply);
  auto r = vost.run({"node", "join-token", "--code"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "JC7Q-4MPX-R2WK-9DHT-LBVN3\n");
  EXPECT_EQ(r.err,
            "Join code for one node, valid until Mon, 06 May 2024 10:00:00 CDT. Type it at the machine's installer\n"
            "(join an existing location, at " +
                server.url() + "): it carries the location CA fingerprint too.\n");
  // With --code the command leaves uses and ttlHours at zero, and zero fields are left out of the
  // body, so the location alone sets the code's scope.
  EXPECT_EQ(last().body, R"({"code":true})");
  // Requests for secrets go through secretReply and not the Keyed() client that drain and undrain
  // use, so they carry no idempotency key.
  EXPECT_FALSE(last().has("Idempotency-Key"));

  // A location of an older release makes a token instead: it is not shown.
  server.on("POST", kJoinTokens).clear().json(200, kTokenReply);
  // The command checks the reply before it writes anything, so standard error holds the error
  // alone, without the "Join code for one node" text.
  r = vost.run({"node", "join-token", "--code"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: this location doesn't issue join codes yet (it runs an older release): use a join token\n");
}

TEST_F(NodeTest, JoinTokenBodiesAndTheirMessages) {
  server.on("POST", kJoinTokens).json(200, kTokenReply);
  // A flag set to 0 drops its field from the body: --uses 0 sends only ttlHours 24, and
  // --ttl-hours 0 only uses 1.
  struct Case {
    std::vector<std::string> flags;
    std::string body;
    int nodes;  // the count the message names: the flag's, not the reply's
  } cases[] = {
      {{}, R"({"uses":1,"ttlHours":24})", 1},
      {{"--uses", "3", "--ttl-hours", "2"}, R"({"uses":3,"ttlHours":2})", 3},
      {{"--uses", "0"}, R"({"ttlHours":24})", 0},
      {{"--ttl-hours", "0"}, R"({"uses":1})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<std::string> args = {"node", "join-token"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(last().body, c.body);
    EXPECT_EQ(last().header("Content-Type"), "application/json");
    EXPECT_EQ(r.out, "jt.abc.def\n");
    EXPECT_EQ(r.err, "Join token for " + std::to_string(c.nodes) +
                         " node(s), valid until Tue, 07 May 2024 09:00:00 CDT. It carries the location CA "
                         "fingerprint.\nStart the new node's agent with:\n  --locald-url " +
                         server.url() +
                         " --join-token <token>\n(At a machine's installer, a join code is shorter to type: vost node "
                         "join-token --code.)\n");
  }
  refused({"node", "join-token", "extra"}, "vost node join-token takes no arguments (got \"extra\")");

  // A refusal is the location's error, and no token.
  server.on("POST", kJoinTokens).clear().json(403, R"({"code":"forbidden","message":"location admins only"})");
  auto r = vost.run({"node", "join-token"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // Only the prefix is compared, since the rest of the wording isn't made by the join-token
  // command.
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
}

// ---------------------------------------------------------------- grub-password, data-recovery

TEST_F(NodeTest, SecretsOfANodeFromTheLocation) {
  server.on("GET", "/v1/location/nodes/n1/grub-password")
      .json(200, R"({"node":"n1","user":"vostrel","password":"s3cret-grub"})");
  // The slash in a node's name must travel as %2F; unescaped, it would split the name into two
  // path segments. The message still shows a/b, which comes from the reply's node field.
  server.on("GET", "/v1/location/nodes/a%2Fb/grub-password")
      .json(200, R"({"node":"a/b","user":"vostrel","password":"other"})");
  server.on("GET", "/v1/location/nodes/n1/data-recovery-key")
      .json(
          200,
          R"({"node":"n1","nodeID":"6f1c","keyID":"lk-0123456789ab","passphrase":"cbdf-ghij-klnr-tuvc-bdef-ghij-klnr-tuvc"})");
  struct Case {
    std::vector<std::string> args;
    std::string target, out, err;
  } cases[] = {
      {{"node", "grub-password", "n1"},
       "/v1/location/nodes/n1/grub-password",
       "s3cret-grub\n",
       "GRUB user vostrel on node n1 (this read is audited):\n"},
      {{"node", "grub-password", "a/b"},
       "/v1/location/nodes/a%2Fb/grub-password",
       "other\n",
       "GRUB user vostrel on node a/b (this read is audited):\n"},
      // --node-id without a file is not used: the location is asked.
      {{"node", "data-recovery", "n1", "--node-id", "ignored"},
       "/v1/location/nodes/n1/data-recovery-key",
       "cbdf-ghij-klnr-tuvc-bdef-ghij-klnr-tuvc\n",
       "Recovery passphrase of node n1's vostrel-data, from location key lk-0123456789ab (this read is audited); "
       "type it at the node's console:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = vost.run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(last().method, "GET");
    EXPECT_EQ(last().target, c.target);
    EXPECT_FALSE(last().has("Idempotency-Key"));
  }
  // A reply far larger than a secret's is not read whole.
  server.on("GET", "/v1/location/nodes/big/grub-password")
      .json(200, R"({"node":"big","user":"vostrel","password":")" + std::string(70 * 1024, 'x') + "\"}");
  // The password alone is 70 KiB, over the 64 KiB limit for secret replies. The command fails
  // before it decodes, so not even the "GRUB user" line appears.
  auto r = vost.run({"node", "grub-password", "big"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: the location's answer is over 64 KiB\n");

  // No name reaches another endpoint.
  auto before = server.requestCount();
  for (const char* cmd : {"grub-password", "data-recovery"}) {
    // As a path segment, ".." would climb out of the nodes collection. The path is built before
    // the configuration is resolved or a request sent, so the request count must not move.
    r = vost.run({"node", cmd, ".."});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: invalid name \"..\"\n");
  }
  EXPECT_EQ(server.requestCount(), before);
}

TEST_F(NodeTest, DataRecoveryOfflineNeedsOnlyTheRecoveryCopy) {
  namespace lk = locationkey::testing;
  lk::Vector v = lk::makeVector(dir);
  // The expected passphrase is worked out by a helper apart from the command's own derivation, so
  // a mistake in that derivation can't hide by appearing on both sides.
  std::string want = lk::opensslPassphrase(dir, v.keyHex, "6f1c0a4b-node") + "\n";
  // No configuration that reads, and no server: neither is needed.
  dir.write("config.yaml", "{ not json", 0600);
  std::string body = v.copy.substr(5);
  // A copy as a person might retype it: blanks around it, a space after 20 characters of the body
  // and a hyphen after 40. The command trims the ends; the separators inside are left to
  // locationkey::Parse, and the passphrase must come out the same.
  std::string spaced = "  VSTK1-" + body.substr(0, 20) + " " + body.substr(20, 20) + "-" + body.substr(40) + "\n";
  dir.write("copy.txt", spaced, 0600);
  auto r = vost.run(
      {"node", "data-recovery", "n7", "--recovery-key-file", dir.path() / "copy.txt", "--node-id", "6f1c0a4b-node"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, want);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.err, m,
                               std::regex("Recovery passphrase of node n7 \\(ID 6f1c0a4b-node\\) from location key "
                                          "(lk-[0-9a-f]{12}): it opens the node's vostrel-data only if its recovery "
                                          "slot derives from this key\n")))
      << r.err;
  // The key ID in the message is computed from the file's key, so it must equal the vector's; the
  // pattern above fixes only its shape.
  EXPECT_EQ(m[1], v.id);
  EXPECT_EQ(server.requestCount(), 0u);

  // What can't be a recovery copy is refused with nothing on standard output.
  std::string typo = v.copy;
  // Swaps one character for one that surely differs: an A becomes B, anything else becomes A.
  typo[20] = typo[20] == 'A' ? 'B' : 'A';
  std::string utf16 = "\xff\xfe";
  // Builds each pair from a character list because a string literal would end at the NUL. The
  // result is little-endian UTF-16 behind its byte order mark.
  for (char ch : v.copy) utf16 += std::string{ch, '\0'};
  dir.write("typo.txt", typo + "\n", 0600);
  dir.write("utf16.txt", utf16, 0600);
  // Trimmed, this would be a valid copy, so only the size check can refuse it: the command reads
  // at most 64 KiB plus one byte, and that extra byte shows the file is too long.
  dir.write("huge.txt", v.copy + std::string(100 * 1024, ' '), 0600);
  const std::string bad = "error: not a location key recovery copy (VSTK1-...), or it has a typo\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole of standard error; "open" for a read error
  } cases[] = {
      {{"--recovery-key-file", dir.path() / "typo.txt", "--node-id", "x"}, bad},
      {{"--recovery-key-file", dir.path() / "utf16.txt", "--node-id", "x"}, bad},
      {{"--recovery-key-file", dir.path() / "copy.txt"}, "error: --node-id is required with --recovery-key-file\n"},
      {{"--recovery-key-file", dir.path() / "copy.txt", "--node-id", ""},
       "error: --node-id is required with --recovery-key-file\n"},
      {{"--recovery-key-file", dir.path() / "missing.txt", "--node-id", "x"}, "open"},
      {{"--recovery-key-file", dir.path() / "huge.txt", "--node-id", "x"},
       "error: read " + (dir.path() / "huge.txt").string() +
           ": over 64 KiB: not a location key recovery copy (VSTK1-...)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"node", "data-recovery", "n7"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[1]);
    r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // What follows the path is the system's own wording for a missing file, so only the start is
    // compared.
    if (c.err == "open")
      EXPECT_TRUE(r.err.starts_with("error: open " + (dir.path() / "missing.txt").string() + ": ")) << r.err;
    else
      EXPECT_EQ(r.err, c.err);
  }
}

// ---------------------------------------------------------------- drain, undrain

TEST_F(NodeTest, DrainPrintsHowItStands) {
  // The status is spliced into the reply as raw JSON, which allows malformed shapes. A count given
  // as "three", or a plain string as the whole status, falls back to "being drained" and still
  // exits 0, because the drain request itself succeeded. An absent staying list leaves out the ";
  // staying:" part.
  struct Case {
    std::string status, out;
  } cases[] = {
      {R"({"drain":{"requestedAt":"2024-05-06T15:00:00Z","instances":3,"moving":1,"staying":["a","b"]}})",
       "node/n1 cordoned and being drained: 3 instances on it, 1 moving; staying: a, b\n"},
      {R"({"drain":{"instances":2,"moving":0}})", "node/n1 cordoned and being drained: 2 instances on it, 0 moving\n"},
      {R"({"ready":true})", "node/n1 being drained\n"},
      // A status that isn't a node's counts as one without a drain.
      {R"({"drain":{"instances":"three"}})", "node/n1 being drained\n"},
      {R"("status")", "node/n1 being drained\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Clears the previous round's reply so that this round's status is the one served.
    server.on("POST", "/v1/location/nodes/n1:drain")
        .clear()
        .json(200, R"({"kind":"Node","metadata":{"name":"n1"},"status":)" + c.status + "}");
    auto r = vost.run({"node", "drain", "n1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(last().body, "");
    // Drain changes the node, so it is sent through the Keyed() client, and with an empty body.
    EXPECT_EQ(last().header("Idempotency-Key"), "K");
  }

  // No older path: a 404 is the answer.
  auto before = server.requestCount();
  server.on("POST", "/v1/location/nodes/a%2Fb:drain")
      .json(404, R"({"code":"not_found","message":"node a/b not found"})");
  auto r = vost.run({"node", "drain", "a/b"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: node a/b not found (context lab).\n");
  // Exactly one request: the command neither retries nor tries another path after the 404.
  EXPECT_EQ(server.requestCount(), before + 1);
  EXPECT_EQ(last().target, "/v1/location/nodes/a%2Fb:drain");
}

TEST_F(NodeTest, UndrainLiftsTheDrainAndTheCordon) {
  server.on("PATCH", "/v1/location/nodes/n1").json(200, R"({"kind":"Node","metadata":{"name":"n1"}})");
  auto r = vost.run({"node", "undrain", "n1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "node/n1 takes workloads again\n");
  // In a merge patch, null removes a key, so drain disappears from the spec while keys the patch
  // doesn't name stay. Sending unschedulable as false in the same patch ends the cordon together
  // with the drain.
  expectKeyedMergePatch(last(), "/v1/location/nodes/n1", R"({"spec":{"drain":null,"unschedulable":false}})");
  for (const char* cmd : {"drain", "undrain"}) {
    auto before = server.requestCount();
    // "." would resolve to the nodes collection itself, so both commands must refuse it before
    // sending anything.
    r = vost.run({"node", cmd, "."});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "error: invalid name \".\"\n");
    EXPECT_EQ(server.requestCount(), before);
  }
  refused({"node", "undrain"}, "vost node undrain needs NAME");
}

}  // namespace
}  // namespace vost::cli
