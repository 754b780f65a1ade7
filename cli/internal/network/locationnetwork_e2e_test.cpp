// location network as the built binary runs it against a recording fake
// location: the report, the retry of the move behind routers, the settings
// it PUTs, and the bad values: refused before any request, or after the GET
// (and a retry) with nothing PUT.
#include <gtest/gtest.h>

#include "internal/gocompat/time.h"
#include "testing/fake_location.h"

namespace vost::cli {
namespace {

// The tests queue answers on the fake location, run the command and then compare its exit code,
// its output and the requests the fake recorded. Bodies and reports are mostly compared whole, so
// a field or row too many fails as surely as a missing one. The record of requests keeps growing
// within a test, which is why the table tests note its length before each run and look only at
// what came after. Answers are made to differ between GET, POST and PUT wherever a test must show
// which of them the command used.
constexpr const char* kSettings = "/v1/location/network-settings";
constexpr const char* kRetry = "/v1/location/networksettings:retryDefaultRouters";
// Expected only after the path above was answered with 404.
constexpr const char* kRetryOld = "/v1/location/network-settings/default-routers/retry";

class LocationNetworkE2E : public testing::FakeLocationTest {};

// ---------------------------------------------------------------- the report

TEST_F(LocationNetworkE2E, Reports) {
  // Lies well between three and four hours back, so the seconds a run takes cannot change the "3h
  // ago" the report must show.
  std::string checked = go::now().Add(-3 * go::kHour - 10 * go::kMinute).UTC().Format(go::kRFC3339);
  // reply is the JSON the GET answers and out the complete standard output, column padding
  // included. A reworded label or a new longest label therefore changes the expected text of the
  // rows.
  struct Row {
    std::string name;
    std::string reply;
    std::string out;
  } rows[] = {
      {"observed",
       R"({"overlayNetworks":true,"defaultNetworksOff":["acme","beta"],
           "effectiveUnderlayMTU":1500,"maxOverlayMTU":1442,
           "underlay":{"underlayMTU":1500,"source":"probed","maxOverlayMTU":1442,"probed":1500,"probedNodes":3},
           "defaultRoutersStatus":{"phase":"stopped","stoppedIn":"moving","message":"acme/web has no uplink",
             "networks":["acme/web"],"nodes":[{"node":"n1","state":"done"},{"node":"n2","state":"failed","message":"ovn timed out"}],
             "skipped":["acme/old"]},
           "suggestedPublicAddress":"203.0.113.9",
           "nativePublicAddresses":["198.51.100.4","198.51.100.5"],
           "hairpinNAT":{"type":"HairpinNAT","status":"False","reason":"NoLoopback","message":"the router drops it"},
           "reachableFromInternet":{"type":"Reachable","status":"True","reason":"Probed"},
           "publicAddressChecks":[
             {"address":"203.0.113.9","source":"suggested","inside":"reachable","outside":"failed"},
             {"address":"198.51.100.4","source":"native","inside":"","outside":"pending","checkedAt":")" +
           checked + R"("}],
           "externalNetworks":{"inProjects":false,"message":"2 of 3 moved"}})",
       "Underlay MTU:                 1500 (the smallest path MTU 3 nodes probed); overlay networks up to 1442\n"
       "Default networks:             on, except for accounts acme, beta\n"
       "External networks:            location-wide (moving into the admin's and the system account's projects): "
       "2 of 3 moved\n"
       "Default external network:     none (default networks have node-local egress)\n"
       "Load balancer drain:          5m0s (a replica's connections before a rollout replaces it)\n"
       "Public addresses:             none declared (the platform sees this location connect from 203.0.113.9)\n"
       "Native public addresses:      198.51.100.4, 198.51.100.5 (load balancers' frontends on external networks)\n"
       "  203.0.113.9                 suggested; from inside: yes; from the internet: no\n"
       "  198.51.100.4                native; from inside: not checked; from the internet: not checked (checked 3h "
       "ago)\n"
       "ACME pre-check:               auto (probe through the name; compare DNS with the public addresses while "
       "hairpin NAT is missing)\n"
       "ACME caps per load balancer:  20 orders an hour, 100 a day, 25 names, paused after 5 failures in a row\n"
       "Hairpin NAT:                  False NoLoopback: the router drops it\n"
       "Reachable from the internet:  True Probed\n"
       "Default routers:              STOPPED in moving: acme/web has no uplink (fix it, then --default-routers "
       "retry)\n"
       "  n1                          done\n"
       "  n2                          failed: ovn timed out\n"
       "  skipped                     acme/old\n"},
      {"set and held",
       R"({"underlayMTU":1400,"defaultNetworks":false,"defaultExternalNetwork":"uplink","defaultRouters":"held",
           "loadBalancerDrainSeconds":90,"publicAddresses":["203.0.113.9","2001:db8::9"],"acmePrecheck":"dns",
           "loadBalancerACME":{"ordersPerHour":7,"names":-1},
           "effectiveUnderlayMTU":1400,"maxOverlayMTU":1342,"underlay":null,
           "defaultRoutersStatus":{"moved":4,"message":"held by the admin"},
           "suggestedPublicAddress":"203.0.113.9","externalNetworks":{"inProjects":true}})",
       "Underlay MTU:                 1400 (set); overlay networks up to 1342\n"
       "Default networks:             off (new instances list their nics)\n"
       "External networks:            in the admin's and the system account's projects\n"
       "Default external network:     uplink (default networks behind routers default)\n"
       "Load balancer drain:          1m30s (a replica's connections before a rollout replaces it)\n"
       "Public addresses:             203.0.113.9, 2001:db8::9\n"
       "ACME pre-check:               dns (compare DNS with the public addresses)\n"
       "ACME caps per load balancer:  7 orders an hour, 100 a day, 25 names, paused after 5 failures in a row\n"
       "Default routers:              4 default networks behind their routers; the move is held: held by the admin\n"},
      {"a move in progress",
       R"({"defaultExternalNetwork":"uplink","underlay":{"source":"setting","probed":1450},
           "defaultRoutersStatus":{"phase":"moving","networks":["a/default","b/default"]}})",
       "Underlay MTU:                 0 (set, below the probed 1450); overlay networks up to 0\n"
       "Default networks:             on\n"
       "Default external network:     uplink (default networks behind routers default)\n"
       "Load balancer drain:          5m0s (a replica's connections before a rollout replaces it)\n"
       "Public addresses:             none declared\n"
       "ACME pre-check:               auto (probe through the name; compare DNS with the public addresses while "
       "hairpin NAT is missing)\n"
       "ACME caps per load balancer:  20 orders an hour, 100 a day, 25 names, paused after 5 failures in a row\n"
       "Default routers:              moving, 2 networks\n"},
      // A status without an external network, a phase or a moved network says nothing.
      {"nothing to move", R"({"defaultRoutersStatus":{"message":"idle"},"underlay":{"source":"network"}})",
       "Underlay MTU:                 0 (the underlay network's; no node probed yet); overlay networks up to 0\n"
       "Default networks:             on\n"
       "Default external network:     none (default networks have node-local egress)\n"
       "Load balancer drain:          5m0s (a replica's connections before a rollout replaces it)\n"
       "Public addresses:             none declared\n"
       "ACME pre-check:               auto (probe through the name; compare DNS with the public addresses while "
       "hairpin NAT is missing)\n"
       "ACME caps per load balancer:  20 orders an hour, 100 a day, 25 names, paused after 5 failures in a row\n"},
  };
  // One reply per run, in the rows' order.
  for (const Row& row : rows) server.on("GET", kSettings).json(200, row.reply);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Requests of earlier rows stay in the record, so the count is taken before the run and not
    // assumed to be zero.
    size_t before = server.requestCount();
    auto r = vost.run({"location", "network"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Comparing the whole text also proves absence: "nothing to move" has a status in its reply,
    // yet no "Default routers" row may appear.
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
    auto reqs = server.requests();
    // Without flags the command must only read, so exactly one request is added.
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().method + " " + reqs.back().target, std::string("GET ") + kSettings);
  }
}

