// Node storage roles, the drives table and drive claims, run as the built
// binary against a recording fake location.
#include <gtest/gtest.h>

#include "api/v1/storagecluster.h"
#include "cli/internal/core/printer.h"
#include "testing/fake_location.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

using testing::RecordedRequest;

// Adds nothing to its base; the name groups these tests. The helpers server, vost, refused, last
// and expectKeyedMergePatch come with testing::FakeLocationTest.
class StorageDevicesTest : public testing::FakeLocationTest {};

// Both arguments are spliced in unescaped: name must need no JSON escaping, and spec must be a
// complete JSON object. The result is compared with the request body as a string, so key order
// counts: apiVersion, kind, metadata, spec, and inside spec node, device, wipe, replaces,
// assertPowerLossProtection, assertConventional.
std::string claimJSON(const std::string& name, const std::string& spec) {
  return R"({"apiVersion":"infra.)" + std::string(build::kAPIDomain) +
         R"(/v1","kind":"StorageDevice","metadata":{"name":")" + name + R"("},"spec":)" + spec + "}";
}

// ---------------------------------------------------------------- node role

TEST_F(StorageDevicesTest, RoleChangesPatchTheWholeList) {
  // One GET reply per case, used up in the order of the cases below. Adding or moving a case means
  // doing the same here, or the command starts from the wrong roles. The third node has no roles
  // key at all, which must count as an empty list.
  server.on("GET", "/v1/location/nodes/n1")
      .json(200, R"({"kind":"Node","metadata":{"name":"n1"},"spec":{"roles":["storage"]}})")
      .json(200, R"({"kind":"Node","metadata":{"name":"n1"},"spec":{"roles":["storage","compute"]}})")
      .json(200, R"({"kind":"Node","metadata":{"name":"n1"},"spec":{}})");
  // A single reply serves all three cases: the fake location repeats the last reply it was given
  // for a route.
  server.on("PATCH", "/v1/location/nodes/n1").json(200, "{}");
  struct Case {
    std::vector<std::string> args;
    std::string body, out;
  } cases[] = {
      // The last role goes as an empty list, never null (which would delete the key).
      {{"node", "role", "remove", "n1", "storage"}, R"({"spec":{"roles":[]}})", "node n1: roles (compute only)\n"},
      // storage moves to the end, the other roles keep their order.
      {{"node", "role", "add", "n1", "storage"},
       R"({"spec":{"roles":["compute","storage"]}})",
       "node n1: roles compute, storage\n"},
      {{"node", "role", "add", "n1", "storage"}, R"({"spec":{"roles":["storage"]}})", "node n1: roles storage\n"},
  };
  // The second case traced: the node has ["storage","compute"], adding storage drops it from the
  // front and appends it, so ["compute","storage"] is sent. The PATCH goes out although the set of
  // roles is the same.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Requests pile up over the cases, so each case looks at its own two by offset: the GET at
    // before, the PATCH at before + 1.
    auto before = server.requestCount();
    auto r = vost.run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), before + 2);
    EXPECT_EQ(reqs[before].method, "GET");
    // Reading the node carries no idempotency key; the key belongs to the PATCH that changes it.
    EXPECT_EQ(reqs[before].header("Idempotency-Key"), "");
    // A merge patch replaces an array as a whole and can't add or remove one element. That is why
    // the command must read the roles first and send the full new list.
    expectKeyedMergePatch(reqs[before + 1], "/v1/location/nodes/n1", c.body);
  }
}

