/*
 * Runs watchObjects against a scripted fake server and checks both what it prints, as a table,
 * JSON or YAML, and which requests it makes. script() queues the replies for one path, watch()
 * plays the script to its end and returns the output with the request targets, and the tests
 * compare these with text built by small JSON and table helpers. The replies are used up in the
 * order they were queued, so adding or moving one shifts what the tests that call watch() must
 * expect.
 */
#include "cli/internal/core/watch.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/fake_server.h"

namespace vost::cli {
namespace {

constexpr const char* kPath = "/v1/projects/acme/web/buckets";

// extra is pasted into metadata after project, so it has to start with a comma:
// `,"labels":{"x":"1"}` gives a changed object under the same name. Nothing is escaped here.
std::string object(std::string_view name, std::string_view extra = "") {
  return R"({"apiVersion":"storage.vostrel.io/v1","kind":"Bucket","metadata":{"name":")" + std::string(name) +
         R"(","account":"acme","project":"web")" + std::string(extra) + "}}";
}
std::string event(std::string_view type, const std::string& obj) {
  return R"({"type":")" + std::string(type) + R"(","object":)" + obj + "}";
}
// rv goes out as a JSON number and is where the stream after this list starts: a list at 5 is
// followed by a request with resourceVersion=5.
std::string list(std::vector<std::string> objects, int rv) {
  std::string items;
  for (const auto& o : objects) items += (items.empty() ? "" : ",") + o;
  return R"({"apiVersion":"storage.vostrel.io/v1","kind":"BucketList","metadata":{"resourceVersion":)" +
         std::to_string(rv) + R"(},"items":[)" + items + "]}";
}

// A list, a stream of every kind of event that ends, a stream that ends
// empty (resumed from where the first ended), 410 (listed again), and a
// reply without an event stream, which ends the watch.
void script(testing::FakeServer& s) {
  // The event ids run on from the list's 5 up to 10. The bookmark names an object that is in no
  // list, so a row zz in the output would show that it was taken for a change.
  s.on("GET", kPath)
      .json(200, list({object("a"), object("b")}, 5))
      .sse({testing::sseEvent(6, event("ADDED", object("c"))),
            testing::sseEvent(7, event("MODIFIED", object("a", R"(,"labels":{"x":"1"})"))),
            testing::sseEvent(8, event("DELETED", object("b"))), testing::sseEvent(9, event("BOOKMARK", object("zz"))),
            testing::sseEvent(10, event("DELETED", object("nothere")))})
      .sse({})
      .json(410, R"({"code":"expired","message":"too old"})")
      .json(200, list({object("d")}, 20))
      .json(200, "{}");
}

struct Watched {
  std::string out;
  std::vector<std::string> targets;
};

Watched watch(std::string_view format, const ListFilter& filter = {}) {
  testing::FakeServer server;
  script(server);
  sdk::Client client = sdk::New({.Server = server.url()});
  std::ostringstream out;
  try {
    watchObjects(out, client, kPath, std::string(format), false, filter, api::LookupKind("buckets").info);
  } catch (const go::Error& e) {
    // The script's last reply makes ErrNoWatches the normal end. Another go::Error fails the test,
    // but the output and targets gathered so far are still returned.
    EXPECT_TRUE(go::is(e, sdk::ErrNoWatches)) << e.what();
  }
  Watched w{out.str(), {}};
  for (const auto& r : server.requests()) w.targets.push_back(r.target);
  return w;
}

// The padding fits one-letter names: "a" and five spaces are as wide as "NAME" and its gap of two.
// No names gives the header alone.
std::string table(std::vector<std::string> names) {
  std::string t = "\nNAME  ACCOUNT  AGE\n";
  for (const auto& n : names) t += n + "     acme     -\n";
  return t;
}

