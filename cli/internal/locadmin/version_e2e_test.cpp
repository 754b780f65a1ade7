// `location version` as the built binary runs it against a recording fake
// location, and the cells of its nodes table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/internal/core/context_testing.h"
#include "cli/internal/locadmin/version.h"
#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// Compares the whole output of `location version` with a literal text, fed by canned replies from
// a fake location, and then checks imageCell and nodeOS directly on smaller inputs. The constants
// build a reply out of parts: the image references go into the node list, and the release goes
// into the last upgrade as well as the reply itself. The same digests stand in the manifest and in
// the references, and that match is what turns a cell into a release version. The strings are
// built at start-up in the order written, so a constant must stand above those that use it.
const std::string kEtcd = "reg.example/vostrel/etcd@sha256:" + std::string(64, 'e');
// The digest starts with 16 distinct digits because a cell shows just the first 16 of the 64:
// 0123456789abcdef.
const std::string kLocald = "reg.example/vostrel/locald@sha256:0123456789abcdef" + std::string(48, 'f');
const std::string kPatroni = "reg.example/vostrel/patroni@sha256:" + std::string(64, 'd');

// The components stand out of name order here (patroni, locald, etcd) while the text lists etcd,
// locald, patroni, so the expected output also pins the sorting. Each digest must stay equal to
// the one in kEtcd, kLocald or kPatroni, else the cells fall back to short digests.
const std::string kRelease = R"({"ref":"reg.example/vostrel/release:1.5","digest":"sha256:)" + std::string(64, 'b') +
                             R"(","manifest":{"schemaVersion":1,"version":"1.5","commit":"9f3e2a1",
  "created":"2026-07-01T10:07:00Z","components":{
    "patroni":{"repository":"reg.example/vostrel/patroni","digest":"sha256:)" +
                             std::string(64, 'd') + R"(","type":"image"},
    "locald":{"repository":"reg.example/vostrel/locald","digest":"sha256:0123456789abcdef)" +
                             std::string(48, 'f') + R"(","type":"image"},
    "etcd":{"repository":"reg.example/vostrel/etcd","digest":"sha256:)" +
                             std::string(64, 'e') + R"(","type":"image"}}}})";

// n1: a control-plane member on the release, A/B, booted on its trial slot b.
// n2: a member whose etcd runs the locald image, whose OVN is its own build,
// with a single root. n3: no member, an agent that predates agent releases.
const std::string kNodes = R"([
  {"name":"n1","agentVersion":"1.5.0","ready":true,
   "controlPlane":{"etcd":")" +
                           kEtcd + R"(","patroni":")" + kPatroni + R"(","locald":")" + kLocald +
                           R"(","ovn":"reg.example/ovn:24.03"},
   "agentRelease":{"current":"1.5.0","installing":"1.5.1","trial":"1.5.1-rc","failed":{"version":"1.4.9","at":"2026-11-02T03:04:00Z"}},
   "nodeOS":{"layout":"ab","release":"1.5","booted":"b","committed":"a","slots":{"a":{"release":"1.4"},"b":{"release":"1.5"}},
             "installing":"1.6","failed":{"release":"1.5-rc","at":"2026-11-03T04:05:00Z"},"bootID":"x"}},
  {"name":"n2","agentVersion":"","ready":false,
   "controlPlane":{"etcd":")" +
                           kLocald + R"(","patroni":"","locald":"reg.example/vostrel/locald:dev"},
   "agentRelease":{},
   "nodeOS":{"layout":"single","release":""}},
  {"name":"n3","agentVersion":"1.3.2","ready":true,"controlPlane":null,"agentRelease":null,"nodeOS":null}])";

// The whole release is nested under "to", and the last line of the text takes its "1.5" from that
// manifest.
const std::string kLastUpgrade =
    R"({"id":"u1","to":)" + kRelease +
    R"(,"state":"succeeded","message":"","steps":[],"actor":{"type":"user","id":"ana"},"createdAt":"2026-11-09T02:00:00Z"})";