// Bad roles, a missing argument and an impossible node name are refused locally; a name that is
// merely odd is escaped and left to the location to judge.
TEST_F(StorageDevicesTest, RoleRefusals) {
  refused({"node", "role", "add", "n1", "compute"}, R"("compute" isn't a role that can be changed: storage)");
  // Role names are matched with their case: "Storage" is not storage.
  refused({"node", "role", "remove", "n1", "Storage"}, R"("Storage" isn't a role that can be changed: storage)");
  refused({"node", "role", "add", "n1"}, "vost node role add needs ROLE");
  // A node name is one path segment; "." and ".." reach no other endpoint.
  auto r = vost.run({"node", "role", "add", "..", "storage"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: invalid name \"..\"\n");
  // Nothing has been sent so far in this test, so the zero also covers the three refusals above.
  EXPECT_EQ(server.requestCount(), 0u);
  // The slash must arrive as %2F. Unescaped, a/b would be two path segments and address something
  // other than a node.
  server.on("GET", "/v1/location/nodes/a%2Fb").json(404, R"({"code":"not_found","message":"node a/b not found"})");
  r = vost.run({"node", "role", "add", "a/b", "storage"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: node a/b not found (context lab).\n");
  EXPECT_EQ(last().target, "/v1/location/nodes/a%2Fb");
  // The count rises from 0 to 1: after the 404 on the GET no PATCH follows.
  EXPECT_EQ(server.requestCount(), 1u);
}

// ---------------------------------------------------------------- storage devices

constexpr const char* kNodes = R"json({"items":[
  {"kind":"Node","metadata":{"name":"n1"},"spec":{"roles":["storage"]},"status":{"disks":[
    {"id":"nvme-Samsung_X","model":"Samsung X","sizeBytes":1000204886016,"transport":"nvme","rotational":false,
     "holds":"","eligible":true,"reason":"Blank"},
    {"id":"sda","model":"WDC 4T","sizeBytes":4000787030016,"transport":"sata","rotational":true,"discard":true,
     "holds":"ext4 (backup)","eligible":true,"reason":"WipeNeeded"},
    {"id":"sdb","sizeBytes":512,"rotational":true,"holds":"node OS","eligible":false,"reason":"SystemDisk"}]}},
  {"kind":"Node","metadata":{"name":"n2"},"spec":{"roles":["compute"]},"status":{"disks":[
    {"id":"vda","model":"QEMU","sizeBytes":1536,"transport":"virtio","holds":"","eligible":true,"reason":"Blank"}]}}
]})json";

// A claim points at its drive through spec.node and spec.device. The three cover the ways a claim
// can show: with a full status (OSD 0 is a real number, not a missing one), without any status
// (shown as Pending with "-" for the OSD), and for a drive that no node reports, which gets no row
// even with --all.
constexpr const char* kClaims = R"({"items":[
  {"kind":"StorageDevice","metadata":{"name":"n1-nvme-samsung-x"},"spec":{"node":"n1","device":"nvme-Samsung_X"},
   "status":{"phase":"Ready","osd":0}},
  {"kind":"StorageDevice","metadata":{"name":"n1-sda"},"spec":{"node":"n1","device":"sda"}},
  {"kind":"StorageDevice","metadata":{"name":"n2-gone"},"spec":{"node":"n2","device":"gone"},"status":{"osd":7}}
]})";

