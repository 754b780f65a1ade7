// location address-ranges as the built binary runs it against a recording
// fake location: what it saw on the underlay's subnets, and `set` with its
// second confirmation over addresses seen in use.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// Runs `location address-ranges` and its set subcommand against a fake location, and checks both
// the exact output and the requests that were recorded. The reading half feeds canned subnets and
// compares the text and JSON forms. The set half scripts pairs of answers, a refusal and then the
// reply to the confirmed PUT, and checks that the second request goes out just after a yes.
// Request counts matter throughout, since they show that a refused or declined command sent
// nothing more.
constexpr const char* kSeen = "/v1/location/checklist/seen/address-ranges";
constexpr const char* kSubnet = "/v1/location/address-ranges/underlay-v4";

// The first and third lease differ just in lastSeen, so they must print once. The second subnet
// has allocation "none" and an ARP record with a message but no time, which must print the message
// without a line on other hosts.
constexpr const char* kTwoSubnets = R"({"subnets":[
  {"subnet":"underlay-v4","network":"underlay","cidr":"10.3.0.0/16","gateway":"10.3.0.1",
   "allocationRanges":["10.3.100.20-10.3.100.200","10.3.101.1-10.3.101.9"],
   "nodes":["10.3.0.11","10.3.0.12"],"reserved":["10.3.0.5"],
   "leases":[
     {"address":"10.3.0.21","source":"installer","node":"n4","server":"10.3.0.1","lastSeen":"2026-07-01T09:00:00Z"},
     {"address":"10.3.0.22","source":"dhcp","node":"n5","lastSeen":"2026-07-01T09:01:00Z"},
     {"address":"10.3.0.21","source":"installer","node":"n4","server":"10.3.0.1","lastSeen":"2026-07-01T09:30:00Z"}],
   "arp":{"at":"2026-07-01T10:04:05Z","node":"n1","addresses":[],"message":"swept 254 addresses"}},
  {"subnet":"underlay-v6","network":"underlay6","cidr":"fd00:3::/64","allocation":"none",
   "arp":{"addresses":[],"message":"no sweep yet: no node on this subnet"}}]})";

// The sweep at 10:04:05Z prints as 12:04:05, because Paris is two hours ahead of UTC in July. The
// values start in different columns in the two blocks, as each subnet is aligned by itself.
constexpr const char* kTwoSubnetsText =
    "Subnet underlay-v4 (10.3.0.0/16) on network underlay\n"
    "  ranges       10.3.100.20-10.3.100.200, 10.3.101.1-10.3.101.9\n"
    "  gateway      10.3.0.1\n"
    "  nodes        10.3.0.11, 10.3.0.12\n"
    "  reserved     10.3.0.5\n"
    "  DHCP leases  10.3.0.21 (n4's installer's, from 10.3.0.1), 10.3.0.22 (n5's)\n"
    "  other hosts  nothing else (ARP from n1, 2026-07-01 12:04:05)\n"
    "               swept 254 addresses\n"
    "\n"
    "Subnet underlay-v6 (fd00:3::/64) on network underlay6\n"
    "  ranges  none yet: Vostrel hands out none of its addresses\n"
    "          no sweep yet: no node on this subnet\n"
    "\n"
    "Your router's DHCP pool must not overlap the ranges: Vostrel can't read it.\n";

// Pins the command's time zone, so that the sweep's local time is the same on every machine.
class AddressRangesE2E : public testing::FakeLocationTest {
 protected:
  void SetUp() override {
    FakeLocationTest::SetUp();
    vost.tz = "Europe/Paris";
  }
};

// ---------------------------------------------------------------- what the location saw

TEST_F(AddressRangesE2E, ShowsWhatTheLocationSaw) {
  // One registered answer serves both runs of the loop.
  server.on("GET", kSeen).json(200, kTwoSubnets);
  // Any output but json is the text.
  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"-o", "yaml"}}) {
    std::vector<std::string> args = {"location", "address-ranges"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kTwoSubnetsText);
    EXPECT_EQ(r.err, "");
  }
  auto reqs = server.requests();
  // One GET per run: showing the subnets makes no second request.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, kSeen);
}