// Fixes the command's time zone, so that the expected times don't depend on the machine. The zone
// has daylight saving, which lets one reply cover both offsets: UTC-5 in July and UTC-6 in
// November.
class VersionE2E : public testing::FakeLocationTest {
 protected:
  void SetUp() override {
    FakeLocationTest::SetUp();
    // For example 10:07Z in July prints as 05:07 CDT, and 03:04Z in November as 21:04 of the day
    // before, so the printed date moves as well.
    vost.tz = "America/Chicago";
  }
};

// Every section of the text at once. n1 fills each cell, n2 has empty values and n3 has nulls,
// which print differently: an empty agentRelease object reads "runs the node OS's", a null one
// "unsupported".
TEST_F(VersionE2E, ARelease) {
  server.on("GET", "/v1/location/version")
      .json(
          200,
          R"({"release":)" + kRelease + R"(,"locald":"1.5.0","nodes":)" + kNodes +
              R"(,"localds":[{"url":"https://10.0.0.11:8443","version":"1.5.0"},{"url":"https://10.0.0.12:8443","version":""}],
                        "upgrade":)" +
              kLastUpgrade + "}");
  // A reference without a digest is cut to 16 characters like a digest, hence "reg.example/ovn:"
  // for n1 and "reg.example/vost" for n2. n2's etcd still reads 1.5, since its digest is that of
  // the release's locald.
  const std::string text =
      "Release:  1.5\n"
      "Manifest: reg.example/vostrel/release@sha256:" +
      std::string(64, 'b') +
      "\n"
      "Commit:   9f3e2a1\n"
      "Built:    2026-07-01 05:07 CDT\n"
      "locald:   1.5.0\n"
      "\n"
      "COMPONENT  REFERENCE\n"
      "etcd       " +
      kEtcd + "\nlocald     " + kLocald + "\npatroni    " + kPatroni +
      "\n"
      "\n"
      "NODE  AGENT  READY  ETCD  PATRONI  LOCALD            OVN               AGENT RELEASES"
      "                                                                  NODE OS\n"
      "n1    1.5.0  true   1.5   1.5      1.5               reg.example/ovn:  runs 1.5.0; installing 1.5.1; "
      "1.5.1-rc on trial; 1.4.9 rolled back 11-01 21:04  1.5 on slot b; trial; a committed; slot a: 1.4; writing "
      "1.6; 1.5-rc failed 11-02 22:05\n"
      "n2           false  1.5   -        reg.example/vost  -                 runs the node OS's"
      "                                                              ? (single root: re-image for A/B)\n"
      "n3    1.3.2  true   -     -        -                 -                 unsupported (node OS update needed)"
      "                                             -\n"
      "\n"
      "LOCALD                  VERSION\n"
      "https://10.0.0.11:8443  1.5.0\n"
      "https://10.0.0.12:8443  -\n"
      "\n"
      "Last upgrade:  u1 to 1.5, succeeded (2026-11-08 20:00)\n";
  // Any output but json is the text.
  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"-o", "yaml"}}) {
    std::vector<std::string> args = {"location", "version"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, text);
  }
  // The default output and yaml both print the text from this one endpoint.
  EXPECT_EQ(server.requests().back().target, "/v1/location/version");
}

// With a null release the manifest lines and the component table go away, and the sections for
// localds and the last upgrade are left out because the reply has neither key.
TEST_F(VersionE2E, NoRelease) {
  server.on("GET", "/v1/location/version")
      .json(200, R"({"release":null,"locald":"dev","nodes":[{"name":"n1","agentVersion":"dev","ready":true,
        "controlPlane":{"etcd":")" +
                     kEtcd + R"(","patroni":"quay.io/patroni:3.2","locald":"localhost/locald"}}]})");
  auto r = vost.run({"location", "version"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Release:  none (the control plane was started from separate images)\n"
            "locald:   dev\n"
            "\n"
            "NODE  AGENT  READY  ETCD              PATRONI           LOCALD            OVN  AGENT RELEASES"
            "                       NODE OS\n"
            "n1    dev    true   eeeeeeeeeeeeeeee  quay.io/patroni:  localhost/locald  -    unsupported (node OS "
            "update needed)  -\n");

  // JSON: every key, null for what the location left out.
  r = vost.run({"location", "version", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // ordered_json keeps the keys as written; the plain json type would sort them and hide a change
  // of order.
  auto doc = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"release", "locald", "nodes", "localds", "upgrade"}));
  // The key list above has shown that these three keys exist, so a null here is one that the
  // command wrote.
  EXPECT_TRUE(doc["release"].is_null());
  EXPECT_TRUE(doc["localds"].is_null());
  EXPECT_TRUE(doc["upgrade"].is_null());
  EXPECT_TRUE(doc["nodes"][0]["agentRelease"].is_null());
  EXPECT_EQ(doc["nodes"][0]["controlPlane"]["patroni"], "quay.io/patroni:3.2");
}

