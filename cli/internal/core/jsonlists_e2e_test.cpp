// The -o json views of replies, run as the built binary against a fake
// location: a list the reply leaves out is written as null, as Go's encoder
// writes a slice that was never filled, and one the reply sends empty as [].
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// Runs commands with -o json against canned replies and searches the printed text for the way
// missing and empty lists are written. One table drives the commands whose replies leave lists
// out; separate cases after it cover lists sent empty and a reply that is null as a whole. The
// fake server is shared by all of these, so replies registered for one command must be cleared
// before the same path is used again.
class JSONListsE2E : public testing::FakeLocationTest {};

TEST_F(JSONListsE2E, AListTheReplyLeftOutIsNull) {
  // One command with the reply it gets. The arguments need at least two entries, since the loop
  // reads the second to label the row and to spot the status command.
  struct Row {
    std::vector<std::string> args;
    std::string path, reply;
    // May be empty, as for location version; such a row still checks that the command succeeds and
    // that no [] is printed.
    std::vector<std::string> nulls;  // each written as "KEY": null
  } rows[] = {
      {{"account", "show"}, "/v1/accounts/acme", R"({"id":"a","name":"acme"})", {"previousNames"}},
      {{"session", "list"}, "/v1/sessions", "{}", {"items"}},
      {{"user", "list"}, "/v1/users", "{}", {"items"}},
      {{"location", "checklist"}, "/v1/location/checklist", "{}", {"items"}},
      {{"location", "status"}, "/v1/location/status", "{}", {"conditions", "checks"}},
      {{"location", "control-plane"}, "/v1/location/control-plane", "{}", {"members"}},
      {{"location", "zones"}, "/v1/location/zones", "{}", {"zones"}},
      {{"location", "address-ranges"}, "/v1/location/checklist/seen/address-ranges", "{}", {"subnets"}},
      {{"location", "capacity"}, "/v1/location/capacity", "{}", {"bareMetal", "nodes"}},
      {{"usage", "totals"}, "/v1/accounts/acme/usage/totals", "{}", {"groupBy", "items"}},
      {{"quota", "list"}, "/v1/accounts/acme/quotas", "{}", {"items"}},
      {{"alert", "history"}, "/v1/projects/acme/default/alerts", "{}", {"items"}},
      {{"metrics", "up"}, "/v1/metrics/query", R"({"status":"success","data":{}})", {"result"}},
      {{"observability", "workloads"}, "/v1/projects/acme/default/observability/workloads", "{}", {"refusals"}},
      {{"location", "maintenance"},
       "/v1/location/maintenance",
       R"({"policy":{"enabled":true,"channel":"stable"},"status":{"state":"idle"}})",
       {"windows"}},
      {{"node", "network", "diff", "n1"},
       "/v1/location/nodes/n1/network",
       R"({"node":"n1","config":{"hostNetworks":[{"network":"lan","link":"eth0"}]}})",
       {"links", "services"}},
      {{"location", "version"}, "/v1/location/version", "{}", {}},
      {{"location", "backup", "list"}, "/v1/location/backups", R"({"repositories":[{"name":"r1"}]})", {"jobs"}},
      {{"location", "console-code"}, "/v1/location/console-code", "{}", {}},
      {{"location", "upgrades", "u1"}, "/v1/location/upgrades/u1", R"({"id":"u1"})", {}},
      {{"secret", "get", "app/db"},
       "/v1/projects/acme/default/secretstores/app/secrets/db",
       R"({"status":{}})",
       {"versions"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    // clear drops what an earlier row set for the path. The checklist path, for instance, is used
    // by the location checklist row and again as a side request of the location status row.
    server.on("GET", row.path).clear().json(200, row.reply);
    // The status command gets replies for two more paths. The checklist one is a 404, and the
    // command must still exit with 0.
    if (row.args[1] == "status") {
      server.on("GET", "/v1/location/health").clear().json(200, "{}");
      server.on("GET", "/v1/location/checklist").clear().json(404, R"({"message":"not found"})");
    }
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-o", "json"});
    auto r = vost.run(args);
    // An ASSERT leaves the whole test, so the rows after a failing command don't run; a wrong key
    // below is only recorded and the loop goes on.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& key : row.nulls)
      EXPECT_NE(r.out.find("\"" + key + "\": null"), std::string::npos) << key << " in " << r.out;
    // No reply in the table contains an empty list, so any [] in the output means a missing list
    // was turned into an empty one. This also covers lists that the row doesn't name.
    EXPECT_EQ(r.out.find("[]"), std::string::npos) << r.out;
  }

  // A reply's own empty list stays [], and a list reply of null stays null.
  server.on("GET", "/v1/accounts/acme").clear().json(200, R"({"id":"a","name":"acme","previousNames":[]})");
  auto r = vost.run({"account", "show", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"previousNames\": []"), std::string::npos) << r.out;
  // The same command ran in the table with both lists left out and had to print null for them.
  // Here links is empty at the top of config and services inside a host network, so both levels
  // are checked.
  server.on("GET", "/v1/location/nodes/n1/network")
      .clear()
      .json(200, R"({"node":"n1","config":{"links":[],"hostNetworks":[{"network":"lan","link":"e","services":[]}]}})");
  r = vost.run({"node", "network", "diff", "n1", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"links\": []"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"services\": []"), std::string::npos) << r.out;
  // The whole reply is null rather than an object with a list inside, so the output is compared in
  // full, line end included.
  server.on("GET", "/v1/location/fabrics/f1/ports").json(200, "null");
  r = vost.run({"fabric", "ports", "f1", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
}

}  // namespace
}  // namespace vost::cli
