// usage, usage totals, location usage and location capacity, run as the built
// binary against a recording fake location: the queries sent, and the
// tables, JSON and YAML printed.
#include <gtest/gtest.h>

#include "cli/internal/platform/platform_testing.h"

namespace vost::cli {
namespace {

// Each test registers canned replies for a method and path, runs a command through ok or fail, and
// compares the printed text and the target of the last request. SetUp writes the context named
// web, whose account and project let the tests tell what a context supplies from what a flag
// supplies. Replies given to one path are served in order and the last one repeats, so the order
// of the runs inside a test matters. Request counts taken before and after a failing run show
// whether the failure came before or after the request.
class UsageTest : public testsupport::PlatformCommandTest {
 protected:
  void SetUp() override {
    // This override replaces the base fixture's SetUp, so the base has to be called by hand.
    PlatformCommandTest::SetUp();
    // The context names a project: without -p it must not be sent.
    writeConfig("lab", R"("web":{"kind":"location","server":")" + location.url() +
                           R"(","token":"t","account":"acme","project":"web"})");
  }

  // The target is the path with its query, still escaped as it was sent. With no request recorded
  // this gives an empty string, so an assertion fails with a readable difference instead of
  // calling back() on an empty list, which is undefined.
  std::string lastTarget() const {
    auto reqs = location.requests();
    return reqs.empty() ? "" : reqs.back().target;
  }
};

// The pieces join into one JSON text. The first record has dimensions, an accountID, a +02:00
// offset and an undeclared key, extra; the second has none of these and a window of half an hour.
// The assertions below rely on those differences.
constexpr const char* kRecords =
    R"({"items":[{"id":"u1","location":"home-lab","account":"acme","accountID":"acc_1","project":"web",)"
    R"("resource":{"kind":"VirtualMachine","name":"db","uid":"9"},"meter":"instance.vm",)"
    R"("dimensions":{"profile":"small","family":"general"},"quantity":"1","unit":"hour",)"
    R"("windowStart":"2026-10-01T15:00:00+02:00","windowEnd":"2026-10-01T16:00:00+02:00","extra":1},)"
    R"({"id":"u2","location":"home-lab","account":"acme","project":"web","resource":{"kind":"Volume","name":"data",)"
    R"("uid":"8"},"meter":"storage.volume","quantity":"10.5","unit":"GiB-hour",)"
    R"("windowStart":"2026-10-01T13:00:00Z","windowEnd":"2026-10-01T13:30:00Z"}]})";

