// Text from the location that would drive the terminal is written escaped in
// the volume, backup policy, object storage and secret views, tables and
// confirmations.
#include <gtest/gtest.h>

#include "testing/fake_location.h"
#include "testing/hostile_text.h"

namespace vost::cli {
namespace {

class StorageHostileText : public testing::FakeLocationTest {
 protected:
  // H stands for the hostile text in every reply; s is how it shows.
  const std::string s = std::string(testing::kClipboardShown) + testing::kClearShown;
  // Registers a 200 reply for the path after swapping the marks in its JSON for the hostile text,
  // which keeps the replies below short and readable.
  void reply(const std::string& method, const std::string& path, std::string json) {
    const std::string h = std::string(testing::kClipboard) + testing::kClear;
    // The search starts again from the front each time, so the loop ends only if the hostile text
    // has no capital H of its own. For the same reason a reply may use that letter for nothing but
    // the mark.
    for (size_t at; (at = json.find('H')) != std::string::npos;) json.replace(at, 1, h);
    server.on(method, path).json(200, json);
  }
};

TEST_F(StorageHostileText, LocationTextIsEscapedInViewsTablesAndConfirmations) {
  const std::string project = "/v1/projects/acme/default";
  reply("GET", project + "/volumes/data",
        R"({"metadata":{"name":"data"},"spec":{"sizeGiB":1},"status":{"phase":"Bound","node":"H","message":"H",)"
        R"("conditions":[{"type":"Ready","status":"False","reason":"H","message":"H"}]}})");
  // The reply names the volume differently from the command line, because the confirmation prefers
  // the name in the reply; that is how location text gets into it.
  reply("POST", project + "/volumes", R"({"metadata":{"name":"H"}})");
  reply("POST", project + "/volumes/data:relocate", R"({"status":{"relocation":{"state":"Moving","to":"H"}}})");
  reply("GET", project + "/backuppolicies/daily",
        R"({"metadata":{"name":"daily"},"spec":{"schedule":"0 2 * * *","repository":"H"},"status":{"message":"H"}})");
  // The bucket's own name is harmless here; the hostile text is in the URL, which is expected at
  // the end of the row.
  reply("GET", project + "/buckets",
        R"({"items":[{"metadata":{"name":"media.b"},"spec":{"store":"media"},"status":{"url":"H"}}]})");
  // The account is shown in the heading and the writer in the version's row, so one reply covers
  // both places.
  reply(
      "GET", project + "/secretstores/app/secrets/db",
      R"({"metadata":{"name":"db","account":"H"},"status":{"version":1,"size":4,"versions":[{"version":1,"by":"H"}]}})");
  reply("GET", project + "/secretreads",
        R"({"items":[{"store":"app","secret":"db","identity":"H","workload":{"kind":"VM"}}]})");
  reply("GET", "/v1/location/secrets", R"({"items":[{"name":"H","keys":["H"]}]})");
  // The confirmation prints the keys the location reports, not the key typed: the command sets
  // password, yet the hostile key is what shows.
  reply("PUT", "/v1/location/secrets/bmc", R"({"keys":["H"]})");

  // An aligned view's fields each stay on their line, the labels kept.
  testing::expectEscaped(
      vost, {
                {{"volume", "get", "data"},
                 {"Message:          " + s + "\n", "Condition Ready:  False " + s + " " + s + "\n"}},
                {{"volume", "create", "data", "--size", "1G"}, {"volume/" + s + " created (1 GiB)\n"}},
                {{"volume", "relocate", "data"}, {"volume/data is moving to node " + s + " (vost volume get data)\n"}},
                {{"backup-policy", "get", "daily"}, {"Repository:    " + s + "\n", "Message:       " + s + "\n"}},
                {{"bucket", "list"}, {"  " + s + "\n"}},
                {{"secret", "get", "app/db"}, {"Secret app/db in " + s + "/: version 1", "  " + s + "\n"}},
                {{"secret", "list"}, {s + "  " + s + "  "}},
                {{"secret", "reads"}, {"  " + s + "  "}},
                {{"secret", "set", "bmc", "--from-literal", "password=x"}, {"secret/bmc set (" + s + ")\n"}},
            });
}

}  // namespace
}  // namespace vost::cli
