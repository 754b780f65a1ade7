// apply, get, delete, logs, set and label run as the built binary against a
// recording fake location: the exact requests it receives and what the user
// reads.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/internal/core/staged.h"
#include "testing/fake_server.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace vost::cli {
namespace {

using namespace std::string_literals;

// The collection path for account acme and project default, which useContext and the CLI's
// defaults lead to. It is a plain pointer, so a test wraps it in std::string before it appends
// "/web".
constexpr const char* kVMs = "/v1/projects/acme/default/virtualmachines";

// Writes the byte-order mark, then each character as two bytes: "k" becomes FF FE 6B 00 in
// little-endian and FE FF 00 6B in big-endian. Only ASCII input gives valid UTF-16, because the
// other byte of each pair is fixed at zero.
std::string utf16(std::string_view ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    if (bigEndian) out += '\0';
    out += c;
    if (!bigEndian) out += '\0';
  }
  return out;
}

// Reads in binary mode, so the comparisons below are byte for byte. A file that can't be opened
// reads as an empty string, with no failure reported here.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class VerbsTest : public ::testing::Test {
 protected:
  // The order of the members matters: vost is built from dir, so dir has to be declared before it,
  // and it also outlives vost when the fixture is torn down.
  testing::FakeServer server;
  testing::TempDir dir;
  testing::VostRunner vost{dir};

  void SetUp() override {
    // A fixed key makes the Idempotency-Key headers predictable: the first changing request of a
    // run carries "K", a second one in the same run "K-2".
    vost.idempotencyKey = "K";
    useContext("");
  }

  // A location context on the fake server, account acme, with an optional
  // account-name map ({"acme": "tenant-7"} as JSON text).
  void useContext(const std::string& names) {
    // The server's address is known only once the fake server exists, so the configuration is put
    // together for each test. A test that calls this again after SetUp replaces the context
    // written there.
    std::string ctx = R"({"kind":"location","server":")" + server.url() + R"(","token":"t","account":"acme")";
    if (!names.empty())
      ctx += R"(,"names":{"":{"names":)" + names + R"(,"pseudonymous":true,"fetchedAt":"2026-01-01T00:00:00Z"}})";
    ctx += "}";
    // The mode is octal, read and write for the owner alone, as the file carries the context's
    // token.
    dir.write("config.yaml", R"({"current":"lab","contexts":{"lab":)" + ctx + "}}", 0600);
  }

  // Expects exactly one request so far and returns it. EXPECT is used because gtest's ASSERT
  // macros return without a value and so can't stand in a function that returns one; the empty
  // request on the last line keeps a failed expectation from indexing an empty vector.
  testing::RecordedRequest only() {
    auto reqs = server.requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? testing::RecordedRequest{} : reqs[0];
  }
};

// ---------------------------------------------------------------- apply

TEST_F(VerbsTest, ApplyJoinsFilesInOneKeyedYAMLRequest) {
  const std::string a = "kind: VirtualMachine\nmetadata:\n  name: web\n";
  const std::string b = "kind: Network\nmetadata:\n  name: lan\n";
  // a saved as UTF-16 (little-endian), b with a UTF-8 byte-order mark: both arrive as plain UTF-8.
  std::string fa = dir.write("a.yaml", utf16(a, false));
  std::string fb = dir.write("b.yaml", "\xEF\xBB\xBF" + b);
  // The two results spell their field names differently, "kind" and "Kind", "result" and "Result".
  // Both must print alike, so the reply has to be read without regard to the case of its keys.
  server.on("POST", "/v1/apply")
      .json(200, R"({"results":[{"kind":"VirtualMachine","name":"web","result":"created"},)"
                 R"({"Kind":"Network","Name":"lan","Result":"unchanged"}]})");
  // A repeated -f and one -f with a comma-separated list must send the same request, so both forms
  // run against the same expectations.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"apply", "-f", fa, "-f", fb},
                                               std::vector<std::string>{"apply", "-f", fa + "," + fb}}) {
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "virtualmachine/web created\nnetwork/lan unchanged\n");
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& q : reqs) {
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.target, "/v1/apply?account=acme&project=default");
    // Each file is preceded by a separator, the first one too, so files that don't end or begin
    // with "---" still form separate YAML documents in one body. The byte-order marks are gone and
    // the UTF-16 file has become UTF-8.
    EXPECT_EQ(q.body, "\n---\n" + a + "\n---\n" + b);
    EXPECT_EQ(q.header("Content-Type"), "application/yaml");
    EXPECT_EQ(q.header("Authorization"), "Bearer t");
    EXPECT_TRUE(q.has("Idempotency-Key"));
  }
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");
}