// ---------------------------------------------------------------- retry and hold

TEST_F(LocationNetworkE2E, RetryGoesToTheOlderPathAndPutsNothing) {
  // This answer has no move status, so the "moving" row checked below can only come from the
  // POST's answer.
  server.on("GET", kSettings).json(200, R"({"defaultExternalNetwork":"uplink"})");
  // The 404 is what sends the command on to the older path; AFailedRetryPutsNothing shows that a
  // 409 does not.
  server.on("POST", kRetry).json(404, R"({"code":"not_found","message":"no such route"})");
  server.on("POST", kRetryOld)
      .json(200, R"({"defaultExternalNetwork":"uplink","defaultRoutersStatus":{"phase":"moving","networks":["a"]}})");
  auto r = vost.run({"location", "network", "--default-routers", "retry"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The text has no singular form, so one network reads "1 networks".
  EXPECT_NE(r.out.find("Default routers:              moving, 1 networks\n"), std::string::npos) << r.out;
  auto reqs = server.requests();
  // A GET and two POSTs: a retry alone changes no setting, so no PUT may follow.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, std::string("GET ") + kSettings);
  // Reading is sent without a key; the requests that change something carry one.
  EXPECT_FALSE(reqs[0].has("Idempotency-Key"));
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target, std::string("POST ") + kRetry);
  EXPECT_EQ(reqs[2].method + " " + reqs[2].target, std::string("POST ") + kRetryOld);
  // Both attempts are plain actions, so neither has a body or names a content type.
  for (size_t i : {1, 2}) {
    EXPECT_EQ(reqs[i].body, "");
    EXPECT_FALSE(reqs[i].has("Content-Type"));
  }
  // The second attempt is a request of its own and gets a fresh key, not the one already spent on
  // the first path.
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K");
  EXPECT_EQ(reqs[2].header("Idempotency-Key"), "K-2");
}

TEST_F(LocationNetworkE2E, HoldPutsTheSettingsAsReadAndPrintsTheAnswer) {
  // Mixes settings with observed values such as effectiveUnderlayMTU, underlay and
  // publicAddressChecks. The command has to send the first kind back and leave out the second.
  server.on("GET", kSettings)
      .json(200, R"({"underlayMTU":1400,"overlayNetworks":true,"defaultNetworks":true,"defaultNetworksOff":["x"],
                     "defaultExternalNetwork":"uplink","loadBalancerDrainSeconds":60,"publicAddresses":["203.0.113.9"],
                     "acmePrecheck":"dns","loadBalancerACME":{"names":30},"effectiveUnderlayMTU":1400,
                     "underlay":{"source":"setting"},"publicAddressChecks":[]})");
  // Answers with far less than was sent, and with 2 moved networks that the GET did not mention,
  // so the report shows whether it was made from this answer.
  server.on("PUT", kSettings).json(200, R"({"defaultRouters":"held","defaultRoutersStatus":{"moved":2}})");
  auto r = vost.run({"location", "network", "--default-routers", "hold"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Default routers:              2 default networks behind their routers; the move is held\n"),
            std::string::npos)
      << r.out;
  auto reqs = server.requests();
  // hold is only a setting, so there is a GET and a PUT but no POST.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target, std::string("PUT ") + kSettings);
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].header("Idempotency-Key"), "K");
  // The body is compared byte for byte, key order included. "defaultRouters":"held" is the one
  // addition. "defaultNetworks":true stays as read, although "--default-networks true" would have
  // removed it, because that flag was not given.
  EXPECT_EQ(reqs[1].body,
            R"({"underlayMTU":1400,"overlayNetworks":true,"defaultNetworks":true,"defaultNetworksOff":["x"],)"
            R"("defaultExternalNetwork":"uplink","defaultRouters":"held","loadBalancerDrainSeconds":60,)"
            R"("publicAddresses":["203.0.113.9"],"acmePrecheck":"dns","loadBalancerACME":{"names":30}})");
}

