// The pieces of the generic verbs that need no binary: paths, text
// normalisation, account names in manifests, merge patches, and get's
// polling on a fake clock.
#include "cli/internal/core/verbs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <sstream>

#include "api/v1/kinds.h"
#include "cli/internal/core/context_testing.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/root.h"
#include "cli/internal/core/wait_testing.h"
#include "internal/httpx/http.h"
#include "internal/yamlx/yamlx.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"

namespace vost::cli {
namespace {

using namespace std::string_literals;

api::KindInfo kind(std::string_view name) {
  return api::LookupKind(name).info;
}

TEST(ResourcePathTest, Scopes) {
  struct Row {
    std::string kind, account, project, name, want;
  } rows[] = {
      {"vm", "acme", "default", "", "/v1/projects/acme/default/virtualmachines"},
      {"vm", "acme", "default", "web", "/v1/projects/acme/default/virtualmachines/web"},
      {"ServiceIdentity", "acme", "default", "ci", "/v1/projects/acme/default/serviceidentities/ci"},
      {"nodes", "acme", "default", "n1", "/v1/location/nodes/n1"},
      {"projects", "acme", "default", "", "/v1/accounts/acme/projects"},
      {"projects", "a b/c", "default", "x%y", "/v1/accounts/a%20b%2Fc/projects/x%25y"},
      {"vm", "acme", "p?q", "w#1", "/v1/projects/acme/p%3Fq/virtualmachines/w%231"},
  };
  for (const Row& r : rows) EXPECT_EQ(resourcePath(kind(r.kind), r.account, r.project, r.name), r.want) << r.want;
  for (const char* bad : {".", ".."}) {
    EXPECT_THROW(resourcePath(kind("vm"), "acme", "default", bad), go::Error);
    EXPECT_THROW(resourcePath(kind("vm"), bad, "default", "web"), go::Error);
    EXPECT_THROW(resourcePath(kind("vm"), "acme", bad, ""), go::Error);
  }
  // Names that only contain dots are fine.
  EXPECT_EQ(resourcePath(kind("vm"), "acme", "default", "..."), "/v1/projects/acme/default/virtualmachines/...");
  EXPECT_EQ(objectPath(kind("AlertRule"), true, "acme", "default", "r1"), "/v1/location/alertrules/r1");
  EXPECT_EQ(objectPath(kind("notificationchannels"), true, "acme", "default", ""), "/v1/location/notificationchannels");
}

TEST(PlainTextTest, MarksAndEncodings) {
  struct Row {
    std::string in, want;
  } rows[] = {
      {"", ""},
      {"plain \xff bytes", "plain \xff bytes"},           // no check that it is UTF-8
      {"\xEF\xBB\xBFkind: x", "kind: x"},                 // UTF-8 mark dropped
      {"\xEF\xBB", "\xEF\xBB"},                           // too short to be a mark
      {"\xFF\xFE", ""},                                   // only the mark
      {"\xFF\xFEk\0\xE9\0"s, "k\xC3\xA9"},                // UTF-16LE, é
      {"\xFE\xFF\0k\x20\xAC"s, "k\xE2\x82\xAC"},          // UTF-16BE, €
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},  // a surrogate pair: one character
      {"\xFF\xFE\x3D\xD8k\0"s, "\xEF\xBF\xBDk"},          // a lone high surrogate
      {"\xFF\xFE\x00\xDE"s, "\xEF\xBF\xBD"},              // a lone low surrogate
      {"\xFF\xFE\x3D\xD8"s, "\xEF\xBF\xBD"},              // a high surrogate at the end
  };
  for (const Row& r : rows) EXPECT_EQ(plainText(r.in), r.want);
  try {
    plainText("\xFE\xFF\0"s);
    ADD_FAILURE();
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), "UTF-16 with an odd number of bytes");
  }
}

TEST(ReadTextTest, FilesAndFailures) {
  testing::TempDir dir;
  const FileBound bound{4, "a note"};
  EXPECT_EQ(readText(dir.write("a", "\xEF\xBB\xBFx"), bound), "x");
  try {
    readText(dir.mkdir("d"), bound);
    ADD_FAILURE();
  } catch (const go::Error& e) {
    EXPECT_EQ(e.message(), "read " + dir.file("d") + ": is a directory");
  }
  // The bound is the file's bytes, before a mark is dropped; one byte more
  // fails, and so does a device that never ends.
  EXPECT_EQ(readFile(dir.write("four", "abcd"), bound), "abcd");
  struct Case {
    std::string path, want;
  } cases[] = {
      {dir.write("five", "abcde"), dir.file("five") + ": more than 4 bytes; a note is at most 4 bytes"},
      {"/dev/zero", "/dev/zero: more than 4 bytes; a note is at most 4 bytes"},
  };
  for (const Case& c : cases) {
    try {
      readText(c.path, bound);
      ADD_FAILURE() << c.path;
    } catch (const FileTooLarge& e) {
      EXPECT_EQ(e.message(), c.want);
    }
  }
  for (auto [bytes, text] : std::vector<std::pair<size_t, std::string>>{
           {64 << 10, "64 KiB"}, {size_t{16} << 20, "16 MiB"}, {1536, "1536 bytes"}})
    EXPECT_EQ(FileTooLarge("f", {bytes, "x"}).message(), "f: more than " + text + "; x is at most " + text);
}