// A subnet with neither ranges nor an allocation, which reads as open for any address. The same
// reply is then printed as JSON.
TEST_F(AddressRangesE2E, AnyAddressesAndJSON) {
  server.on("GET", kSeen)
      .json(
          200,
          R"({"subnets":[{"subnet":"u","network":"n","cidr":"10.0.0.0/24","arp":{"node":"n1","addresses":["10.0.0.9"]}}]})");
  auto r = vost.run({"location", "address-ranges", "--refresh"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // An ARP record without a time and without a message prints nothing.
  EXPECT_EQ(r.out,
            "Subnet u (10.0.0.0/24) on network n\n"
            "  ranges  none: Vostrel may hand out any of its addresses\n"
            "\n"
            "Your router's DHCP pool must not overlap the ranges: Vostrel can't read it.\n");
  r = vost.run({"location", "address-ranges", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Fields left empty are dropped from the JSON rather than written as null: no gateway, nodes,
  // leases or allocation, and inside arp no time or message. The ARP addresses do show here,
  // although the text form hides them without a time.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"subnets\": [\n"
            "    {\n"
            "      \"subnet\": \"u\",\n"
            "      \"network\": \"n\",\n"
            "      \"cidr\": \"10.0.0.0/24\",\n"
            "      \"arp\": {\n"
            "        \"node\": \"n1\",\n"
            "        \"addresses\": [\n"
            "          \"10.0.0.9\"\n"
            "        ]\n"
            "      }\n"
            "    }\n"
            "  ]\n"
            "}\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // --refresh changes just the query of the request; the second run, without it, asks for the bare
  // path.
  EXPECT_EQ(reqs[0].target, std::string(kSeen) + "?refresh=true");
  EXPECT_EQ(reqs[1].target, kSeen);
}

// An empty list prints nothing at all, not even the note on the router's DHCP pool.
TEST_F(AddressRangesE2E, NoSubnetsPrintNothing) {
  server.on("GET", kSeen).json(200, R"({"subnets":[]})");
  auto r = vost.run({"location", "address-ranges"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// A location without these endpoints may answer 405 or 404, and both must turn into the message
// about an earlier release. The location's own message is not shown.
TEST_F(AddressRangesE2E, OlderLocation) {
  server.on("GET", kSeen).json(405, R"({"message":"method not allowed"})");
  server.on("PUT", kSubnet).json(404, R"({"code":"not_found","message":"no such route"})");
  auto r = vost.run({"location", "address-ranges"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: this location shows no address ranges (it runs an earlier release)\n");
  r = vost.run({"location", "address-ranges", "set", "underlay-v4", "10.3.100.20-10.3.100.200"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: this location can't set address ranges (it runs an earlier release)\n");
  // One request for each command: set stops at the first failed PUT and neither asks nor tries
  // again.
  EXPECT_EQ(server.requestCount(), 2u);
}

// ---------------------------------------------------------------- set

constexpr const char* kNotWritten =
    R"({"subnet":"underlay-v4","ranges":["10.3.0.20-10.3.0.30"],"written":false,"seen":[
         {"address":"10.3.0.21","source":"lease","message":"10.3.0.21: n4's installer's DHCP lease"},
         {"address":"10.3.0.25","source":"arp","message":"10.3.0.25 answered ARP"}]})";
// The answer of a successful save has no "seen" key, so the closing line must be built from the
// subnet and ranges alone.
constexpr const char* kWritten = R"({"subnet":"underlay-v4","ranges":["10.3.0.20-10.3.0.30"],"written":true})";
// The command prints the location's messages as they came, indented by two spaces, under a heading
// with the ranges from the reply.
constexpr const char* kSeenLines =
    "Vostrel saw these addresses in use in 10.3.0.20-10.3.0.30:\n"
    "  10.3.0.21: n4's installer's DHCP lease\n"
    "  10.3.0.25 answered ARP\n";
// Ends without a line break, as the answer is typed on the same line. Input isn't echoed into the
// output, so in the expected text the next sentence follows the question directly.
constexpr const char* kQuestion = "Vostrel would hand them out too. Save the ranges anyway? [y/N] ";

// Each row is one run of set over two addresses in use. It varies the flags, the text on stdin and
// the second answer, and expects the exit code, both output streams and the number of PUTs.
TEST_F(AddressRangesE2E, SetAsksOnceMoreOverAddressesInUse) {
  struct Row {
    std::string name;
    std::vector<std::string> flags;
    // nullopt gives the run no stdin text, for rows that must not ask; an empty string is input
    // that ends before any answer, which counts as a no. The " Yes " row shows that spaces and
    // case don't matter.
    std::optional<std::string> stdinText;
    std::string second;  // the second PUT's answer ("" for none expected)
    int exitCode;
    std::string out;
    std::string err;
  } rows[] = {
      {"yes",
       {},
       " Yes \n",
       kWritten,
       0,
       std::string(kSeenLines) + kQuestion + "Subnet underlay-v4: Vostrel hands out 10.3.0.20-10.3.0.30.\n",
       ""},
      {"--yes",
       {"--yes"},
       std::nullopt,
       kWritten,
       0,
       std::string(kSeenLines) + "Subnet underlay-v4: Vostrel hands out 10.3.0.20-10.3.0.30.\n",
       ""},
      {"no answer", {}, "", "", 1, std::string(kSeenLines) + kQuestion, "error: not saved; nothing was changed\n"},
      {"empty line", {}, "\n", "", 1, std::string(kSeenLines) + kQuestion, "error: not saved; nothing was changed\n"},
      {"no", {}, "n\n", "", 1, std::string(kSeenLines) + kQuestion, "error: not saved; nothing was changed\n"},
      {"more seen",
       {"--yes"},
       std::nullopt,
       kNotWritten,
       1,
       kSeenLines,
       "error: more addresses were seen in use meanwhile: run it again\n"},
  };
  // The answers of every run, in the rows' order.
  for (const Row& row : rows) {
    // Every row starts with a refusal. The second answer is queued just for rows that expect a
    // second PUT: an unexpected one would use up the next row's answer, and a missing one would
    // leave an answer over for it.
    server.on("PUT", kSubnet).json(200, kNotWritten);
    if (!row.second.empty()) server.on("PUT", kSubnet).json(200, row.second);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The server records requests across all rows, so the count before the run marks where this
    // row's own requests begin.
    size_t before = server.requestCount();
    std::vector<std::string> args = {"location", "address-ranges", "set", "underlay-v4", "10.3.0.20-10.3.0.30"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = vost.run(args, row.stdinText);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    auto reqs = server.requests();
    reqs.erase(reqs.begin(), reqs.begin() + static_cast<std::ptrdiff_t>(before));
    // Declining must end the command after the first PUT, so nothing has been saved by then.
    ASSERT_EQ(reqs.size(), row.second.empty() ? 1u : 2u);
    EXPECT_EQ(reqs[0].method + " " + reqs[0].target, std::string("PUT ") + kSubnet);
    // The first PUT has no "confirm" key at all, with --yes too: the flag answers the question but
    // confirms nothing in advance.
    EXPECT_EQ(reqs[0].body, R"({"ranges":["10.3.0.20-10.3.0.30"]})");
    EXPECT_TRUE(reqs[0].has("Idempotency-Key"));
    if (reqs.size() == 2) {
      // The confirmed addresses are exactly those of the refusal, in its order, and the ranges are
      // sent again unchanged.
      EXPECT_EQ(reqs[1].body, R"({"ranges":["10.3.0.20-10.3.0.30"],"confirm":["10.3.0.21","10.3.0.25"]})");
      // The two bodies differ, so the second PUT needs a key of its own; under the first key it
      // could be taken for a repeat of the refused request.
      EXPECT_NE(reqs[1].header("Idempotency-Key"), reqs[0].header("Idempotency-Key"));
    }
  }
}

// Ranges over no address in use are saved with a single PUT and no question, and bad arguments are
// refused before any request.
TEST_F(AddressRangesE2E, SetWrittenAtOnceAndRefusals) {
  // The slash in the subnet's name must arrive escaped, or the path would have one segment more
  // and miss this route.
  server.on("PUT", "/v1/location/address-ranges/a%2Fb")
      .json(200, R"({"subnet":"a/b","ranges":["10.0.0.2-10.0.0.9","10.0.1.2-10.0.1.9"],"written":true})");
  auto r = vost.run({"location", "address-ranges", "set", "a/b", "10.0.0.2-10.0.0.9", "10.0.1.2-10.0.1.9"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Subnet a/b: Vostrel hands out 10.0.0.2-10.0.0.9, 10.0.1.2-10.0.1.9.\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"ranges":["10.0.0.2-10.0.0.9","10.0.1.2-10.0.1.9"]})");
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "K");

  // A name that can't be a path segment, a subnet without a range, and no arguments at all.
  for (std::vector<std::string> args : {std::vector<std::string>{"..", "10.0.0.2-10.0.0.9"}, {"underlay-v4"}, {}}) {
    std::vector<std::string> full = {"location", "address-ranges", "set"};
    full.insert(full.end(), args.begin(), args.end());
    r = vost.run(full);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  }
  // Still just the PUT from above, so none of the three reached the server.
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace vost::cli