TEST_F(UsageTest, Records) {
  // 15:00+02:00 is 13:00 in UTC and 22:00 in Tokyo, so a table that used the local zone would fail
  // the comparison below.
  vost.tz = "Asia/Tokyo";
  // One reply serves each later run for acme in this test. The path is registered without a query
  // and still matches requests that carry one.
  location.on("GET", "/v1/accounts/acme/usage").json(200, kRecords);
  // The windows in UTC whatever the local zone; dimensions sorted.
  // clang-format off
  EXPECT_EQ(ok({"usage", "--context", "web"}),
            "PROJECT  RESOURCE           METER           DIMENSIONS                    WINDOW                          QUANTITY\n"
            "web      VirtualMachine/db  instance.vm     family=general,profile=small  2026-10-01 13:00:00 - 14:00:00  1 hour\n"
            "web      Volume/data        storage.volume                                2026-10-01 13:00:00 - 13:30:00  10.5 GiB-hour\n");
  // clang-format on
  EXPECT_EQ(lastTarget(), "/v1/accounts/acme/usage");

  // The same project as in the context is sent once -p names it. Parameters come out sorted by
  // name, and the colons of the time are escaped as %3A.
  ok({"usage", "--context", "web", "-p", "web", "--from", "2026-10-01T00:00:00Z"});
  EXPECT_EQ(lastTarget(), "/v1/accounts/acme/usage?from=2026-10-01T00%3A00%3A00Z&project=web");

  // JSON: the items array itself, keys it doesn't declare dropped, empty keys left out.
  std::string json = ok({"usage", "-o", "json"});
  EXPECT_TRUE(json.starts_with("[\n  {\n    \"id\": \"u1\",")) << json;
  EXPECT_EQ(json.find("extra"), std::string::npos);
  // The reply has no evidence key, so finding one here would mean that an empty field had been
  // printed.
  EXPECT_EQ(json.find("evidence"), std::string::npos);
  // JSON keeps the time with the offset it came with; only the table converts it to UTC.
  EXPECT_NE(json.find("\"windowStart\": \"2026-10-01T15:00:00+02:00\""), std::string::npos);
  // YAML sorts the keys by name, so a record starts with account, where the JSON above starts with
  // id.
  std::string yaml = ok({"usage", "-o", "yaml"});
  EXPECT_TRUE(yaml.starts_with("- account: acme\n  accountID: acc_1\n  dimensions:\n    family: general\n")) << yaml;
  // In the second record id follows account directly, because its accountID and dimensions are
  // empty and left out.
  EXPECT_NE(yaml.find("- account: acme\n  id: u2\n"), std::string::npos) << yaml;

  // The account is one path segment. An empty list prints as [], items the reply left out as null.
  location.on("GET", "/v1/accounts/team%2Fb/usage").json(200, R"({"items":[]})").json(200, "{}");
  // This run takes the first of the two replies, the empty list. The three runs after it all get
  // the second, which has no items at all.
  EXPECT_EQ(ok({"usage", "--to", "now & then", "-a", "team/b", "-o", "json"}), "[]\n");
  // The value of --to is not parsed as a time: it goes out as typed, with the ampersand escaped so
  // that it cannot begin another parameter.
  EXPECT_EQ(lastTarget(), "/v1/accounts/team%2Fb/usage?to=now+%26+then");
  EXPECT_EQ(ok({"usage", "-a", "team/b", "-o", "json"}), "null\n");
  EXPECT_EQ(ok({"usage", "-a", "team/b", "-o", "yaml"}), "null\n");
  // A table has no null to show, so a reply without items prints the header alone.
  EXPECT_EQ(ok({"usage", "-a", "team/b"}), "PROJECT  RESOURCE  METER  DIMENSIONS  WINDOW  QUANTITY\n");

  size_t before = location.requestCount();
  EXPECT_EQ(fail({"usage", "-o", "text"}), "error: unknown output format \"text\"\n");
  // The count goes up by one: the unknown format is reported only after the reply has been
  // fetched.
  EXPECT_EQ(location.requestCount(), before + 1);
}

// The first item has an empty project with a UID, and a resource with neither name nor UID; the
// second has a quantity below a thousandth. groupBy names the columns that the table must show in
// front of the meter.
constexpr const char* kTotals =
    R"({"from":"2026-10-01T00:00:00Z","to":"2026-10-15T13:45:00+02:00","groupBy":["project","resource"],"items":[)"
    R"({"project":"","projectUID":"p-9","resource":{"kind":"Volume","name":"","uid":""},"meter":"storage.volume",)"
    R"("quantity":"12.5","unit":"GiB-hour","records":3,"hidden":true},)"
    R"({"project":"web","resource":{"kind":"VirtualMachine","name":"db","uid":"9"},"meter":"instance.vm",)"
    R"("quantity":"0.0004","unit":"hour","records":1}]})";