TEST(TranslateDocumentsTest, AccountsRewrittenInPlace) {
  pseudonym::NameMap m;
  m.Names = {{"acme", "tenant-7"}, {"same", "same"}, {"odd", "a: b\n\"x\""}};
  struct Row {
    std::string in, want;
  } rows[] = {
      {"metadata:\n  account: acme\n", "metadata:\n  account: \"tenant-7\"\n"},
      {"metadata: {account: \"acme\"} # c\n", "metadata: {account: \"tenant-7\"} # c\n"},
      // Offsets count bytes after characters of several bytes.
      {"a: \"ééé\"\nmetadata: {account: acme}\n", "a: \"ééé\"\nmetadata: {account: \"tenant-7\"}\n"},
      // A list document, and the lists inside its items.
      {"items:\n- metadata: {account: acme}\n- items: [{metadata: {account: acme}}]\n- [metadata]\n",
       "items:\n- metadata: {account: \"tenant-7\"}\n- items: [{metadata: {account: \"tenant-7\"}}]\n- [metadata]\n"},
      // Only the first key of a name counts, only the places named.
      {"metadata: {account: x}\nmetadata: {account: acme}\n", "metadata: {account: x}\nmetadata: {account: acme}\n"},
      {"spec: {metadata: {account: acme}}\n", "spec: {metadata: {account: acme}}\n"},
      {"metadata: {labels: {account: acme}}\n", "metadata: {labels: {account: acme}}\n"},
      {"? [metadata]\n: {account: acme}\nmetadata: {account: acme}\n",
       "? [metadata]\n: {account: acme}\nmetadata: {account: \"tenant-7\"}\n"},
      {"metadata: {account: &a acme}\nx: *a\n", "metadata: {account: &a \"tenant-7\"}\nx: *a\n"},
      {"metadata:\n  account: !!str   # c\n    'acme'\n", "metadata:\n  account: !!str   # c\n    \"tenant-7\"\n"},
      {"metadata: {account: !<tag:yaml.org,2002:str> &x acme}\n",
       "metadata: {account: !<tag:yaml.org,2002:str> &x \"tenant-7\"}\n"},
      {"metadata: {account: [acme]}\n", "metadata: {account: [acme]}\n"},
      {"- metadata: {account: acme}\n", "- metadata: {account: acme}\n"},
      // A name mapped to itself is no change; a name that needs quoting gets it.
      {"metadata: {account: same}\n", "metadata: {account: same}\n"},
      {"metadata: {account: odd}\n", "metadata: {account: \"a: b\\n\\\"x\\\"\"}\n"},
      // Several documents.
      {"\n---\nmetadata:\n  account: acme\n---\nkind: X\n---\nmetadata:\n  account: acme # two\n",
       "\n---\nmetadata:\n  account: \"tenant-7\"\n---\nkind: X\n---\nmetadata:\n  account: \"tenant-7\" # two\n"},
      // A stream that doesn't read as YAML goes as it is.
      {"metadata: {account: acme}\n\tbad: [\n", "metadata: {account: acme}\n\tbad: [\n"},
      {"metadata:\n  account: acme\n  x: \xff\n", "metadata:\n  account: acme\n  x: \xff\n"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(translateDocuments(r.in, m), r.want) << r.in;
    // What reads as YAML still does after the rewrite.
    bool reads = true;
    try {
      yamlx::readDocuments(r.in);
    } catch (const go::Error&) {
      reads = false;
    }
    if (reads) {
      EXPECT_NO_THROW(yamlx::readDocuments(r.want)) << r.want;
    }
  }
  EXPECT_EQ(translateDocuments("metadata: {account: acme}\n", std::nullopt), "metadata: {account: acme}\n");
  EXPECT_EQ(translateDocuments("metadata: {account: acme}\n", pseudonym::NameMap{}), "metadata: {account: acme}\n");
}

// A long stream is read in pieces on several threads: the result is the same
// as one reading, and a piece that doesn't read leaves the whole stream as is.
TEST(TranslateDocumentsTest, LongStreams) {
  pseudonym::NameMap m;
  m.Names = {{"acme", "tenant-7"}};
  std::string in, want;
  for (int i = 0; i < 4000; i++) {
    std::string head = "---\n# é " + std::to_string(i) + "\nkind: VirtualMachine\nmetadata:\n  name: vm-" +
                       std::to_string(i) + "\n  account: ";
    std::string tail = "\nspec:\n  userData: |\n    " + std::string(300, 'x') + "\n";
    in += head + "acme" + tail;
    want += head + "\"tenant-7\"" + tail;
  }
  ASSERT_GT(in.size(), 1u << 20);
  EXPECT_EQ(translateDocuments(in, m), want);
  std::string broken = in;
  broken.insert(broken.size() / 2, "\n---\nmetadata: [\n");
  EXPECT_EQ(translateDocuments(broken, m), broken);
  // A "---" line inside a quoted scalar is no document start: the whole
  // stream doesn't read, and goes as it is.
  std::string quoted = in + "---\nmetadata: {account: acme}\nx: \"a\n---\nb\"\n";
  EXPECT_EQ(translateDocuments(quoted, m), quoted);
  // Directives reach across documents: such a stream is read whole.
  std::string directive = "%YAML 1.1\n" + in;
  EXPECT_EQ(translateDocuments(directive, m), "%YAML 1.1\n" + want);
}

TEST(PatchTest, ValuesAndPaths) {
  struct Row {
    std::string text, json;
  } values[] = {
      {"false", "false"},
      {"8080", "8080"},
      {"\"8080\"", "\"8080\""},
      {"null", "null"},
      {"nginx:1.27", "\"nginx:1.27\""},
      {" 2.50 ", "2.5"},
      {"1e21", "1e+21"},
      {"-0.5e-3", "-0.0005"},
      {"1e999", "\"1e999\""},
      {"[1,\"a\",{\"b\":true}]", "[1,\"a\",{\"b\":true}]"},
      {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
      {"{", "\"{\""},
      {"", "\"\""},
      {"01", "\"01\""},
      {"<b>", "\"\\u003cb\\u003e\""},
  };
  for (const Row& r : values) EXPECT_EQ(encodePatch(patchValue(r.text)), r.json) << r.text;

  EXPECT_EQ(encodePatch(setPatch({"a={\"x\":1}", "a.b=2", "c.d.e=f"})),
            R"({"spec":{"a":{"b":2,"x":1},"c":{"d":{"e":"f"}}}})");
  EXPECT_EQ(encodePatch(setPatch({"a=1", "a=2", "x==y"})), R"({"spec":{"a":2,"x":"=y"}})");
  EXPECT_EQ(encodePatch(labelPatch({"a=1", "a-", "b=c=d", "e=", "f=g-"})),
            R"({"metadata":{"labels":{"a":null,"b":"c=d","e":"","f":"g-"}}})");
  struct Bad {
    std::vector<std::string> words;
    std::string err;
  } bad[] = {
      {{"a.=1"}, "a.: empty field name"},
      {{".a=1"}, ".a: empty field name"},
      {{"=1"}, "\"=1\": want FIELD=VALUE"},
      {{"a.b=1", "a.b.c.d=2"}, "a.b.c.d: a.b is set and also has fields"},
  };
  for (const Bad& b : bad) {
    try {
      setPatch(b.words);
      ADD_FAILURE() << b.err;
    } catch (const go::Error& e) {
      EXPECT_EQ(e.message(), b.err);
    }
  }
}

const go::Time kStart = go::Time::unix(1'800'000'000);

// Runs of Run in this process against one location: the current context
// (account acme) is the fake server, for as long as this lives.
struct InProcessLocation {
  testing::FakeServer server;
  testing::TempDir dir;
  testsupport::ScopedEnv config{"VOST_CONFIG",
                                dir.write("config.json", R"({"current":"lab","contexts":{"lab":)"
                                                         R"({"kind":"location","server":")" +
                                                             server.url() + R"(","token":"t","account":"acme"}}})")};
  testsupport::ScopedEnv home{"HOME", dir.path().string()};
};