TEST_F(VerbsTest, ApplyReadsStandardInputAndItsQueries) {
  server.on("POST", "/v1/apply").json(200, "{}");
  const std::string doc = "kind: AlertRule\nmetadata:\n  name: disk\n";
  // The expected targets fix the query's form: parameters in alphabetical order, a space in a
  // value written as "+", and dryRun present only when asked for. With --location-wide the scope
  // replaces both account and project.
  struct Row {
    std::vector<std::string> args;
    std::string target;
  } rows[] = {
      {{"apply", "-f", "-"}, "/v1/apply?account=acme&project=default"},
      {{"apply", "-f", "-", "--dry-run", "-p", "web shop"}, "/v1/apply?account=acme&dryRun=true&project=web+shop"},
      {{"apply", "-f", "-", "--location-wide"}, "/v1/apply?scope=location"},
      {{"apply", "-f", "-", "--location-wide", "--dry-run"}, "/v1/apply?dryRun=true&scope=location"},
  };
  for (const Row& row : rows) {
    auto r = vost.run(row.args, utf16(doc, true));  // UTF-16, big-endian
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");  // a reply without results, forecasts or plans prints nothing
  }
  // Requests are recorded in the order they arrive and each run sends one, so request i belongs to
  // row i. The size is asserted first, since a missing request would make the indexing below run
  // past the end.
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), std::size(rows));
  for (size_t i = 0; i < reqs.size(); i++) {
    EXPECT_EQ(reqs[i].target, rows[i].target);
    EXPECT_EQ(reqs[i].body, "\n---\n" + doc);
  }
}