TEST_F(UsageTest, Totals) {
  location.on("GET", "/v1/accounts/acme/usage/totals").json(200, kTotals);
  // The end of the period, 13:45+02:00, is shown as 11:45 UTC. 12.5 GiB-hours over 730 hours make
  // 0.0171, printed as 0.017 GiB-months, while 0.0004 keeps its digits instead of becoming 0.000.
  EXPECT_EQ(ok({"usage", "totals", "--context", "web"}),
            "Usage from 2026-10-01 00:00 to 2026-10-15 11:45 (UTC), at no price:\n"
            "PROJECT  RESOURCE           METER           QUANTITY                           RECORDS\n"
            "uid:p-9  Volume/-           storage.volume  12.500 GiB-hour (0.017 GiB-month)  3\n"
            "web      VirtualMachine/db  instance.vm     0.0004 hour                        1\n");
  // No flags: an empty query, and still the "?".
  EXPECT_EQ(lastTarget(), "/v1/accounts/acme/usage/totals?");

  ok({"usage", "totals", "--by", "project,resource", "--month", "2026-10", "-p", "web"});
  EXPECT_EQ(lastTarget(), "/v1/accounts/acme/usage/totals?groupBy=project%2Cresource&month=2026-10&project=web");
  // Repeating --by must give the same query as the comma list above: the values are joined with a
  // comma, which is sent as %2C.
  ok({"usage", "totals", "--by", "project", "--by", "resource", "--month", "2026-10", "-p", "web"});
  EXPECT_EQ(lastTarget(), "/v1/accounts/acme/usage/totals?groupBy=project%2Cresource&month=2026-10&project=web");
  location.on("GET", "/v1/accounts/x%2Fy/usage/totals").json(200, "{}");
  // Only the query matters here. The times are passed on unparsed, and the slash of the account is
  // escaped so that it stays one path segment.
  ok({"usage", "totals", "--from", "a b", "--to", "c", "-a", "x/y"});
  EXPECT_EQ(lastTarget(), "/v1/accounts/x%2Fy/usage/totals?from=a+b&to=c");

  // Unlike plain usage, the whole reply object is printed, with the period and the grouping around
  // the items. The empty project is left out of the item, but the empty name and uid inside
  // resource are kept.
  std::string json = ok({"usage", "totals", "-o", "json"});
  EXPECT_TRUE(
      json.starts_with("{\n  \"from\": \"2026-10-01T00:00:00Z\",\n  \"to\": \"2026-10-15T13:45:00+02:00\",\n"
                       "  \"groupBy\": [\n    \"project\",\n    \"resource\"\n  ],\n  \"items\": [\n    {\n"
                       "      \"projectUID\": \"p-9\",\n      \"resource\": {\n        \"kind\": \"Volume\",\n"
                       "        \"name\": \"\",\n        \"uid\": \"\"\n      },\n"
                       "      \"meter\": \"storage.volume\",\n"))
      << json;
  // With sorted keys groupBy comes second, ahead of items and to. The time is quoted, which keeps
  // it a string in YAML.
  EXPECT_TRUE(
      ok({"usage", "totals", "-o", "yaml"}).starts_with("from: \"2026-10-01T00:00:00Z\"\ngroupBy:\n- project\n"));
  EXPECT_EQ(fail({"usage", "totals", "-o", "csv"}), "error: unknown output format \"csv\"\n");
}

TEST_F(UsageTest, LocationUsageTakesItsOwnAccountAndProject) {
  location.on("GET", "/v1/location/usage/totals")
      .json(200, R"({"from":"2026-10-01T00:00:00Z","to":"2026-10-02T00:00:00Z","groupBy":["account"],"items":[)"
                 R"({"account":"team-b","meter":"network.egress","quantity":"2","unit":"GiB","records":24}]})");
  // The reply groups by account alone, so ACCOUNT is the one column before METER, although the
  // command was given no --by.
  EXPECT_EQ(ok({"location", "usage", "--context", "web"}),
            "Usage from 2026-10-01 00:00 to 2026-10-02 00:00 (UTC), at no price:\n"
            "ACCOUNT  METER           QUANTITY   RECORDS\n"
            "team-b   network.egress  2.000 GiB  24\n");
  // Neither the account nor the project of the web context is in the query; only the command's own
  // flags can put them there, as the next two runs show.
  EXPECT_EQ(lastTarget(), "/v1/location/usage/totals?");
  ok({"location", "usage", "--project", "P"});
  EXPECT_EQ(lastTarget(), "/v1/location/usage/totals?project=P");
  ok({"location", "usage", "--account", "team-b", "--project", "P", "--by", "resource"});
  EXPECT_EQ(lastTarget(), "/v1/location/usage/totals?account=team-b&groupBy=resource&project=P");

  // The local flags hide the root's of the same names, short forms included.
  size_t before = location.requestCount();
  EXPECT_TRUE(fail({"location", "usage", "-a", "team-b"}).starts_with("error: unknown shorthand flag: 'a' in -a\n"));
  EXPECT_TRUE(fail({"location", "usage", "-p", "P"}).starts_with("error: unknown shorthand flag: 'p' in -p\n"));
  // Both runs failed while the flags were parsed, before anything was sent.
  EXPECT_EQ(location.requestCount(), before);
  std::string help = ok({"location", "usage", "--help"});
  // The six spaces stand where a short form would be, which shows that this --account has none.
  EXPECT_NE(help.find("      --account string   only this account's\n"), std::string::npos) << help;
  EXPECT_EQ(help.find("-a, --account"), std::string::npos) << help;
}