TEST(WatchTest, TableRedrawnOnEveryChange) {
  Watched w = watch("");
  // MODIFIED a changes a label, which has no column, yet a new drawing is expected.
  EXPECT_EQ(w.out, table({"a", "b"})          // listed
                       + table({"a", "b", "c"})  // ADDED c
                       + table({"a", "b", "c"})  // MODIFIED a
                       + table({"a", "c"})       // DELETED b; BOOKMARK draws nothing
                       + table({"a", "c"})       // DELETED of an unknown object
                       + table({"d"}));          // 410: listed again
  std::string watch = std::string(kPath) + "?watch=true";
  // The watch resumes from 5, the list's version, then from 10, the last event's id. The empty
  // stream moves nothing on, so 10 is asked for again; that request gets the 410, after which the
  // bare path lists anew and yields 20.
  EXPECT_EQ(w.targets, (std::vector<std::string>{kPath, watch + "&resourceVersion=5", watch + "&resourceVersion=10",
                                                 watch + "&resourceVersion=10", kPath,
                                                 watch + "&resourceVersion=20"}));
}

TEST(WatchTest, JSONLinesAndNoClearing) {
  Watched w = watch("json");
  std::string want = R"({
  "apiVersion": "storage.vostrel.io/v1",
  "kind": "BucketList",
  "items": [
    {
      "apiVersion": "storage.vostrel.io/v1",
      "kind": "Bucket",
      "metadata": {
        "name": "a",
        "account": "acme",
        "project": "web"
      }
    },
    {
      "apiVersion": "storage.vostrel.io/v1",
      "kind": "Bucket",
      "metadata": {
        "name": "b",
        "account": "acme",
        "project": "web"
      }
    }
  ]
}
)";
  // Events are single compact lines, unlike the indented list before them, and the bookmark leaves
  // no line between the two deletions.
  want += event("ADDED", object("c")) + "\n" + event("MODIFIED", object("a", R"(,"labels":{"x":"1"})")) + "\n" +
          event("DELETED", object("b")) + "\n" + event("DELETED", object("nothere")) + "\n";
  ASSERT_TRUE(w.out.starts_with(want)) << w.out;
  // The search starts behind the checked prefix; the space after the colon tells an indented list
  // from an event line.
  EXPECT_NE(w.out.find(R"("name": "d")", want.size()), std::string::npos) << w.out;
}

TEST(WatchTest, YAMLDocumentsPerEvent) {
  Watched w = watch("yaml");
  // The keys come out sorted, account before name and object before type, although the server sent
  // them in another order.
  EXPECT_NE(w.out.find("---\nobject:\n  apiVersion: storage.vostrel.io/v1\n  kind: Bucket\n  metadata:\n"
                       "    account: acme\n    name: c\n    project: web\ntype: ADDED\n"),
            std::string::npos)
      << w.out;
  EXPECT_EQ(w.out.find("BOOKMARK"), std::string::npos);
}

TEST(WatchTest, FilterAppliesToEveryList) {
  // Two calls mean one for each list in the script and none for events. Dropping the first item
  // leaves b of the first list and nothing of the second, so the output ends with a bare header.
  int calls = 0;
  Watched w = watch("", [&](std::vector<api::Object> items) {
    calls++;
    items.erase(items.begin());
    return items;
  });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(w.out.starts_with(table({"b"}))) << w.out;
  EXPECT_TRUE(w.out.ends_with(table({}))) << w.out;
}

TEST(WatchTest, ErrorsEndTheWatch) {
  testing::FakeServer server;
  // Unlike the 410 in script(), a 403 on the stream request is no reason to list again.
  server.on("GET", kPath).json(200, list({}, 3)).json(403, R"({"code":"forbidden","message":"forbidden"})");
  sdk::Client client = sdk::New({.Server = server.url()});
  std::ostringstream out;
  try {
    watchObjects(out, client, kPath, "", false, {}, api::LookupKind("buckets").info);
  } catch (const sdk::APIError& e) {
    EXPECT_EQ(e.Status, 403);
  }
  // An event that is no object ends it too.
  testing::FakeServer bad;
  // The event is valid JSON of a known type, so the array in place of an object is what gets
  // refused.
  bad.on("GET", kPath).json(200, list({}, 3)).sse({testing::sseEvent(4, R"({"type":"ADDED","object":[1]})")});
  sdk::Client c2 = sdk::New({.Server = bad.url()});
  EXPECT_THROW(watchObjects(out, c2, kPath, "", false, {}, api::LookupKind("buckets").info), go::Error);
}

}  // namespace
}  // namespace vost::cli