TEST_F(VerbsTest, ApplyFailuresBeforeSending) {
  // The s suffix keeps the zero byte, where a plain literal would end at it. After the two-byte
  // mark come k, 0 and x: three bytes, which can't be split into pairs. The first row below passes
  // its length explicitly for the same reason, with one byte after the mark.
  std::string odd = dir.write("odd.yaml", "\xFF\xFEk\0x"s);
  struct Row {
    std::vector<std::string> args;
    std::optional<std::string> in;
    std::string err;
  } rows[] = {
      {{"apply", "-f", "-"}, std::string("\xFE\xFF\x00", 3), "error: -: UTF-16 with an odd number of bytes\n"},
      {{"apply", "-f", odd}, std::nullopt, "error: " + odd + ": UTF-16 with an odd number of bytes\n"},
      {{"apply", "-f", dir.file("none.yaml")},
       std::nullopt,
       "error: " + dir.file("none.yaml") + ": open " + dir.file("none.yaml") + ": no such file or directory\n"},
  };
  for (const Row& row : rows) {
    auto r = vost.run(row.args, row.in);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, row.err);
  }
  // A missing -f is a usage error, so the message is followed by the command's usage line; the
  // file errors above are compared whole and have none.
  auto r = vost.run({"apply"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("error: required flag(s) \"filename\" not set\nUsage: vost apply -f FILE [flags]\n"))
      << r.err;
  // Covers the table and the missing flag together: an input that can't be read or decoded must
  // fail before anything reaches the location.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(VerbsTest, ApplyRewritesAccountNamesForTheLocation) {
  useContext(R"({"acme":"tenant-7"})");
  server.on("POST", "/v1/apply").json(200, "{}");
  // Mixes places where the name must change with ones where it must not. metadata.account changes
  // in block style, in flow style, in quotes and inside a List's items; spec.account and the
  // account "other" stay. The é takes two bytes in UTF-8, so edits placed by character count
  // instead of byte count would land one byte off in the List document.
  const std::string manifest =
      "# the web VM\n"
      "kind: VirtualMachine\n"
      "metadata:\n"
      "  name: web\n"
      "  account: acme   # ours\n"
      "spec: {image: \"é\", account: acme}\n"
      "---\n"
      "kind: List\n"
      "items:\n"
      "- kind: Network\n"
      "  metadata: {name: lan, account: 'acme'}\n"
      "- kind: Network\n"
      "  metadata:\n"
      "    account: other\n";
  // The replaced value is written in double quotes whatever quoting it had. Comments, spacing and
  // the order of lines stay as they were, so the manifest is edited in place and not parsed and
  // written out again.
  const std::string sent =
      "\n---\n"
      "# the web VM\n"
      "kind: VirtualMachine\n"
      "metadata:\n"
      "  name: web\n"
      "  account: \"tenant-7\"   # ours\n"
      "spec: {image: \"é\", account: acme}\n"
      "---\n"
      "kind: List\n"
      "items:\n"
      "- kind: Network\n"
      "  metadata: {name: lan, account: \"tenant-7\"}\n"
      "- kind: Network\n"
      "  metadata:\n"
      "    account: other\n";
  // The only "acme" here is in a comment, and the spacing is irregular, so a rewrite by plain text
  // search or by reformatting would show. It is sent once next to a file that does change and once
  // alone.
  const std::string untouched = "kind: Network\nmetadata:   {account: other}   # acme\n";
  auto r = vost.run({"apply", "-f", dir.write("m.yaml", manifest), "-f", dir.write("u.yaml", untouched)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = vost.run({"apply", "-f", dir.file("u.yaml")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Broken YAML goes as it is: the location reports what is wrong with it.
  r = vost.run({"apply", "-f", dir.write("bad.yaml", "metadata: {account: acme\n")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].body, sent + "\n---\n" + untouched);
  // The location's name for the account, in the query too.
  EXPECT_EQ(reqs[0].target, "/v1/apply?account=tenant-7&project=default");
  EXPECT_EQ(reqs[1].body, "\n---\n" + untouched);
  EXPECT_EQ(reqs[2].body, "\n---\nmetadata: {account: acme\n");
}

TEST_F(VerbsTest, ApplyDryRunShowsTheChanges) {
  // VOST_SOURCE_DIR is joined to the path as adjacent string literals, so the build has to define
  // it as a quoted string. The recorded reply and the expected text belong together: a change in
  // the dry-run output needs the golden file changed too.
  server.on("POST", "/v1/apply").json(200, readFile(VOST_SOURCE_DIR "/testdata/apply_dryrun.json"));
  auto r = vost.run({"apply", "-f", dir.write("m.yaml", "kind: VirtualMachine\n"), "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, readFile(VOST_SOURCE_DIR "/testdata/apply_dryrun.golden"));
  EXPECT_EQ(only().target, "/v1/apply?account=acme&dryRun=true&project=default");
}

TEST_F(VerbsTest, ApplyReportsTheServersRefusal) {
  server.on("POST", "/v1/apply")
      .json(409, R"({"code":"conflict","message":"web changed","details":{"reason":"resource_version"}})");
  auto r = vost.run({"apply", "-f", dir.write("m.yaml", "kind: VirtualMachine\n")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("web changed"), std::string::npos) << r.err;
  // The server's reply contains no such field name, only the reason "resource_version". The hint
  // is therefore added by the command, next to the server's own message and not in place of it.
  EXPECT_NE(r.err.find("metadata.resourceVersion"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- get

TEST_F(VerbsTest, GetOneObjectOrAList) {
  const std::string web =
      R"({"apiVersion":"compute.x/v1","kind":"VirtualMachine","metadata":{"name":"web","account":"acme","project":"default"}})";
  // The object and its collection are separate routes, so a name in the arguments has to lead to
  // the longer path. "vm" and "vms" both resolve to the same kind.
  server.on("GET", std::string(kVMs) + "/web").json(200, web);
  server.on("GET", kVMs).json(200, R"({"items":[)" + web + R"(],"metadata":{"resourceVersion":4}})");
  auto r = vost.run({"get", "vm", "web", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(web));
  r = vost.run({"get", "vms", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto list = nlohmann::json::parse(r.out);
  // The served list has no kind of its own; the command adds it, formed from the object kind plus
  // "List".
  EXPECT_EQ(list["kind"], "VirtualMachineList");
  EXPECT_EQ(list["items"][0]["metadata"]["name"], "web");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, std::string(kVMs) + "/web");
  EXPECT_EQ(reqs[1].target, kVMs);
  // The runner has an idempotency key set for every run, yet a read must not send it: only
  // changing requests carry one.
  EXPECT_FALSE(reqs[0].has("Idempotency-Key"));
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer t");
}

TEST_F(VerbsTest, GetListsEveryPage) {
  // A request without a query gets page one, whose continue token "p 2" asks for another; any
  // other request gets a page without a token, which ends the listing. The space in the token
  // shows that it is encoded when sent back, as "continue=p+2".
  server.on("GET", kVMs).handle([](const testing::RecordedRequest& q) {
    testing::Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = q.query.empty() ? R"({"items":[{"metadata":{"name":"a"}}],"metadata":{"continue":"p 2"}})"
                             : R"({"items":[{"metadata":{"name":"b"}}]})";
    return r;
  });
  auto r = vost.run({"get", "vms", "-o", "yaml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("name: a"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("name: b"), std::string::npos) << r.out;
  EXPECT_EQ(server.requests().back().target, std::string(kVMs) + "?continue=p+2");
  size_t asked = server.requests().size();
  r = vost.run({"get", "vms", "-o", "JSON"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // Format names are case-sensitive, so "JSON" is an unknown format and not another spelling of
  // "json".
  EXPECT_EQ(r.err, "error: unknown output format \"JSON\"\n");
  EXPECT_EQ(server.requests().size(), asked);  // refused before any request

  // Nodes belong to the location, so their path has neither account nor project although the
  // context supplies an account.
  server.on("GET", "/v1/location/nodes").json(200, R"({"items":[]})");
  r = vost.run({"get", "nodes", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // An empty list doesn't print as []. The check accepts items given as null and also items left
  // out, because operator[] on a non-const json object adds a missing key with a null value.
  EXPECT_TRUE(nlohmann::json::parse(r.out)["items"].is_null()) << r.out;
}

// Three pages, the third refused: whatever the form, the output stays empty
// (a script's `> vms.json` is never a truncated file next to the error).
TEST_F(VerbsTest, GetPrintsNothingWhenAPageFails) {
  server.on("GET", kVMs).handle([](const testing::RecordedRequest& q) {
    testing::Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    if (q.query.empty()) {
      r.body = R"({"items":[{"metadata":{"name":"a"}}],"metadata":{"continue":"2"}})";
    } else if (q.query == "continue=2") {
      r.body = R"({"items":[{"metadata":{"name":"b"}}],"metadata":{"continue":"3"}})";
    } else {
      r.status = 500;
      r.body = R"({"code":"internal","message":"store unreachable"})";
    }
    return r;
  });
  // The empty format runs without -o and so covers the table. Each form has to hold back its
  // output until the last page has arrived, since pages one and two succeed here.
  for (std::string format : {"", "json", "yaml"}) {
    std::vector<std::string> args{"get", "vms"};
    if (!format.empty()) args.insert(args.end(), {"-o", format});
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1) << format;
    EXPECT_EQ(r.out, "") << format;
    EXPECT_NE(r.err.find("store unreachable"), std::string::npos) << r.err;
  }
  // Three forms times three pages. The count shows that each run really got as far as the failing
  // page, so its empty output isn't due to an earlier stop.
  EXPECT_EQ(server.requests().size(), 9u);
}

// A list long enough to be staged in a temporary file reaches a pipe, a new
// file and an appended file whole and byte for byte the same.
TEST_F(VerbsTest, GetStagesALongListAndCopiesItWhole) {
  // Each object carries 2000 bytes of padding, so a page of 1500 is about 3 MB and the two
  // together about 6 MB. The assertion on kStageMemory below guards this: if that limit is raised
  // past the output's size, the test needs more data to reach the temporary file.
  constexpr int kPage = 1500;
  std::string pad(2000, 'x');
  auto page = [&](int from, const std::string& next) {
    std::string body = R"({"items":[)";
    for (int i = from; i < from + kPage; i++) {
      if (i > from) body += ',';
      body += R"({"kind":"VirtualMachine","metadata":{"name":"vm-)" + std::to_string(i) +
              R"("},"spec":{"image":"debian","userData":")" + pad + R"("}})";
    }
    // The last page has an empty continue token instead of none at all; both must end the listing,
    // or the command would ask for pages without end.
    return body + R"(],"metadata":{"continue":")" + next + R"("}})";
  };
  std::string first = page(0, "2"), second = page(kPage, "");
  server.on("GET", kVMs).handle([&](const testing::RecordedRequest& q) {
    testing::Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = q.query.empty() ? first : second;
    return r;
  });
  for (std::string format : {"json", "yaml"}) {
    auto piped = vost.run({"get", "vms", "-o", format});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    ASSERT_GT(piped.out.size(), kStageMemory);  // past what stays in memory
    if (format == "json") {
      auto list = nlohmann::json::parse(piped.out);
      // Braces reject a narrowing conversion, but 2 * kPage is a constant that fits, so this
      // compiles and compares two unsigned numbers.
      ASSERT_EQ(list["items"].size(), size_t{2 * kPage});
      EXPECT_EQ(list["items"][2 * kPage - 1]["metadata"]["name"], "vm-2999");
    } else {
      // The first and the last line of the YAML are checked in place of a full parse: a copy cut
      // short at either end would lose one of them.
      EXPECT_TRUE(piped.out.starts_with("apiVersion: ")) << piped.out.substr(0, 100);
      EXPECT_TRUE(piped.out.ends_with("kind: VirtualMachineList\n"));
    }
    for (std::string redirect : {">", ">>"}) {
      // The file is reset for each round, so ">" has old content to replace and ">>" has content
      // to keep in front of the output.
      std::string file = dir.write("out", "before\n");
      testing::RunSpec spec;
      spec.program = "/bin/sh";
      // The word after the script becomes $0, so the binary's path needs no quoting inside the
      // script. The shell opens the redirect and exec then puts the binary in its place, which
      // gives the command a real file as its standard output instead of the runner's pipe.
      spec.args = {"-c", "exec \"$0\" get vms -o " + format + " " + redirect + " " + file, testing::vostBinary()};
      spec.env = vost.environment();
      auto r = testing::runProgram(spec);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both strings, several megabytes
      // each, when they differ.
      EXPECT_TRUE(readFile(file) == (redirect == ">" ? "" : "before\n") + piped.out) << format << redirect;
    }
  }
}

TEST_F(VerbsTest, GetNetworksAddsTheLocationsExternalOnes) {
  // An empty account also leaves the project empty, which is how the location's own networks
  // differ from those of a project in these replies.
  auto net = [](const std::string& name, const std::string& account) {
    return R"({"kind":"Network","metadata":{"name":")" + name + R"(","account":")" + account + R"(","project":")" +
           (account.empty() ? "" : "default") + R"("}})";
  };
  server.on("GET", "/v1/projects/acme/default/networks").json(200, R"({"items":[)" + net("lan", "acme") + "]}");
  // The replies are used up in order, one for each run below: a full list, a refusal, then an
  // empty list. Adding or moving a run shifts which reply it gets.
  server.on("GET", "/v1/location/networks")
      .json(200, R"({"items":[)" + net("lan", "acme") + "," + net("lan", "") + "," + net("ext", "") + "]}")
      .json(403, R"({"code":"forbidden","message":"forbidden"})")
      .json(200, R"({"items":[]})");
  auto names = [](const std::string& out) {
    std::vector<std::string> n;
    auto list = nlohmann::json::parse(out);
    for (auto& i : list["items"]) n.push_back(i["metadata"]["name"]);
    return n;
  };
  auto r = vost.run({"get", "networks", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The location's list also contains acme's "lan", which the project's list already gave, so it
  // is dropped. The "lan" without an account is another object that shares the name and is kept,
  // followed by "ext".
  EXPECT_EQ(names(r.out), (std::vector<std::string>{"lan", "lan", "ext"}));
  // The location's list refused: the project's alone.
  r = vost.run({"get", "networks", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(names(r.out), (std::vector<std::string>{"lan"}));
  // --location-wide lists the location's collection only.
  r = vost.run({"get", "networks", "-o", "json", "--location-wide"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(server.requests().back().target, "/v1/location/networks");
}

TEST_F(VerbsTest, GetSuggestsLocationWideForTheLocationsNetwork) {
  // The suggestion takes two requests: the project's path answers 404, then the same name is
  // looked up in the location's collection. Both routes are needed, since the hint appears only
  // when the second lookup finds something.
  server.on("GET", "/v1/projects/acme/default/networks/lan").json(404, R"({"code":"not_found","message":"not found"})");
  server.on("GET", "/v1/location/networks/lan").json(200, R"({"kind":"Network","metadata":{"name":"lan"}})");
  auto r = vost.run({"get", "network", "lan"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "error: network lan not found in project acme/default; the location has an external network lan: add "
            "--location-wide for it\n");
  r = vost.run({"get", "network", "lan", "--location-wide", "-o", "json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Not a network: the error as the server gave it, no second request.
  size_t before = server.requestCount();
  r = vost.run({"get", "vm", "gone"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.find("--location-wide"), std::string::npos) << r.err;
  EXPECT_EQ(server.requestCount(), before + 1);
}

TEST_F(VerbsTest, LocationWideOnlyForItsKinds) {
  // get, delete and set each have to make this check, and before they send anything. The message
  // uses the kind's plural, "virtualmachines", although the user typed "vm".
  for (const auto& args : {std::vector<std::string>{"get", "vm", "web", "--location-wide"},
                           std::vector<std::string>{"delete", "vm", "a", "--location-wide"},
                           std::vector<std::string>{"set", "vm", "web", "running=true", "--location-wide"}}) {
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "error: --location-wide is for networks and subnets (the location's external ones), alert rules and "
              "notification channels (the location's own), not virtualmachines\n");
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(VerbsTest, TypeErrors) {
  auto r = vost.run({"get"});
  EXPECT_EQ(r.exitCode, 1);
  // Only the beginning is compared, because the list of types follows and changes whenever a kind
  // is added.
  EXPECT_TRUE(r.err.starts_with("error: vost get needs TYPE\nUsage: vost get TYPE [NAME] [flags]\nTypes (short names"))
      << r.err;
  r = vost.run({"get", "vmz"});
  EXPECT_EQ(r.exitCode, 1);
  // The suggestion is the full plural name, although the typed word is closest to the short name
  // "vm".
  EXPECT_EQ(r.err, "error: unknown type \"vmz\"; did you mean virtualmachines? Types: vost get (with no arguments)\n");
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(VerbsTest, CompletesTypesAndNames) {
  server.on("GET", kVMs).json(200, R"({"items":[{"metadata":{"name":"web"}},{"metadata":{"name":"db"}}]})");
  server.on("GET", "/v1/projects/acme/default/containers").json(200, R"({"items":[{"metadata":{"name":"c1"}}]})");
  // The last argument is the word being completed, here empty. get and logs take one name and
  // offer nothing after it; delete takes several and goes on offering names, "web" included though
  // already given. set offers no names here, and an unknown type yields no candidates but still
  // exits with 0, so that the shell shows no error while the user types.
  struct Row {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"__complete", "get", "vm", ""}, "web\ndb\n:4\n"},
      {{"__complete", "get", "vm", "web", ""}, ":4\n"},
      {{"__complete", "delete", "vm", "web", ""}, "web\ndb\n:4\n"},
      {{"__complete", "logs", ""}, "c1\n:4\n"},
      {{"__complete", "logs", "c1", ""}, ":4\n"},
      {{"__complete", "set", "vm", ""}, ":4\n"},
      {{"__complete", "get", "nosuchtype", ""}, ":4\n"},
  };
  for (const Row& row : rows) {
    auto r = vost.run(row.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, row.out) << row.args[1] << " " << row.args[2];
  }
  auto r = vost.run({"__complete", "get", "virtualm"});
  // A partly typed type completes to the full name, with a tab before its short description. Other
  // candidates may stand around it, so the line is searched for and not compared with the whole
  // output.
  EXPECT_NE(r.out.find("virtualmachines\tVM\n"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------- delete

TEST_F(VerbsTest, DeleteStopsAtTheFirstFailure) {
  server.on("DELETE", std::string(kVMs) + "/a").reply(204);
  server.on("DELETE", std::string(kVMs) + "/b").json(500, R"({"code":"internal","message":"disk stuck"})");
  // "c" would be deleted successfully if it were asked for. That makes its absence from the output
  // and from the requests proof that the command stopped at "b".
  server.on("DELETE", std::string(kVMs) + "/c").reply(204);
  auto r = vost.run({"delete", "vm", "a", "b", "c"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "virtualmachine/a deleted\n");
  EXPECT_NE(r.err.find("disk stuck"), std::string::npos) << r.err;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, std::string(kVMs) + "/a");
  EXPECT_EQ(reqs[1].target, std::string(kVMs) + "/b");
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");
  // Each object in one run needs a key of its own. With "K" sent twice, a server that honours
  // idempotency keys could take the second delete for a repeat of the first.
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K-2");
  EXPECT_EQ(reqs[0].body, "");

  server.on("DELETE", "/v1/location/subnets/s1").reply(204);
  r = vost.run({"delete", "subnet", "s1", "--location-wide"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "subnet/s1 (location) deleted\n");
}

// ---------------------------------------------------------------- names in paths

TEST_F(VerbsTest, NamesStayInsideTheirPathSegment) {
  // The targets are matched and recorded still encoded, so an escaped slash can be told from a
  // real one. "/" becomes %2F and "?" becomes %3F, while "=" and dots stay as they are, since they
  // don't end a path segment.
  server.on("GET", std::string(kVMs) + "/a%2Fb").json(200, R"({"kind":"VirtualMachine","metadata":{"name":"a/b"}})");
  server.on("GET", "/v1/projects/a%2F..%2Fb/default/virtualmachines/web").json(200, R"({"kind":"VirtualMachine"})");
  server.on("GET", std::string(kVMs) + "/x%3Fy=1").json(200, R"({"kind":"VirtualMachine"})");
  EXPECT_EQ(vost.run({"get", "vm", "a/b", "-o", "json"}).exitCode, 0);
  EXPECT_EQ(vost.run({"get", "vm", "web", "-a", "a/../b", "-o", "json"}).exitCode, 0);
  EXPECT_EQ(vost.run({"get", "vm", "x?y=1", "-o", "json"}).exitCode, 0);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, std::string(kVMs) + "/a%2Fb");
  EXPECT_EQ(reqs[1].target, "/v1/projects/a%2F..%2Fb/default/virtualmachines/web");
  EXPECT_EQ(reqs[2].target, std::string(kVMs) + "/x%3Fy=1");

  // "." and ".." would name another endpoint: refused before any request.
  for (const auto& args : {std::vector<std::string>{"get", "vm", ".."}, std::vector<std::string>{"delete", "vm", "."},
                           std::vector<std::string>{"set", "vm", "..", "running=true"},
                           std::vector<std::string>{"label", "vm", ".", "a=b"}, std::vector<std::string>{"logs", ".."},
                           std::vector<std::string>{"get", "vms", "-p", ".."},
                           std::vector<std::string>{"get", "network", "..", "--location-wide"}}) {
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    // The check covers every part of a path that the user supplies: the object's name in each
    // verb, the project given with -p, and names in the location's collection. Percent-encoding
    // can't help here, because a dot segment has no character that must be escaped.
    EXPECT_TRUE(r.err.starts_with("error: invalid name \"")) << r.err;
  }
  // Still the three requests from the first half, so none of the refused names was sent.
  EXPECT_EQ(server.requestCount(), 3u);
}

// ---------------------------------------------------------------- logs

TEST_F(VerbsTest, LogsStreamsTheContainersOutput) {
  // The last chunk has no newline and the expected output has none either: the stream is copied as
  // it comes, without being split into lines or completed.
  server.on("GET", "/v1/projects/acme/default/containers/web/logs")
      .chunked(200, {"line 1\n", "line 2\n", "line 3"}, {{"Content-Type", "text/plain"}});
  auto r = vost.run({"logs", "web", "--tail", "0", "-f"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "line 1\nline 2\nline 3");
  r = vost.run({"logs", "web"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // An explicit 0 has to be sent as tail=0. If zero were taken to mean "not given", the request
  // would carry the default of 200, as the next one does.
  EXPECT_EQ(reqs[0].target, "/v1/projects/acme/default/containers/web/logs?follow=true&tail=0");
  EXPECT_EQ(reqs[1].target, "/v1/projects/acme/default/containers/web/logs?tail=200");

  server.on("GET", "/v1/projects/acme/default/containers/gone/logs").json(404, R"({"message":"no such container"})");
  r = vost.run({"logs", "gone"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  // This reply has a message but no error code, so the text is built from the HTTP status, the
  // request and the message, with the account and context added to show where it was sent.
  EXPECT_EQ(r.err,
            "error: HTTP 404 from GET /v1/projects/acme/default/containers/gone/logs: no such container (account acme, "
            "context lab).\n");

  r = vost.run({"logs"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("error: vost logs needs NAME\n")) << r.err;
  // --search, even empty, is the log search's: it takes no name at all.
  r = vost.run({"logs", "--search", ""});
  EXPECT_EQ(r.err.find("needs NAME"), std::string::npos) << r.err;
  reqs = server.requests();
  // The two streams, the missing container and the search make four; "logs" without a name sent
  // nothing. No route is set up for the search, so only the path it asked for is checked and not
  // how it ends.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].path, "/v1/logs/query");
}

// ---------------------------------------------------------------- set and label

TEST_F(VerbsTest, SetAndLabelSendMergePatches) {
  // The set rows fix how a value is read: false and 8080 are JSON, nginx:1.27 isn't and becomes a
  // string, and "8080" in quotes is a JSON string. A null is sent as null, which in a merge patch
  // removes the field. A leading "spec." is dropped, so spec.running and running name the same
  // field.
  struct Row {
    // The order of the words matters. After a.b=2 a later a=1 replaces the whole map, but a.b=2
    // after a=1 fails, since a number can't hold fields. For labels, "env-" removes the key, while
    // "tier=web-" has an equals sign and so sets the value "web-", which the later tier=<b> then
    // replaces. The row with type "vmz" reports the bad word, so words are checked before the
    // type.
    std::vector<std::string> args;
    std::string path;  // "" when nothing is sent
    std::string body;  // the patch, or the error line
    std::string out;
  } rows[] = {
      {{"set", "vm", "web", "running=false"},
       "virtualmachines/web",
       R"({"spec":{"running":false}})",
       "virtualmachine/web configured (resourceVersion 8)\n"},
      {{"set", "container", "web", "env.MODE=prod", "env.PORT=\"8080\""},
       "containers/web",
       R"({"spec":{"env":{"MODE":"prod","PORT":"8080"}}})",
       "container/web configured (resourceVersion 8)\n"},
      {{"set", "container", "web", "env.PORT=8080", "image=nginx:1.27"},
       "containers/web",
       R"({"spec":{"env":{"PORT":8080},"image":"nginx:1.27"}})",
       "container/web configured (resourceVersion 8)\n"},
      {{"set", "network", "app", "description=null"},
       "networks/app",
       R"({"spec":{"description":null}})",
       "network/app configured (resourceVersion 8)\n"},
      {{"set", "vm", "web", "spec.running=true"},
       "virtualmachines/web",
       R"({"spec":{"running":true}})",
       "virtualmachine/web configured (resourceVersion 8)\n"},
      {{"set", "vm", "web", "a.b=2", "a=1"},
       "virtualmachines/web",
       R"({"spec":{"a":1}})",
       "virtualmachine/web configured (resourceVersion 8)\n"},
      {{"set", "vm", "web", "--resource-version", "7", "running=false"},
       "virtualmachines/web",
       R"({"metadata":{"resourceVersion":7},"spec":{"running":false}})",
       "virtualmachine/web configured (resourceVersion 8)\n"},
      {{"label", "vm", "web", "tier=web", "env-"},
       "virtualmachines/web",
       R"({"metadata":{"labels":{"env":null,"tier":"web"}}})",
       "virtualmachine/web labeled (resourceVersion 8)\n"},
      {{"label", "vm", "web", "--resource-version", "42", "tier=web"},
       "virtualmachines/web",
       R"({"metadata":{"labels":{"tier":"web"},"resourceVersion":42}})",
       "virtualmachine/web labeled (resourceVersion 8)\n"},
      {{"label", "vm", "web", "tier=web-", "tier=<b>"},
       "virtualmachines/web",
       R"({"metadata":{"labels":{"tier":"\u003cb\u003e"}}})",
       "virtualmachine/web labeled (resourceVersion 8)\n"},
      {{"set", "vm", "web", "a=1", "a.b=2"}, "", "error: a.b: a is set and also has fields\n", ""},
      {{"set", "vm", "web", "a..b=1"}, "", "error: a..b: empty field name\n", ""},
      {{"set", "vm", "web", "running"}, "", "error: \"running\": want FIELD=VALUE\n", ""},
      {{"set", "vm", "web", "spec.=1"}, "", "error: \"spec.=1\": want FIELD=VALUE\n", ""},
      {{"label", "vm", "web", "=x"}, "", "error: \"=x\": want KEY=VALUE, or KEY- to remove it\n", ""},
      {{"set", "vmz", "web", "x"}, "", "error: \"x\": want FIELD=VALUE\n", ""},
  };
  for (const Row& row : rows) {
    // The reply's kind "X" and name "web" never show up in the expected lines: "network/app" comes
    // from the command line, and only resourceVersion 8 is taken from the reply.
    server.on("PATCH", "/v1/projects/acme/default/" + row.path)
        .json(200, R"({"kind":"X","metadata":{"name":"web","resourceVersion":8}})");
    size_t before = server.requestCount();
    auto r = vost.run(row.args);
    // Each row has at least four arguments, which this label for failure messages relies on; a
    // shorter row would read past the end of the vector.
    std::string what = row.args[0] + " " + row.args[3];
    if (row.path.empty()) {
      EXPECT_EQ(r.exitCode, 1) << what;
      EXPECT_EQ(r.err, row.body) << what;
      EXPECT_EQ(server.requestCount(), before) << what;
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err;
    EXPECT_EQ(r.out, row.out) << what;
    auto q = server.requests().back();
    EXPECT_EQ(q.method, "PATCH");
    EXPECT_EQ(q.target, "/v1/projects/acme/default/" + row.path) << what;
    EXPECT_EQ(q.body, row.body) << what;
    EXPECT_EQ(q.header("Content-Type"), "application/merge-patch+json");
    // Each run is a new process and starts again at "K", so no suffix builds up over the rows.
    EXPECT_EQ(q.header("Idempotency-Key"), "K");
  }
}

TEST_F(VerbsTest, SetSuggestsLocationWideAndReportsConflicts) {
  server.on("PATCH", "/v1/projects/acme/default/subnets/s1").json(404, R"({"code":"not_found","message":"not found"})");
  // After the PATCH is refused with 404, the command looks the subnet up in the location with a
  // GET, which changes nothing. It only suggests the flag and doesn't repeat the change there by
  // itself.
  server.on("GET", "/v1/location/subnets/s1").json(200, "{}");
  auto r = vost.run({"set", "subnet", "s1", "description=x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "error: subnet s1 not found in project acme/default; the location has an external subnet s1: add "
            "--location-wide for it\n");
  server.on("PATCH", "/v1/location/subnets/s1").json(200, R"({"metadata":{"name":"s1"}})");
  r = vost.run({"label", "subnet", "s1", "a=b", "--location-wide"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The reply has no resourceVersion, which prints as 0 and isn't an error. Unlike the line that
  // delete prints, this one has no "(location)" mark.
  EXPECT_EQ(r.out, "subnet/s1 labeled (resourceVersion 0)\n");
}

}  // namespace
}  // namespace vost::cli