// get --watch on a location that serves no watch streams lists again every
// 2 seconds (on a fake clock), and a failed list ends it.
TEST(GetPollingTest, ListsAgainWhereNoWatchIsServed) {
  InProcessLocation loc;
  testing::FakeServer& server = loc.server;
  std::atomic<int> lists{0};
  auto handler = [&lists](const testing::RecordedRequest& q) {
    testing::Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    if (q.query.find("watch=true") != std::string::npos) {
      r.body = "{}";  // a plain reply: the location serves no watches
    } else if (++lists <= 3) {
      r.body = R"({"items":[{"kind":"VirtualMachine","metadata":{"name":"web"}}],"metadata":{"resourceVersion":3}})";
    } else {
      r.status = 500;
      r.body = R"({"code":"internal","message":"gone away"})";
    }
    return r;
  };
  server.on("GET", "/v1/projects/acme/default/virtualmachines").handle(handler);
  testsupport::FakeWaitClock clock(kStart);
  std::ostringstream out, err;
  int code = cli::Run({"get", "vms", "-w", "-o", "json"}, out, err);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(clock.pauses(), (std::vector<go::Duration>{2 * go::kSecond, 2 * go::kSecond}));
  EXPECT_NE(err.str().find("gone away"), std::string::npos) << err.str();
  std::vector<std::string> targets;
  for (const auto& q : server.requests()) targets.push_back(q.target);
  const std::string path = "/v1/projects/acme/default/virtualmachines";
  EXPECT_EQ(targets, (std::vector<std::string>{path, path + "?watch=true&resourceVersion=3", path, path, path}));
  // Shown three times: once by the watch, then once per listing, each after
  // a cleared screen (one line break where the output is no terminal).
  std::string list = out.str().substr(0, out.str().find("\n}\n") + 3);
  EXPECT_EQ(out.str(), list + "\n" + list + "\n" + list);

  // One object: the watch asks for it by name.
  lists = 0;
  server.on("GET", path + "/web").json(500, R"({"code":"internal","message":"gone"})");
  out.str("");
  code = cli::Run({"get", "vm", "web", "-w", "-o", "json"}, out, err);
  EXPECT_EQ(code, 1);
  auto reqs = server.requests();
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_EQ(reqs[5].target, path + "?fieldSelector=metadata.name%3Dweb");
  EXPECT_EQ(reqs[6].target, path + "?fieldSelector=metadata.name%3Dweb&watch=true&resourceVersion=3");
  EXPECT_EQ(reqs[7].target, path + "/web");
}