TEST_F(LocationNetworkE2E, RetryThenPutStartsFromTheRetrysAnswer) {
  // The value "old" must not turn up in the PUT; it would if the settings were still built from
  // this first answer.
  server.on("GET", kSettings).json(200, R"({"defaultExternalNetwork":"old"})");
  server.on("POST", kRetry).json(200, R"({"defaultExternalNetwork":"uplink","underlayMTU":1400})");
  server.on("PUT", kSettings).json(200, "{}");
  // Gives retry together with a setting flag, the case in which all three requests are sent.
  auto r = vost.run({"location", "network", "--default-routers", "retry", "--underlay-mtu", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // uplink comes from the retry's answer, and its underlayMTU of 1400 is gone because the given 0
  // replaced it and a zero is left out of the body.
  EXPECT_EQ(reqs[2].body, R"({"defaultExternalNetwork":"uplink"})");
  // The retry used up the first key, so the PUT has the second.
  EXPECT_EQ(reqs[2].header("Idempotency-Key"), "K-2");
}

// ---------------------------------------------------------------- what each flag PUTs

TEST_F(LocationNetworkE2E, FlagsChangeOnlyWhatTheyName) {
  // Holds values away from their defaults, such as a held move, a drain of 60 and a names cap of
  // 30, so that a flag resetting a field it does not name would show in the body.
  constexpr const char* kRead =
      R"({"underlayMTU":1400,"overlayNetworks":true,"defaultNetworks":false,"defaultRouters":"held",)"
      R"("loadBalancerDrainSeconds":60,"publicAddresses":["203.0.113.9"],"acmePrecheck":"dns",)"
      R"("loadBalancerACME":{"names":30}})";
  // The end of the body shared by the rows that leave the drain, the addresses, the pre-check and
  // the caps alone.
  constexpr const char* kRest =
      R"("loadBalancerDrainSeconds":60,"publicAddresses":["203.0.113.9"],"acmePrecheck":"dns",)"
      R"("loadBalancerACME":{"names":30}})";
  // body is the exact PUT expected for the flags. " a, ,b " must arrive as ["a","b"], 1h30m as
  // 5400 seconds, and a cleared value must vanish from the JSON: the drain of 0, the auto
  // pre-check and the empty address list have no key.
  struct Row {
    std::vector<std::string> flags;
    std::string body;
  } rows[] = {
      {{"--underlay-mtu", "0"},
       std::string(R"({"overlayNetworks":true,"defaultNetworks":false,"defaultRouters":"held",)") + kRest},
      {{"--default-networks", "true"},
       std::string(R"({"underlayMTU":1400,"overlayNetworks":true,"defaultRouters":"held",)") + kRest},
      {{"--default-networks", "F", "--default-routers", "auto"},
       std::string(R"({"underlayMTU":1400,"overlayNetworks":true,"defaultNetworks":false,)") + kRest},
      {{"--default-networks-off", " a, ,b ", "--default-external-network", "uplink"},
       std::string(
           R"({"underlayMTU":1400,"overlayNetworks":true,"defaultNetworks":false,"defaultNetworksOff":["a","b"],)"
           R"("defaultExternalNetwork":"uplink","defaultRouters":"held",)") +
           kRest},
      {{"--lb-drain", "0", "--acme-precheck", "auto"},
       R"({"underlayMTU":1400,"overlayNetworks":true,"defaultNetworks":false,"defaultRouters":"held",)"
       R"("publicAddresses":["203.0.113.9"],"loadBalancerACME":{"names":30}})"},
      {{"--lb-drain", "1h30m", "--public-address", " 198.51.100.4,,2001:db8::1", "--public-address", "192.0.2.1"},
       R"({"underlayMTU":1400,"overlayNetworks":true,"defaultNetworks":false,"defaultRouters":"held",)"
       R"("loadBalancerDrainSeconds":5400,"publicAddresses":["198.51.100.4","2001:db8::1","192.0.2.1"],)"
       R"("acmePrecheck":"dns","loadBalancerACME":{"names":30}})"},
      {{"--public-address", ""},
       R"({"underlayMTU":1400,"overlayNetworks":true,"defaultNetworks":false,"defaultRouters":"held",)"
       R"("loadBalancerDrainSeconds":60,"acmePrecheck":"dns","loadBalancerACME":{"names":30}})"},
      // The caps held only names: dropping it drops the record.
      {{"--lb-acme-names", "0"},
       R"({"underlayMTU":1400,"overlayNetworks":true,"defaultNetworks":false,"defaultRouters":"held",)"
       R"("loadBalancerDrainSeconds":60,"publicAddresses":["203.0.113.9"],"acmePrecheck":"dns"})"},
      {{"--lb-acme-orders-per-hour", "10", "--lb-acme-orders-per-day", "50", "--lb-acme-pause-after", "3"},
       R"({"underlayMTU":1400,"overlayNetworks":true,"defaultNetworks":false,"defaultRouters":"held",)"
       R"("loadBalancerDrainSeconds":60,"publicAddresses":["203.0.113.9"],"acmePrecheck":"dns",)"
       R"("loadBalancerACME":{"ordersPerHour":10,"ordersPerDay":50,"names":30,"pauseAfterFailures":3}})"},
  };
  // This one answer serves all rows and the fake does not apply the PUTs, so each row starts from
  // the same settings and the rows do not depend on their order.
  server.on("GET", kSettings).json(200, kRead);
  server.on("PUT", kSettings).json(200, "{}");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags[0]);
    size_t before = server.requestCount();
    std::vector<std::string> args = {"location", "network"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = vost.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto reqs = server.requests();
    // One GET and one PUT, however many flags the row gives: the changes are gathered into a
    // single request.
    ASSERT_EQ(reqs.size(), before + 2);
    EXPECT_EQ(reqs.back().method, "PUT");
    EXPECT_EQ(reqs.back().body, row.body);
  }
}

TEST_F(LocationNetworkE2E, CapsMadeWhenAbsentAndDrainZeroShowsTheDefault) {
  // There is no caps record here, so the command has to make one before it can set names.
  server.on("GET", kSettings).json(200, R"({"loadBalancerDrainSeconds":60})");
  // Sends the PUT's body back as the answer, so the report below is made from exactly what the
  // command sent.
  server.on("PUT", kSettings).handle([](const testing::RecordedRequest& q) {
    return testing::Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = q.body};
  });
  auto r = vost.run({"location", "network", "--lb-acme-names", "30", "--lb-drain", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The drain of 60 was replaced by 0 and is therefore left out, and the new record holds only the
  // cap that was given.
  EXPECT_EQ(reqs[1].body, R"({"loadBalancerACME":{"names":30}})");
  EXPECT_NE(r.out.find("Load balancer drain:"), std::string::npos);
  // A drain left out of the answer is shown as the default of five minutes, not as zero.
  EXPECT_NE(r.out.find("  5m0s (a replica's"), std::string::npos) << r.out;
  // Only names was set; the 20 and 100 are defaults filled in for the report and were not part of
  // the PUT.
  EXPECT_NE(r.out.find("  20 orders an hour, 100 a day, 30 names,"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------- bad values

// --acme-precheck and --default-routers are refused before any request. A bad
// drain or default-networks value is found while the new settings are built:
// after the GET and after the retry the same run asked for (which has gone
// out by then), and nothing is PUT.
TEST_F(LocationNetworkE2E, BadValuesAndWhatWasSentBeforeThem) {
  // All three requests have a good answer ready, so a request sent by mistake would succeed and be
  // caught by the list of sent requests instead of by another error.
  server.on("GET", kSettings).json(200, "{}");
  server.on("POST", kRetry).json(200, "{}");
  server.on("PUT", kSettings).json(200, "{}");
  const std::string get = std::string("GET ") + kSettings, retry = std::string("POST ") + kRetry;
  // These are the complete error output, prefix and newline included, so nothing else may be
  // printed there.
  const std::string precheck = "error: --acme-precheck is auto or dns\n",
                    routers = "error: --default-routers is hold, auto or retry\n",
                    networks = "error: --default-networks is true or false\n",
                    drain = "error: --lb-drain is whole seconds, 0 or more (e.g. 5m)\n";
  // sent lists the requests expected in order, and is empty when the value is refused up front.
  // The row with "DNS" combines a bad drain, a retry and a bad pre-check: the pre-check's error
  // wins and even the retry is not sent, since that check comes first.
  struct Row {
    std::vector<std::string> flags;
    std::string err;
    std::vector<std::string> sent;
  } rows[] = {
      {{"--acme-precheck", "x"}, precheck, {}},
      {{"--default-routers", "x"}, routers, {}},
      {{"--lb-drain", "1.5s", "--default-routers", "retry", "--acme-precheck", "DNS"}, precheck, {}},
      {{"--default-networks", "maybe"}, networks, {get}},
      {{"--default-networks", ""}, networks, {get}},
      {{"--lb-drain", "1.5s"}, drain, {get}},
      {{"--lb-drain=-5s"}, drain, {get}},
      {{"--default-routers", "retry", "--lb-drain", "1.5s"}, drain, {get, retry}},
      {{"--default-networks", "maybe", "--default-routers", "retry"}, networks, {get, retry}},
      // The settings are built in their order: the default networks before the drain.
      {{"--lb-drain", "-1s", "--default-networks", "yes"}, networks, {get}},
  };
  for (const Row& row : rows) {
    // Names the row by its first flag, which two rows can share, so the expected error helps to
    // tell them apart.
    SCOPED_TRACE(row.flags[0]);
    const size_t before = server.requestCount();
    std::vector<std::string> args = {"location", "network"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1);
    // The report is printed only after the last request succeeded, so a failed run leaves standard
    // output empty even when the GET went well.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    auto reqs = server.requests();
    std::vector<std::string> sent;
    // Starts at the count taken before the run, which leaves out the requests of earlier rows.
    for (size_t i = before; i < reqs.size(); ++i) sent.push_back(reqs[i].method + " " + reqs[i].target);
    // Comparing the list checks the order as well as the number: a bad drain beside a retry must
    // show the GET and then the POST, with no PUT after them.
    EXPECT_EQ(sent, row.sent);
  }
}

TEST_F(LocationNetworkE2E, AFailedRetryPutsNothing) {
  server.on("GET", kSettings).json(200, "{}");
  // A conflict is a real refusal and not a missing route, so the command must report it and not
  // try the older path.
  server.on("POST", kRetry).json(409, R"({"code":"conflict","message":"the move is not stopped"})");
  // --underlay-mtu alone would cause a PUT, so its absence below is due to the failed retry.
  auto r = vost.run({"location", "network", "--default-routers", "retry", "--underlay-mtu", "1400"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // Looks only for the location's own message, leaving open how the command words the text around
  // it.
  EXPECT_NE(r.err.find("the move is not stopped"), std::string::npos) << r.err;
  // The GET and the one POST. A third request would be either the older retry path or the PUT, and
  // both are wrong here.
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(LocationNetworkE2E, TheLocationHubListsItsNetworkCommands) {
  // Help is answered without the location, so no replies are set up.
  auto r = vost.run({"location", "--help"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The line break, the two spaces and the space after the name tie the match to an entry of the
  // command list; the word "network" within a description would not satisfy it.
  EXPECT_NE(r.out.find("\n  network "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  address-ranges "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vost::cli