TEST(VersionCells, Images) {
  auto rel = std::optional<release::Pinned>(rec::decodeLenient<release::Pinned>(kRelease));
  auto unversioned = rel;
  // The digest still matches a component, so the cell is "-" for the missing version and not the
  // short digest.
  unversioned->Manifest.Version = "";
  struct Case {
    std::optional<release::Pinned> rel;
    std::string ref, cell;
  } cases[] = {
      {rel, kEtcd, "1.5"},
      {rel, kLocald, "1.5"},  // the locald image, whatever it runs as
      {unversioned, kLocald, "-"},
      {rel, "reg.example/vostrel/etcd@sha256:" + std::string(64, '1'), "1111111111111111"},
      {std::nullopt, kLocald, "0123456789abcdef"},
      {rel, "", "-"},
      {rel, "short:tag", "short:tag"},
      {rel, "reg.example/vostrel/etcd:3.5.12-vostrel", "reg.example/vost"},
      {rel, "ünïcödé/räpö:täg-lóng", "ünïcödé/räpö:täg"},
  };
  // The last case counts characters and not bytes: the cut after 16 falls behind "täg" although
  // the accented letters take two bytes each in UTF-8.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(imageCell(c.rel, c.ref), c.cell);
  }
}

TEST(VersionCells, NodeOSSlots) {
  // The zone is set before resetLocal, so that the local time used for the failed update's stamp
  // is UTC: 05:06Z prints as 05:06.
  testsupport::ScopedEnv tz("TZ", "UTC");
  go::resetLocal();
  // Keys left out of the JSON keep the field's default, so a case names just what its cell depends
  // on.
  auto os = [](const std::string& json) { return rec::decodeLenient<api::NodeOSStatus>(json); };
  struct Case {
    std::optional<api::NodeOSStatus> status;
    // "trial" and the committed slot appear when booted and committed differ. The other slot is
    // named when its release is not empty, an empty booted release prints as "?", and an empty
    // layout counts as a single root.
    std::string cell;
  } cases[] = {
      {std::nullopt, "-"},
      {os(R"({"layout":"ab","release":"1.5","booted":"a","committed":"a"})"), "1.5 on slot a"},
      {os(R"({"layout":"ab","booted":"a","committed":"a","slots":{"b":{"release":""}}})"), "? on slot a"},
      {os(R"({"layout":"ab","release":"1.5","booted":"a","committed":"a","slots":{"b":{"release":"1.4"}}})"),
       "1.5 on slot a; slot b: 1.4"},
      {os(R"({"layout":"ab","release":"1.6","booted":"b","committed":"a","slots":{"a":{"release":"1.5"}},
              "installing":"1.7"})"),
       "1.6 on slot b; trial; a committed; slot a: 1.5; writing 1.7"},
      {os(R"({"layout":"ab","release":"1.5","booted":"a","committed":"a","failed":{"release":"1.6","at":"2026-03-04T05:06:00Z"}})"),
       "1.5 on slot a; 1.6 failed 03-04 05:06"},
      {os(R"({"layout":"","release":"1.5"})"), "1.5 (single root: re-image for A/B)"},
  };
  for (const Case& c : cases) EXPECT_EQ(nodeOS(c.status), c.cell);
  go::resetLocal();
}

}  // namespace
}  // namespace vost::cli