// A listing whose reply stops coming ends the watch once the poll limit
// (here made short) passed, not after the location's own stall time.
TEST(GetPollingTest, ARefreshThatStallsEndsWithinThePollLimit) {
  InProcessLocation loc;
  std::atomic<int> lists{0};
  loc.server.on("GET", "/v1/projects/acme/default/virtualmachines").handle([&lists](const testing::RecordedRequest& q) {
    testing::Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    if (q.query.find("watch=true") != std::string::npos) {
      r.body = "{}";  // no watch stream
    } else if (++lists <= 2) {
      r.body = R"({"items":[{"kind":"VirtualMachine","metadata":{"name":"web"}}],"metadata":{"resourceVersion":3}})";
    } else {
      r.chunks = {R"({"items":[)"};
      r.chunked = true;
      r.holdOpen = true;
    }
    return r;
  });
  testsupport::FakeWaitClock clock(kStart);
  testsupport::ShortPollRequests limit(std::chrono::milliseconds(200));
  std::ostringstream out, err;
  auto began = std::chrono::steady_clock::now();
  int code = cli::Run({"get", "vms", "-w", "-o", "json"}, out, err);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err.str(), "error: context deadline exceeded\n");
  // The watch's list, then the first refresh after a cleared screen.
  std::string list = out.str().substr(0, out.str().find("\n}\n") + 3);
  EXPECT_EQ(out.str(), list + "\n" + list);
  EXPECT_EQ(lists, 3);
}

// A location that stops sending in the middle of a reply: the command ends
// with the stall's sentence once the stall time (here made short) passed.
TEST(StallTest, AReplyThatStopsComingEndsTheCommand) {
  InProcessLocation loc;
  testing::FakeServer& server = loc.server;
  server.on("GET", "/v1/projects/acme/default/virtualmachines/web")
      .then(testing::Reply{.status = 200,
                           .headers = {{"Content-Type", "application/json"}},
                           .chunks = {R"({"kind":"VirtualMachine",)"},
                           .chunked = true,
                           .holdOpen = true});
  go::Duration saved = httpx::stallLimit();
  httpx::stallLimit() = 200 * go::kMillisecond;
  std::ostringstream out, err;
  auto start = std::chrono::steady_clock::now();
  int code = cli::Run({"get", "vm", "web"}, out, err);
  auto took = std::chrono::steady_clock::now() - start;
  httpx::stallLimit() = saved;
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "error: the server sent nothing for 200ms\n");
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vost::cli