// n1 covers a full row, n2 a cordoned node without disk or overhead, and n3 one that is both
// cordoned and not ready, where NotReady wins. The part in brackets appears where capacity differs
// from allocatable, as in 2 / 6 (of 8). The total counts 1 node although three are listed, since
// it is taken from the reply's total and not added up from the rows.
TEST_F(UsageTest, Capacity) {
  // The first run gets the first reply, with nodes and no machines. The runs after it get the
  // second, with machines and no nodes.
  location.on("GET", "/v1/location/capacity")
      .json(200, R"({"time":"2026-10-01T12:00:00Z","nodes":[)"
                 R"({"name":"n1","ready":true,"controlPlaneMode":"member","capacity":{"vcpus":8,"memoryMiB":16384,)"
                 R"("diskGiB":100},"allocatable":{"vcpus":6,"memoryMiB":12288,"diskGiB":80},"allocated":{"vcpus":2,)"
                 R"("memoryMiB":1536,"diskGiB":20},"instances":3,"sandboxOverheadMiB":1536,"dataDisk":{"sizeGiB":90}},)"
                 R"({"name":"n2","ready":true,"cordoned":true,"capacity":{"vcpus":8,"memoryMiB":8192},)"
                 R"("allocatable":{"vcpus":8,"memoryMiB":8192},"allocated":{"vcpus":2,"memoryMiB":0},"instances":0},)"
                 R"({"name":"n3","ready":false,"cordoned":true,"capacity":{"vcpus":4,"memoryMiB":4096},)"
                 R"("allocatable":{"vcpus":4,"memoryMiB":4096},"allocated":{"vcpus":0,"memoryMiB":0},"instances":0,)"
                 R"("sandboxOverheadMiB":300}],)"
                 R"("total":{"nodes":1,"capacity":{"vcpus":8,"memoryMiB":16384,"diskGiB":100},"allocatable":{)"
                 R"("vcpus":6,"memoryMiB":12288,"diskGiB":80},"allocated":{"vcpus":2,"memoryMiB":1536,"diskGiB":20}},)"
                 R"("bareMetal":[]})")
      .json(200, R"({"time":"2026-10-01T12:00:00Z","nodes":[],"total":{"nodes":0,"capacity":{"vcpus":0,)"
                 R"("memoryMiB":0},"allocatable":{"vcpus":0,"memoryMiB":0},"allocated":{"vcpus":0,"memoryMiB":0}},)"
                 R"("bareMetal":[{"role":"compute","machines":3,"provisioned":2,"states":{"deployed":2,)"
                 R"("available":1}},{"role":"baremetal","machines":1,"provisioned":0,"states":{}}]})");
  // Memory in whole GiB (1536 MiB is 1 GiB), the sandbox overhead as MiB or GiB; no machines, no section.
  // clang-format off
  EXPECT_EQ(ok({"location", "capacity"}),
            "NODE       STATE                          VCPUS         MEMORY              LOCAL DISK            INSTANCES  SANDBOX OVERHEAD\n"
            "n1         Ready, control plane (member)  2 / 6 (of 8)  1 / 12 GiB (of 16)  20 / 80 GiB (of 100)  3          1.5 GiB\n"
            "n2         Cordoned                       2 / 8         0 / 8 GiB           0 GiB / -             0          -\n"
            "n3         NotReady                       0 / 4         0 / 4 GiB           0 GiB / -             0          300 MiB\n"
            "TOTAL (1)                                 2 / 6 (of 8)  1 / 12 GiB (of 16)  20 / 80 GiB (of 100)             \n");
  // clang-format on
  EXPECT_EQ(lastTarget(), "/v1/location/capacity");

  // The TOTAL row stays even with no nodes, and an allocatable of zero prints as a dash. The
  // machines follow after an empty line with their states sorted, available before deployed
  // although the reply has them the other way round; empty states leave an empty cell.
  EXPECT_EQ(ok({"location", "capacity"}),
            "NODE       STATE  VCPUS  MEMORY     LOCAL DISK  INSTANCES  SANDBOX OVERHEAD\n"
            "TOTAL (0)         0 / -  0 GiB / -  0 GiB / -              \n"
            "\n"
            "Machines:\n"
            "ROLE       MACHINES  PROVISIONED  STATES\n"
            "compute    3         2            available=1,deployed=2\n"
            "baremetal  1         0            \n");
  std::string json = ok({"location", "capacity", "-o", "json"});
  EXPECT_NE(json.find("\"bareMetal\": [\n    {\n      \"role\": \"compute\","), std::string::npos) << json;
  // The table is chosen by leaving -o out; there is no wide form of it.
  EXPECT_EQ(fail({"location", "capacity", "-o", "wide"}), "error: unknown output format \"wide\"\n");
}

}  // namespace
}  // namespace vost::cli