// Traces kNodes and kClaims into text. 1000204886016 bytes divided by 2^30 is 931.5 GiB. sda is
// rotational and supports discard, hence "hdd (SMR?)", while sdb without discard is plain hdd. A
// missing model or transport becomes "-", but an empty holds stays blank. An eligible drive reads
// "yes", with the reason added unless it is Blank; an ineligible one reads "no: " and its reason.
TEST_F(StorageDevicesTest, DevicesTable) {
  server.on("GET", "/v1/location/nodes").json(200, kNodes);
  server.on("GET", "/v1/location/storagedevices").json(200, kClaims);
  struct Case {
    std::vector<std::string> flags;
    // Compared to the last space. Column widths follow the rows that are shown, so the same n2 row
    // is spaced differently under --node n2 and under --all.
    std::string out;
  } cases[] = {
      // Only storage nodes by default.
      {{},
       "NODE  DEVICE          SIZE       MODEL      TRANSPORT  CLASS       HOLDS          CLAIMABLE        CLAIM     "
       "         PHASE    OSD\n"
       "n1    nvme-Samsung_X  931.5 GiB  Samsung X  nvme       ssd                        yes              "
       "n1-nvme-samsung-x  Ready    0\n"
       "n1    sda             3.6 TiB    WDC 4T     sata       hdd (SMR?)  ext4 (backup)  yes: WipeNeeded  n1-sda   "
       "          Pending  -\n"
       "n1    sdb             512 B      -          -          hdd         node OS        no: SystemDisk   -        "
       "          -        -\n"},
      // --node shows a node without the storage role too.
      {{"--node", "n2"},
       "NODE  DEVICE  SIZE     MODEL  TRANSPORT  CLASS  HOLDS  CLAIMABLE  CLAIM  PHASE  OSD\n"
       "n2    vda     1.5 KiB  QEMU   virtio     ssd           yes        -      -      -\n"},
      {{"--all"},
       "NODE  DEVICE          SIZE       MODEL      TRANSPORT  CLASS       HOLDS          CLAIMABLE        CLAIM     "
       "         PHASE    OSD\n"
       "n1    nvme-Samsung_X  931.5 GiB  Samsung X  nvme       ssd                        yes              "
       "n1-nvme-samsung-x  Ready    0\n"
       "n1    sda             3.6 TiB    WDC 4T     sata       hdd (SMR?)  ext4 (backup)  yes: WipeNeeded  n1-sda   "
       "          Pending  -\n"
       "n1    sdb             512 B      -          -          hdd         node OS        no: SystemDisk   -        "
       "          -        -\n"
       "n2    vda             1.5 KiB    QEMU       virtio     ssd                        yes              -        "
       "          -        -\n"},
      {{"--node", "n9"}, "NODE  DEVICE  SIZE  MODEL  TRANSPORT  CLASS  HOLDS  CLAIMABLE  CLAIM  PHASE  OSD\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.flags, " "));
    std::vector<std::string> args = {"storage", "devices"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = vost.run(args);
    // A node that doesn't exist, n9 here, isn't an error: the command succeeds and prints the bare
    // header.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// The table needs two lists, nodes and claims. When either can't be read nothing may be printed,
// since a table without the claims would show claimed drives as free.
TEST_F(StorageDevicesTest, DevicesTableIsWholeOrNothing) {
  server.on("GET", "/v1/location/nodes").json(200, R"({"items":[]})").json(200, kNodes);
  // The replies pair up by run: the first run gets two empty lists, the second gets full nodes but
  // a failing claims list.
  server.on("GET", "/v1/location/storagedevices")
      .json(200, R"({"items":[]})")
      .json(500, R"({"code":"internal","message":"store unavailable"})");
  auto r = vost.run({"storage", "devices"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "NODE  DEVICE  SIZE  MODEL  TRANSPORT  CLASS  HOLDS  CLAIMABLE  CLAIM  PHASE  OSD\n");
  r = vost.run({"storage", "devices"});
  EXPECT_EQ(r.exitCode, 1);
  // The nodes were available in this run, yet standard output stays empty: rows are written once
  // both lists are in.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: the server failed: store unavailable (context lab).\n");
}

// The first page has no items but does carry a continue token, so paging must go by the token and
// not stop at an empty page.
TEST_F(StorageDevicesTest, DevicesFollowPages) {
  server.on("GET", "/v1/location/nodes").handle([](const RecordedRequest& q) {
    // A request without a query is the first page. One with a query gets kNodes, which has no
    // continue token and so ends the paging.
    std::string body = q.query.empty() ? R"({"metadata":{"continue":"p2"},"items":[]})" : kNodes;
    return testing::Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = body};
  });
  server.on("GET", "/v1/location/storagedevices").json(200, R"({"items":[]})");
  auto r = vost.run({"storage", "devices", "--node", "n2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("n2    vda"), std::string::npos) << r.out;
  // Index 1 is the second request of the whole run: the token p2 from the first page comes back as
  // the continue parameter, with no other request in between.
  EXPECT_EQ(server.requests()[1].target, "/v1/location/nodes?continue=p2");
}

// ---------------------------------------------------------------- storage device

TEST_F(StorageDevicesTest, AddClaimsADrive) {
  // The location's reply is an empty object, so the name in the printed line must come from the
  // command's own request.
  server.on("POST", "/v1/location/storagedevices").json(201, "{}");
  // Without --name the claim is called after node and drive, in lower case and with "_" turned
  // into "-": n1 and nvme-Samsung_X give n1-nvme-samsung-x. spec.device keeps the drive's own
  // spelling. Flags that aren't given leave their keys out instead of sending false.
  struct Case {
    std::vector<std::string> args;
    std::string body, out;
  } cases[] = {
      {{"storage", "device", "add", "n1", "nvme-Samsung_X", "--wipe"},
       claimJSON("n1-nvme-samsung-x", R"({"node":"n1","device":"nvme-Samsung_X","wipe":true})"),
       "storagedevice n1-nvme-samsung-x claimed\n"},
      {{"storage", "device", "add", "n1", "sda", "--name", "spinner", "--assert-conventional",
        "--assert-power-loss-protection"},
       claimJSON("spinner",
                 R"({"node":"n1","device":"sda","assertPowerLossProtection":true,"assertConventional":true})"),
       "storagedevice spinner claimed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    auto r = vost.run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    RecordedRequest q = last();
    EXPECT_EQ(q.body, c.body);
    EXPECT_EQ(q.header("Content-Type"), "application/json");
    // Creating a claim goes out without an idempotency key, unlike the merge patches of drain,
    // remove and assert-conventional.
    EXPECT_EQ(q.header("Idempotency-Key"), "");
  }
}

// Each of these verbs sets one boolean in the claim's spec, and the merge patch leaves the other
// fields alone. Even remove is a PATCH that sets a mark, not a DELETE. The name is escaped in the
// path (a%2Fb) but printed as typed (a/b).
TEST_F(StorageDevicesTest, MarkersPatchTheClaim) {
  server.on("PATCH", "/v1/location/storagedevices/a%2Fb").json(200, "{}");
  server.on("PATCH", "/v1/location/storagedevices/n1-sda").json(200, "{}");
  struct Case {
    std::vector<std::string> args;
    std::string target, body, out;
  } cases[] = {
      {{"storage", "device", "drain", "a/b"},
       "/v1/location/storagedevices/a%2Fb",
       R"({"spec":{"drain":true}})",
       "storagedevice a/b: drain\n"},
      {{"storage", "device", "remove", "n1-sda"},
       "/v1/location/storagedevices/n1-sda",
       R"({"spec":{"remove":true}})",
       "storagedevice n1-sda: remove\n"},
      {{"storage", "device", "assert-conventional", "n1-sda"},
       "/v1/location/storagedevices/n1-sda",
       R"({"spec":{"assertConventional":true}})",
       "storagedevice n1-sda: assert-conventional\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    auto r = vost.run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    expectKeyedMergePatch(last(), c.target, c.body);
  }
}

// No claim has been read at this point, so the own-drive refusal rests on names: n1/sda has the
// default claim name n1-sda, which is the claim to be replaced.
TEST_F(StorageDevicesTest, ReplaceRefusesBeforeAnyRequest) {
  refused({"storage", "device", "replace", "n1-sda", "--with", "n1/sda"},
          "n1/sda is n1-sda's own drive: making its OSD again erases it (--wipe); a drive that was only away comes "
          "back as the same OSD by itself");
  // A value without a slash gets the same message as a missing --with, because neither names both
  // a node and a drive.
  refused({"storage", "device", "replace", "n1-sda", "--with", "sda"}, "--with NODE/DRIVE names the new drive");
  refused({"storage", "device", "replace", "n1-sda"}, "--with NODE/DRIVE names the new drive");
}

// Replacing reads the old claim, then creates a new one whose replaces field names it. The old
// claim itself is neither patched nor deleted by the command.
TEST_F(StorageDevicesTest, ReplaceClaimsTheNewDrive) {
  // Default names cut to 63 characters: the new claim's name stays within 63.
  const std::string longDrive = std::string(70, 'a');
  const std::string longName = api::StorageDeviceName("n1", longDrive);  // "n1-" and 60 a
  // Guards the setup: only a name already at the limit of 63 forces the command to shorten it
  // before adding "-2".
  ASSERT_EQ(longName.size(), 63u);
  // Cut to 61 characters, this one ends in a dash, which goes.
  const std::string dashDrive = std::string(57, 'a') + "-" + std::string(10, 'b');
  // "n1-", 57 a, the dash and two b make 63. Cutting to 61 leaves room for "-2" but ends in that
  // dash; without it 60 characters remain, and the new name has 62.
  const std::string dashName = api::StorageDeviceName("n1", dashDrive);
  ASSERT_EQ(dashName.size(), 63u);

  constexpr const char* kOld = R"({"kind":"StorageDevice","metadata":{"name":"n1-sda"},)"
                               R"("spec":{"node":"n1","device":"sda","assertConventional":true}})";
  server.on("GET", "/v1/location/storagedevices/n1-sda").json(200, kOld);
  // This reply still says n1-sda in its metadata, while the case below expects
  // "replaces":"spinner": the old name is taken from the command line, not from the reply.
  server.on("GET", "/v1/location/storagedevices/spinner").json(200, kOld);
  for (const std::string& drive : {longDrive, dashDrive})
    server.on("GET", "/v1/location/storagedevices/" + api::StorageDeviceName("n1", drive))
        .json(200, R"({"spec":{"node":"n1","device":")" + drive + R"(","assertPowerLossProtection":true}})");
  server.on("POST", "/v1/location/storagedevices").json(201, "{}");
  // name and spec are the parts of the expected POST body. In the first case the default name
  // n1-sda belongs to the old claim, so the new one becomes n1-sda-2; in the second n2-sdb is free
  // and needs no suffix.
  struct Case {
    std::vector<std::string> args;
    std::string name, spec, out;
  } cases[] = {
      // Its own drive: a new name, and what was asserted about the drive stays.
      {{"storage", "device", "replace", "n1-sda", "--with", "n1/sda", "--wipe"},
       "n1-sda-2",
       R"({"node":"n1","device":"sda","wipe":true,"replaces":"n1-sda","assertConventional":true})",
       "storagedevice n1-sda-2 claimed in n1-sda's place\n"},
      // Another drive: nothing asserted about the old one carries over.
      {{"storage", "device", "replace", "n1-sda", "--with", "n2/sdb"},
       "n2-sdb",
       R"({"node":"n2","device":"sdb","replaces":"n1-sda"})",
       "storagedevice n2-sdb claimed in n1-sda's place\n"},
      // A claim named with --name: its own drive under the default name.
      {{"storage", "device", "replace", "spinner", "--with", "n1/sda"},
       "n1-sda",
       R"({"node":"n1","device":"sda","replaces":"spinner","assertConventional":true})",
       "storagedevice n1-sda claimed in spinner's place\n"},
      {{"storage", "device", "replace", longName, "--with", "n1/" + longDrive, "--wipe"},
       longName.substr(0, 61) + "-2",
       R"({"node":"n1","device":")" + longDrive + R"(","wipe":true,"replaces":")" + longName +
           R"(","assertPowerLossProtection":true})",
       "storagedevice " + longName.substr(0, 61) + "-2 claimed in " + longName + "'s place\n"},
      {{"storage", "device", "replace", dashName, "--with", "n1/" + dashDrive, "--wipe"},
       dashName.substr(0, 60) + "-2",
       R"({"node":"n1","device":")" + dashDrive + R"(","wipe":true,"replaces":")" + dashName +
           R"(","assertPowerLossProtection":true})",
       "storagedevice " + dashName.substr(0, 60) + "-2 claimed in " + dashName + "'s place\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = server.requestCount();
    auto r = vost.run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    auto reqs = server.requests();
    // Exactly two requests per case, the GET of the old claim and the POST of the new one.
    ASSERT_EQ(reqs.size(), before + 2);
    EXPECT_EQ(reqs[before].method, "GET");
    EXPECT_EQ(reqs[before + 1].body, claimJSON(c.name, c.spec));
    EXPECT_EQ(reqs[before + 1].header("Idempotency-Key"), "");
  }

  // An unknown claim: the location's error, and nothing claimed.
  server.on("GET", "/v1/location/storagedevices/nope")
      .json(404, R"({"code":"not_found","message":"storagedevice nope not found"})");
  // Counted afresh, as the cases above have left their requests in the list.
  auto before = server.requestCount();
  auto r = vost.run({"storage", "device", "replace", "nope", "--with", "n1/sdc"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: storagedevice nope not found (context lab).\n");
  EXPECT_EQ(server.requestCount(), before + 1);
}

}  // namespace
}  // namespace vost::cli
