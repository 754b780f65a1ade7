/*
 * Tests the load balancer spec and its helpers by feeding JSON to the decoder and comparing the
 * exact error text, or the value and encoding that come back. The table tests start from one small
 * valid spec, damage it in a single edit and expect the one message that edit should raise, so the
 * order of the checks is pinned as well as their wording. The edits are closures over a JSON
 * document, which lets the small builders for groups, listeners and certificates be combined
 * freely. Later tests call the accessors directly, partly on specs decoded without the cross
 * checks, and the last ones encode what was decoded and compare it with the input byte for byte.
 */
#include "api/v1/loadbalancer.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

// g++ 12 warns about every designated initializer that leaves members to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "api/v1/testspec.h"
#include "internal/gocompat/format.h"
#include "vost_constants.h"

namespace vost::api {
namespace {

using nlohmann::json;

using testspec::decodeError;

// The name doubles as the value of the app label, so groups made with different names also select
// different backends. The backends hold a selector from the start: a test that wants nics or
// nothing must remove it first, or it runs into the rule that only one way of choosing is given.
json group(const std::string& name, int port = 8080) {
  // The JSON library reads a brace list as an object when every element is a pair that starts with
  // a string, and as an array otherwise. The depth of the braces therefore decides the shape, and
  // one pair of braces too few or too many changes the document rather than failing to compile.
  return {{"name", name}, {"port", port}, {"backends", {{"selector", {{"matchLabels", {{"app", name}}}}}}}};
}

// A valid proxy load balancer with one tcp listener on port 80 sending to "web".
json baseLB() {
  // json::array fixes the type of the two lists, so that a list of one object isn't left to the
  // brace rules. Replicas, subnets and tls are absent on purpose: they are optional, and the cases
  // add them when they are what is being tested.
  return {{"kind", "proxy"},
          {"frontend", {{"network", "net"}}},
          {"listeners", json::array({{{"port", 80}, {"protocol", "tcp"}, {"targetGroup", "web"}}})},
          {"targetGroups", json::array({group("web")})}};
}

// One row of a table test: how to change the valid spec, and the message that change must give.
struct Case {
  std::string name;
  // Changes the spec in place. It may also replace the whole document, as the case without a spec
  // does.
  std::function<void(json&)> edit;
  std::string want;  // without the "LoadBalancer spec: " in front; "" for valid
};

// Runs each row on its own and goes on after a failed one, since EXPECT doesn't end the test. The
// rows' closures may hold references to locals of the calling test, because they are all called
// before this returns.
void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // A new spec for each row, so an edit can't leak into the next one and rows can be added,
    // moved or removed freely.
    json spec = baseLB();
    c.edit(spec);
    // The prefix is added only to a real message. With it on an empty one, a valid spec, for which
    // decodeError gives an empty string, would never match.
    std::string want = c.want.empty() ? "" : "LoadBalancer spec: " + c.want;
    // The comparison is for the full text, so a spec with two faults shows which check comes
    // first. The name and the edited JSON are printed on failure, because the line number is the
    // same for all rows.
    EXPECT_EQ(decodeError("LoadBalancer", spec.dump()), want) << c.name << ": " << spec.dump();
  }
}

// A listener with nowhere to send to, which isn't valid by itself for any protocol tested here; it
// serves the case where neither rules nor a default are given.
json listener(int port, const std::string& protocol) {
  return {{"port", port}, {"protocol", protocol}};
}

// An https listener complete enough to pass its own checks: one host, its certificate and one
// target group. The default group is the one baseLB defines, so a test that renames or replaces
// that group must keep the name web or pass another.
json https(int port, const std::string& host, const json& certificate, const std::string& tg = "web") {
  return {{"port", port},
          {"protocol", "https"},
          {"targetGroup", tg},
          {"tls", {{"host", host}, {"certificate", certificate}}}};
}

// Names a secret that is never looked up: decoding checks the form of the two names, not whether
// the store exists.
const json kSecretCert = {{"secret", {{"secretStore", "certs"}, {"secret", "web-tls"}}}};
// An empty object is a choice of ACME without an account of its own, which is different from
// leaving acme out. The account then comes from the load balancer's tls, or is "default".
const json kACMECert = {{"acme", json::object()}};

// Checks the fields around the listeners and groups. Several edits break more than one rule, and
// the expected text tells which is seen first: an empty document lacks everything but is reported
// for its kind, and an empty targetGroups leaves the listener's "web" dangling but is reported as
// a missing group. Names and kinds are case-sensitive, so "L4" and "Net" fail.
TEST(LoadBalancerSpec, Envelope) {
  std::vector<std::string> subnets17;
  // The upper-case names would each fail as a name. The expected message is the one about the
  // number, 17 against a limit of 16, which pins that the count is checked before the entries.
  for (int i = 0; i < 17; i++) subnets17.push_back("BAD" + std::to_string(i));
  runCases({
      {"valid", [](json&) {}, ""},
      {"missing spec", [](json& s) { s = json::object(); }, "kind is required: l4 or proxy"},
      {"bad kind", [](json& s) { s["kind"] = "L4"; }, "kind must be l4 or proxy, not \"L4\""},
      {"network of another project", [](json& s) { s["frontend"]["network"] = "other/net"; },
       "frontend.network: other/net: a load balancer's frontend is on a network of its own project or an external "
       "network; other projects' networks aren't supported yet"},
      {"empty network", [](json& s) { s["frontend"]["network"] = ""; }, "frontend.network is required"},
      {"invalid network", [](json& s) { s["frontend"]["network"] = "Net"; }, "frontend.network is required"},
      {"bad router", [](json& s) { s["frontend"]["router"] = "-r"; }, "frontend.router: \"-r\" is not a valid name"},
      {"address with zone", [](json& s) { s["frontend"]["address"] = "fe80::1%eth0"; },
       "frontend.address \"fe80::1%eth0\" is not an address"},
      {"address", [](json& s) { s["frontend"]["address"] = "2001:db8::5"; }, ""},
      {"17 subnets", [&](json& s) { s["subnets"] = subnets17; }, "subnets: at most 16"},
      {"subnet of another project",
       [](json& s) {
         // The first entry is valid, so the index in the message has to be that of the second one,
         // 1. A slash is read as another project's subnet and gets its own message instead of the
         // one for a bad name.
         s["subnets"] = {"a", "p/b"};
       },
       "subnets[1]: p/b: a load balancer is attached to subnets of its own project; other projects' aren't supported "
       "yet"},
      {"subnet name", [](json& s) { s["subnets"] = {"a_b"}; }, "subnets[0]: \"a_b\" is not a valid name"},
      {"subnet twice",
       [](json& s) {
         // A repeat is reported at the later entry: the first "a" is at 0, the message names index
         // 2.
         s["subnets"] = {"a", "b", "a"};
       },
       "subnets[2]: a is listed twice"},
      {"l4 replicas", [](json& s) { s["kind"] = "l4", s["replicas"] = 2; },
       "replicas are for proxy load balancers: an l4 load balancer runs nothing"},
      {"proxy 0 replicas", [](json& s) { s["replicas"] = 0; }, ""},
      {"proxy 8 replicas", [](json& s) { s["replicas"] = 8; }, ""},
      {"proxy 9 replicas", [](json& s) { s["replicas"] = 9; }, "replicas must be between 1 and 8"},
      {"proxy -1 replicas", [](json& s) { s["replicas"] = -1; }, "replicas must be between 1 and 8"},
      {"no groups", [](json& s) { s["targetGroups"] = json::array(); }, "targetGroups: at least one is required"},
      {"33 groups",
       [](json& s) {
         // baseLB already has the group web, so 32 more, g0 to g31, make 33, one over the limit.
         // Their names differ, which keeps the duplicate-name rule out of it.
         for (int i = 0; i < 32; i++) s["targetGroups"].push_back(group("g" + std::to_string(i)));
       },
       "targetGroups: at most 32"},
      {"group twice", [](json& s) { s["targetGroups"].push_back(group("web", 81)); },
       "targetGroups[1]: name web is used twice"},
      {"group's own error", [](json& s) { s["targetGroups"][0]["port"] = 0; },
       "targetGroups[0]: port must be between 1 and 65535"},
      {"no listeners", [](json& s) { s["listeners"] = json::array(); }, "listeners: at least one is required"},
      {"33 listeners",
       [](json& s) {
         // The 32 added listeners take ports 1000 to 1031 and the first one has port 80, so there
         // are 33 listeners and no port clash that could be reported instead.
         for (int i = 0; i < 32; i++)
           s["listeners"].push_back({{"port", 1000 + i}, {"protocol", "tcp"}, {"targetGroup", "web"}});
       },
       "listeners: at most 32"},
      {"misspelt key", [](json& s) { s["targetgroup"] = 1; }, "json: unknown field \"targetgroup\""},
  });
}

// Covers what each protocol demands of a listener: tcp, udp and https send to one targetGroup,
// while http and tls-passthrough route by rules and default. Giving the fields of the other form
// is an error even when their values would be good, as with a tcp listener whose default is an
// existing group.
TEST(LoadBalancerSpec, Listeners) {
  runCases({
      {"port 0", [](json& s) { s["listeners"][0]["port"] = 0; }, "listeners[0]: port must be between 1 and 65535"},
      {"tcp and udp on 53",
       [](json& s) {
         // Valid because a port is taken per transport: tcp 53 and udp 53 don't collide.
         s["listeners"] = {{{"port", 53}, {"protocol", "tcp"}, {"targetGroup", "web"}},
                           {{"port", 53}, {"protocol", "udp"}, {"targetGroup", "web"}}};
       },
       ""},
      {"tcp and https on 443",
       [](json& s) {
         // The protocols differ but both run over TCP, so they share port 443. The later listener
         // carries the error and the message names the earlier one.
         s["listeners"] = {{{"port", 443}, {"protocol", "tcp"}, {"targetGroup", "web"}},
                           https(443, "www.example.com", kSecretCert)};
       },
       "listeners[1]: tcp port 443 is used by listeners[0] too: ports aren't reused on one frontend"},
      {"no protocol", [](json& s) { s["listeners"][0].erase("protocol"); }, "listeners[0]: protocol is required"},
      {"bad protocol", [](json& s) { s["listeners"][0]["protocol"] = "TCP"; },
       "listeners[0]: protocol must be tcp, udp, tls-passthrough, http or https, not \"TCP\""},
      {"tcp with default", [](json& s) { s["listeners"][0]["default"] = "web"; },
       "listeners[0]: a tcp listener sends to one target group: give targetGroup, not rules or default"},
      {"tcp without group", [](json& s) { s["listeners"][0].erase("targetGroup"); },
       "listeners[0]: targetGroup is required"},
      {"unknown group", [](json& s) { s["listeners"][0]["targetGroup"] = "api"; },
       "listeners[0]: targetGroup: no target group \"api\""},
      {"https on l4", [](json& s) { s["kind"] = "l4", s["listeners"] = {https(443, "a.example.com", kSecretCert)}; },
       "listeners[0]: https listeners end TLS, which needs a proxy load balancer"},
      {"https with rules",
       [](json& s) {
         s["listeners"] = {https(443, "a.example.com", kSecretCert)};
         // Added to a listener that is complete otherwise, so the default is the only thing wrong.
         // Even "refuse", which names no group, counts as a default.
         s["listeners"][0]["default"] = "refuse";
       },
       "listeners[0]: an https listener serves one host (tls.host) to one targetGroup: give no rules or default"},
      {"https without tls",
       [](json& s) {
         // Without tls there is neither a host nor a certificate, so the group alone isn't enough
         // for https.
         s["listeners"] = {{{"port", 443}, {"protocol", "https"}, {"targetGroup", "web"}}};
       },
       "listeners[0]: tls is required: the host and its certificate"},
      {"https host *", [](json& s) { s["listeners"] = {https(443, "*", kSecretCert)}; },
       "listeners[0]: tls.host \"*\" must be a DNS name or *.<name>"},
      {"https wildcard secret", [](json& s) { s["listeners"] = {https(443, "*.example.com", kSecretCert)}; }, ""},
      {"https without group",
       [](json& s) {
         s["listeners"] = {https(443, "a.example.com", kSecretCert)};
         // Erased after the helper has filled it in, which leaves the host and certificate valid
         // and only the group missing.
         s["listeners"][0].erase("targetGroup");
       },
       "listeners[0]: targetGroup is required"},
      {"http on l4",
       [](json& s) {
         // The comma joins two assignments in one statement. The listener itself would be fine on
         // a proxy; the kind is what makes it fail, since an l4 load balancer doesn't see host
         // names.
         s["kind"] = "l4", s["listeners"] = {{{"port", 80}, {"protocol", "http"}, {"default", "web"}}};
       },
       "listeners[0]: http listeners route by hostname, which needs a proxy load balancer"},
      {"http with targetGroup",
       [](json& s) {
         // The group exists, so the error is about the field being used at all on an http
         // listener, not about its value.
         s["listeners"] = {{{"port", 80}, {"protocol", "http"}, {"targetGroup", "web"}}};
       },
       "listeners[0]: a http listener routes by rules: give rules and default, not targetGroup"},
      {"http rule, no default",
       [](json& s) {
         // Rules are enough by themselves; the default may stay unset.
         s["listeners"] = {
             {{"port", 80}, {"protocol", "http"}, {"rules", {{{"host", "a.example.com"}, {"targetGroup", "web"}}}}}};
       },
       ""},
      {"http nothing", [](json& s) { s["listeners"] = {listener(80, "http")}; },
       "listeners[0]: rules or a default target group is required"},
      {"http refuse only",
       [](json& s) {
         // "refuse" sends nothing anywhere, so a listener with only that would serve no one. It
         // gets the same message as a listener with neither rules nor a default.
         s["listeners"] = {{{"port", 80}, {"protocol", "http"}, {"default", "refuse"}}};
       },
       "listeners[0]: rules or a default target group is required"},
      {"http with tls",
       [](json& s) {
         // The tls block is valid in itself and would be accepted on an https listener, so the
         // protocol alone decides here.
         s["listeners"] = {{{"port", 80},
                            {"protocol", "http"},
                            {"default", "web"},
                            {"tls", {{"host", "a.example.com"}, {"certificate", kSecretCert}}}}};
       },
       "listeners[0]: tls is for https listeners (a tls-passthrough listener's rules end TLS with their own tls)"},
      {"tcp with tls",
       [](json& s) {
         // The listener keeps its port and group from baseLB, which leaves the tls block as the
         // only fault.
         s["listeners"][0]["tls"] = {{"host", "a.example.com"}, {"certificate", kSecretCert}};
       },
       "listeners[0]: tls is for https listeners (a tls-passthrough listener's rules end TLS with their own tls)"},
      {"101 rules",
       [](json& s) {
         // The hosts h0 to h100 are all different, so the limit of 100 is what fails and not the
         // rule against two rules for one host.
         json rules = json::array();
         for (int i = 0; i < 101; i++)
           rules.push_back({{"host", "h" + std::to_string(i) + ".example.com"}, {"targetGroup", "web"}});
         s["listeners"] = {{{"port", 80}, {"protocol", "http"}, {"rules", rules}}};
       },
       "listeners[0]: at most 100 rules"},
      {"redirect-https on passthrough",
       [](json& s) {
         // A passthrough listener forwards TLS unopened and has no HTTP request to answer with a
         // redirect, so this default is refused although the word is known.
         s["listeners"] = {{{"port", 443}, {"protocol", "tls-passthrough"}, {"default", "redirect-https"}}};
       },
       "listeners[0]: default redirect-https is for http listeners"},
      {"unknown default",
       [](json& s) {
         // A default that is none of the special words is looked up as a target group, so a
         // misspelt word would end in this message too.
         s["listeners"] = {{{"port", 443}, {"protocol", "tls-passthrough"}, {"default", "api"}}};
       },
       "listeners[0]: default: no target group \"api\""},
      {"http redirect default",
       [](json& s) {
         // The redirect and a rule for "*" may stand side by side; the catch-all rule doesn't make
         // the default an error.
         s["listeners"] = {{{"port", 80},
                            {"protocol", "http"},
                            {"default", "redirect-https"},
                            {"rules", {{{"host", "*"}, {"targetGroup", "web"}}}}}};
       },
       ""},
  });
}

// Covers the host and the target of single rules. A rule has a target group or a redirect, not
// both and not neither, and what else it may carry depends on the listener's protocol. The
// messages hold both indexes, the listener's and the rule's.
TEST(LoadBalancerSpec, Rules) {
  // Wraps a list of rules in an http listener on port 80. The returned closure captures the rules
  // by value, since the parameter is gone by the time runCases calls it.
  auto http = [](json rules) {
    return [rules](json& s) { s["listeners"] = {{{"port", 80}, {"protocol", "http"}, {"rules", rules}}}; };
  };
  // Makes a rule that is valid but for the host, so the host decides the result.
  auto rule = [](const std::string& host) { return json{{"host", host}, {"targetGroup", "web"}}; };
  runCases({
      {"wildcard of two labels", http({rule("*.example.com")}), ""},
      {"wildcard of one label", http({rule("*.com")}),
       "listeners[0]: rules[0]: host \"*.com\" must be a DNS name, *.<name> or *"},
      {"star", http({rule("*")}), ""},
      {"star inside", http({rule("a.*.example.com")}),
       "listeners[0]: rules[0]: host \"a.*.example.com\" must be a DNS name, *.<name> or *"},
      {"upper case", http({rule("A.example.com")}),
       "listeners[0]: rules[0]: host \"A.example.com\" must be a DNS name, *.<name> or *"},
      {"trailing dot", http({rule("a.example.com.")}),
       "listeners[0]: rules[0]: host \"a.example.com.\" must be a DNS name, *.<name> or *"},
      {"same host twice", http({rule("a.example.com"), rule("a.example.com")}),
       "listeners[0]: rules[1]: host a.example.com has two rules"},
      {"same host on two listeners",
       [&](json& s) {
         // A host has to be unique within a listener, not across the load balancer: the two ports
         // are separate places to route from.
         s["listeners"] = {{{"port", 80}, {"protocol", "http"}, {"rules", {rule("a.example.com")}}},
                           {{"port", 8080}, {"protocol", "http"}, {"rules", {rule("a.example.com")}}}};
       },
       ""},
      {"no target group", http({{{"host", "a.example.com"}, {"targetGroup", ""}}}),
       "listeners[0]: rules[0]: targetGroup (or on an http listener, redirect: https) is required"},
      {"unknown target group", http({{{"host", "a.example.com"}, {"targetGroup", "api"}}}),
       "listeners[0]: rules[0].targetGroup: no target group \"api\""},
      {"redirect https", http({{{"host", "a.example.com"}, {"targetGroup", ""}, {"redirect", "https"}}}), ""},
      {"redirect http", http({{{"host", "a.example.com"}, {"targetGroup", ""}, {"redirect", "http"}}}),
       "listeners[0]: rules[0]: redirect must be https, not \"http\""},
      {"redirect and group", http({{{"host", "a.example.com"}, {"targetGroup", "web"}, {"redirect", "https"}}}),
       "listeners[0]: rules[0]: a rule redirects or sends to a target group, not both"},
      {"redirect on passthrough",
       [](json& s) {
         // The rule is the same as in the accepted "redirect https" case; only the listener's
         // protocol differs. The empty targetGroup keeps it clear of the rule against having both.
         s["listeners"] = {{{"port", 443},
                            {"protocol", "tls-passthrough"},
                            {"rules", {{{"host", "a.example.com"}, {"targetGroup", ""}, {"redirect", "https"}}}}}};
       },
       "listeners[0]: rules[0]: redirect is for http listeners' rules"},
      {"tls on an http rule",
       http({{{"host", "a.example.com"}, {"targetGroup", "web"}, {"tls", {{"certificate", kSecretCert}}}}}),
       "listeners[0]: rules[0]: tls is for tls-passthrough listeners' rules (an https listener ends TLS for its port)"},
  });
}

// Checks a group by itself and against the kind of load balancer. Most rows patch the group of
// baseLB, whose selector stays unless the patch removes it; the endpoint rows begin with a group
// of their own.
TEST(TargetGroup, Validate) {
  // merge_patch follows JSON merge patch: objects are merged key by key, a null deletes its key
  // and an array replaces the old value whole. Adding nics thus leaves the selector in place and
  // gives the "not both" error, while a null selector takes it away. A null matchLabels leaves an
  // empty selector, which is a different error from having none.
  auto tg = [](json edit) { return [edit](json& s) { s["targetGroups"][0].merge_patch(edit); }; };
  // Starts from a valid object storage group and merges the extra over it. Without an argument the
  // patch is an empty object, which changes nothing.
  auto endpoint = [](json extra = json::object()) {
    return [extra](json& s) {
      // Port 443 is required with an endpoint. No tls is needed here because the listener of
      // baseLB is tcp and passes the client's bytes on unchanged.
      json g = {{"name", "web"}, {"port", 443}, {"backends", {{"endpoint", "object-storage"}, {"store", "files"}}}};
      g.merge_patch(extra);
      // Replaces the group instead of patching it, or the selector of baseLB would remain beside
      // the endpoint. The name stays web because the listener refers to it.
      s["targetGroups"][0] = g;
    };
  };
  // One over the limit of 100, with names n0 to n100 that are valid and different, so neither the
  // name nor the duplicate check has anything to report.
  std::vector<std::string> nics101;
  for (int i = 0; i < 101; i++) nics101.push_back("n" + std::to_string(i));
  // The timeout rows show how an unset interval counts: it is taken as 5, so a timeout of 5 passes
  // and 6 fails. The 3 in the defaults is only what an unset timeout becomes, not a limit. The
  // long path has 1025 characters with its slash. Negative numbers fail, whereas zero means unset
  // and gets the default.
  runCases({
      {"no name", tg({{"name", ""}}), "targetGroups[0]: name is required (a DNS label)"},
      {"endpoint", endpoint(), ""},
      {"endpoint on 8443", endpoint({{"port", 8443}}),
       "targetGroups[0]: port must be 443: an endpoint takes TLS on 443"},
      {"endpoint and selector", endpoint({{"backends", {{"selector", {{"matchLabels", {{"a", "b"}}}}}}}}),
       "targetGroups[0]: backends: give an endpoint, a selector or nics, only one"},
      {"other endpoint", endpoint({{"backends", {{"endpoint", "dns"}}}}),
       "targetGroups[0]: backends.endpoint: \"dns\": the endpoint a target group may send to is object-storage"},
      {"endpoint on l4", [&](json& s) { endpoint()(s), s["kind"] = "l4"; },
       "targetGroups[0]: backends.endpoint: only a proxy load balancer sends to an endpoint"},
      {"endpoint with PROXY header", endpoint({{"proxyProtocol", "v2"}}),
       "targetGroups[0]: proxyProtocol: an endpoint reads the TLS hello first, so it takes no PROXY header"},
      {"endpoint store name", endpoint({{"backends", {{"store", "my.store"}}}}),
       "targetGroups[0]: backends.store: \"my.store\" is not a valid object store name"},
      {"selector and nics", tg({{"backends", {{"nics", {"a"}}}}}),
       "targetGroups[0]: backends: give a selector or nics, not both"},
      {"empty selector", tg({{"backends", {{"selector", {{"matchLabels", nullptr}}}}}}),
       "targetGroups[0]: backends.selector.matchLabels: at least one label is required"},
      {"label without key", tg({{"backends", {{"selector", {{"matchLabels", {{"", "x"}}}}}}}}),
       "targetGroups[0]: backends.selector.matchLabels: a label needs a key"},
      {"nothing", tg({{"backends", {{"selector", nullptr}}}}),
       "targetGroups[0]: backends: a selector, nics or an endpoint is required"},
      {"101 nics", tg({{"backends", {{"selector", nullptr}, {"nics", nics101}}}}),
       "targetGroups[0]: backends.nics: at most 100"},
      {"nic of another project", tg({{"backends", {{"selector", nullptr}, {"nics", {"p/n"}}}}}),
       "targetGroups[0]: backends.nics: p/n: backends are the project's own NICs; other projects' aren't supported "
       "yet"},
      {"nic twice", tg({{"backends", {{"selector", nullptr}, {"nics", {"n", "m", "n"}}}}}),
       "targetGroups[0]: backends.nics: n is listed twice"},
      {"store without endpoint", tg({{"backends", {{"store", "files"}}}}),
       "targetGroups[0]: backends.store is for backends.endpoint object-storage"},
      {"tls on l4",
       [&](json& s) {
         // The patch is built and applied at once, then the kind is changed. ca "none" makes the
         // tls block valid without a serverName, so the kind is the only reason left to refuse it.
         tg({{"tls", {{"ca", "none"}}}})(s), s["kind"] = "l4";
       },
       "targetGroups[0]: tls: an l4 load balancer passes what it gets on; re-encryption is for proxy load balancers"},
      {"health protocol", tg({{"healthCheck", {{"protocol", "icmp"}}}}),
       "targetGroups[0]: healthCheck.protocol must be tcp, udp, tls or http, not \"icmp\""},
      {"l4 tls check",
       [&](json& s) {
         // A tls check is fine on a proxy with this tcp listener, so the change of kind is what
         // breaks it.
         tg({{"healthCheck", {{"protocol", "tls"}}}})(s), s["kind"] = "l4";
       },
       "targetGroups[0]: healthCheck: an l4 load balancer checks with tcp or udp (TLS and HTTP checks need a proxy "
       "load balancer)"},
      {"path with space", tg({{"healthCheck", {{"path", "/a b"}}}}),
       "targetGroups[0]: healthCheck.path must start with / and have only a URL path's and query's characters (no "
       "spaces, quotes, # or $)"},
      {"path too long", tg({{"healthCheck", {{"path", "/" + std::string(1024, 'a')}}}}),
       "targetGroups[0]: healthCheck.path must start with / and have only a URL path's and query's characters (no "
       "spaces, quotes, # or $)"},
      {"path with query, no protocol", tg({{"healthCheck", {{"path", "/healthz?full=1"}}}}), ""},
      {"path on tcp", tg({{"healthCheck", {{"protocol", "tcp"}, {"path", "/"}}}}),
       "targetGroups[0]: healthCheck.path is for http and tls checks (a tls check with a path gets it over TLS)"},
      {"interval 301", tg({{"healthCheck", {{"intervalSeconds", 301}}}}),
       "targetGroups[0]: healthCheck.intervalSeconds must be between 1 and 300"},
      {"timeout over interval", tg({{"healthCheck", {{"intervalSeconds", 2}, {"timeoutSeconds", 3}}}}),
       "targetGroups[0]: healthCheck.timeoutSeconds must be between 1 and the interval"},
      {"timeout 5 of default interval", tg({{"healthCheck", {{"timeoutSeconds", 5}}}}), ""},
      {"timeout 6 of default interval", tg({{"healthCheck", {{"timeoutSeconds", 6}}}}),
       "targetGroups[0]: healthCheck.timeoutSeconds must be between 1 and the interval"},
      {"timeout negative", tg({{"healthCheck", {{"timeoutSeconds", -1}}}}),
       "targetGroups[0]: healthCheck.timeoutSeconds must be between 1 and the interval"},
      {"healthy 11", tg({{"healthCheck", {{"healthyThreshold", 11}}}}),
       "targetGroups[0]: healthCheck.healthyThreshold must be between 1 and 10"},
      {"unhealthy -1", tg({{"healthCheck", {{"unhealthyThreshold", -1}}}}),
       "targetGroups[0]: healthCheck.unhealthyThreshold must be between 1 and 10"},
      {"proxy protocol v1", tg({{"proxyProtocol", "v1"}}), "targetGroups[0]: proxyProtocol must be v2, not \"v1\""},
      {"proxy protocol on l4",
       [&](json& s) {
         // "v2" is the accepted value, which makes the message the one about the kind and not the
         // one about the version.
         tg({{"proxyProtocol", "v2"}})(s), s["kind"] = "l4";
       },
       "targetGroups[0]: proxyProtocol: an l4 load balancer preserves clients' addresses itself; the PROXY protocol "
       "is for proxy load balancers"},
  });
}

// Here the group is valid in itself or nearly so, and the fault lies in how it fits the listeners
// that send to it. The errors are still reported under the group's path, not the listener's.
TEST(TargetGroup, UsersOfAGroup) {
  // Changes only the protocol: port 80 and the group web stay, and both are as good for udp as for
  // tcp.
  auto udp = [](json& s) { s["listeners"][0]["protocol"] = "udp"; };
  runCases({
      {"udp checked by tcp on l4",
       [&](json& s) {
         // A group checked over tcp says nothing about a udp service. On l4 the message also
         // explains which check goes with which listener.
         udp(s);
         s["kind"] = "l4";
         s["targetGroups"][0]["healthCheck"] = {{"protocol", "tcp"}};
       },
       "targetGroups[0]: healthCheck.protocol tcp doesn't check a udp listener's backends (an l4 load balancer "
       "checks tcp listeners' backends with tcp, udp listeners' with udp)"},
      {"udp checked by tcp on proxy",
       [&](json& s) {
         // The same mismatch on a proxy gives the shorter message, without the part about l4.
         udp(s);
         s["targetGroups"][0]["healthCheck"] = {{"protocol", "tcp"}};
       },
       "targetGroups[0]: healthCheck.protocol tcp doesn't check a udp listener's backends"},
      {"tcp checked by tls on proxy",
       [](json& s) {
         // A proxy may check a tcp listener's backends by a TLS handshake: what runs behind a
         // plain tcp listener can well be a TLS server.
         s["targetGroups"][0]["healthCheck"] = {{"protocol", "tls"}};
       },
       ""},
      {"tcp checked by http on proxy",
       [](json& s) {
         // An http check is refused for a tcp listener, even on a proxy, although a tls one is
         // accepted.
         s["targetGroups"][0]["healthCheck"] = {{"protocol", "http"}};
       },
       "targetGroups[0]: healthCheck.protocol http doesn't check a tcp listener's backends"},
      {"tcp checked by tls on l4",
       [](json& s) {
         // The listener and the check are the pair a proxy accepts. On l4 the group's own check
         // refuses tls first, so the message is the general one about l4 and not the one about the
         // listener.
         s["kind"] = "l4";
         s["targetGroups"][0]["healthCheck"] = {{"protocol", "tls"}};
       },
       "targetGroups[0]: healthCheck: an l4 load balancer checks with tcp or udp (TLS and HTTP checks need a proxy "
       "load balancer)"},
      {"proxy protocol with udp",
       [&](json& s) {
         // The PROXY header is sent at the start of a TCP connection here, so a single udp
         // listener using the group is enough to refuse it.
         udp(s);
         s["targetGroups"][0]["proxyProtocol"] = "v2";
       },
       "targetGroups[0]: proxyProtocol is for TCP: a udp listener sends to it"},
      {"proxy protocol with tcp", [](json& s) { s["targetGroups"][0]["proxyProtocol"] = "v2"; }, ""},
  });
}

// Covers certificates and what ACME needs around them: an http listener on port 80 for the proof,
// a secret store to write to and a host that isn't a wildcard. Certificate errors are reported
// under the listener's or the rule's tls, while the shared needs are reported for the load
// balancer as a whole.
TEST(LoadBalancerSpec, Certificates) {
  // Builds a spec that meets all of ACME's needs, so a row fails only for the certificate or host
  // it passes in.
  auto one = [](json certificate, const std::string& host = "www.example.com") {
    // Both are copied. The host is a reference parameter that usually binds to a temporary, which
    // no longer exists when runCases calls the closure.
    return [certificate, host](json& s) {
      // The second listener is the http one on port 80 that the HTTP-01 proof requires; secret
      // certificates don't need it, but it does them no harm.
      s["listeners"] = {https(443, host, certificate), {{"port", 80}, {"protocol", "http"}, {"default", "web"}}};
      s["tls"] = {{"secretStore", "certs"}};
    };
  };
  runCases({
      {"secret", one(kSecretCert), ""},
      {"acme", one(kACMECert), ""},
      {"both", one({{"acme", json::object()}, {"secret", kSecretCert["secret"]}}),
       "listeners[0].tls.certificate: acme or secret, not both"},
      {"neither", one(json::object()), "listeners[0].tls.certificate: acme or secret is required"},
      {"acme wildcard", one(kACMECert, "*.example.com"),
       "listeners[0].tls.certificate.acme: host *.example.com is a wildcard, which HTTP-01 can't prove: use a secret "
       "certificate"},
      {"acme account", one({{"acme", {{"account", "Prod"}}}}),
       "listeners[0].tls.certificate.acme.account: \"Prod\" is not a valid name"},
      {"secret without store", one({{"secret", {{"secretStore", ""}, {"secret", "web-tls"}}}}),
       "listeners[0].tls.certificate.secret: secretStore and secret are required (names)"},
      {"acme without port 80",
       [](json& s) {
         // There is an http listener, but on 8080. The port has to be exactly 80, so this fails
         // like a spec with no http listener at all.
         s["listeners"] = {https(443, "www.example.com", kACMECert),
                           {{"port", 8080}, {"protocol", "http"}, {"default", "web"}}};
         s["tls"] = {{"secretStore", "certs"}};
       },
       "certificates by ACME are proved on port 80 (HTTP-01): add an http listener on port 80"},
      {"acme without secret store",
       [&](json& s) {
         one(kACMECert)(s);
         // Drops only the load balancer's own tls block, which holds the secret store; the
         // listener keeps its certificate and port 80 stays open.
         s.erase("tls");
       },
       "tls.secretStore is required: ACME's certificates and keys are written to a secret store of the project"},
      {"acme with empty secret store",
       [&](json& s) {
         one(kACMECert)(s);
         // The tls block is there but names no store. It must give the same message as a missing
         // block, so a check that the block exists wouldn't be enough.
         s["tls"] = {{"acmeAccount", "prod"}};
       },
       "tls.secretStore is required: ACME's certificates and keys are written to a secret store of the project"},
      {"bad secret store",
       [&](json& s) {
         // A secret certificate doesn't use this store, yet its name is still checked when given.
         one(kSecretCert)(s);
         s["tls"] = {{"secretStore", "Certs"}};
       },
       "tls.secretStore: \"Certs\" is not a valid name"},
      {"bad acme account",
       [&](json& s) {
         one(kSecretCert)(s);
         // The store set by the helper is valid, so the account is the only bad name. It too is
         // checked although no certificate here comes from ACME.
         s["tls"]["acmeAccount"] = "_";
       },
       "tls.acmeAccount: \"_\" is not a valid name"},
      {"passthrough rule with tls, * host",
       [](json& s) {
         // A rule for "*" may route, but it can't end TLS: there is no name a certificate could be
         // for.
         s["listeners"] = {
             {{"port", 443},
              {"protocol", "tls-passthrough"},
              {"rules", {{{"host", "*"}, {"targetGroup", "web"}, {"tls", {{"certificate", kSecretCert}}}}}}}};
       },
       "listeners[0]: rules[0].tls.certificate: host * has no certificate: give the names"},
  });
}

// Looks at a group through everything that sends to it. Passthrough delivers TLS, and a listener
// or rule that ends TLS delivers plain HTTP unless the group has tls, so one group without tls
// can't serve both. The object storage endpoint takes TLS only, which rules out plain HTTP even
// from a single sender.
TEST(LoadBalancerSpec, TargetGroupUses) {
  runCases({
      {"passthrough and https without tls",
       [](json& s) {
         // The group would receive TLS from port 8443 and plain HTTP from port 443, and no one
         // backend port is assumed to speak both.
         s["listeners"] = {{{"port", 8443},
                            {"protocol", "tls-passthrough"},
                            {"rules", {{{"host", "a.example.com"}, {"targetGroup", "web"}}}}},
                           https(443, "www.example.com", kSecretCert)};
       },
       "target group web serves passthrough rules and listeners[1] (https), which ends TLS: a passthrough rule sends "
       "it TLS, a terminated one plain HTTP; give it tls, or use two target groups"},
      {"passthrough and https with tls",
       [](json& s) {
         s["listeners"] = {{{"port", 8443},
                            {"protocol", "tls-passthrough"},
                            {"rules", {{{"host", "a.example.com"}, {"targetGroup", "web"}}}}},
                           https(443, "www.example.com", kSecretCert)};
         // With tls on the group the https listener encrypts again, so TLS arrives from both sides
         // and the conflict is gone. ca "none" saves giving a serverName.
         s["targetGroups"][0]["tls"] = {{"ca", "none"}};
       },
       ""},
      {"passthrough default and terminating rule",
       [](json& s) {
         // The conflict can arise within one listener: hosts that match no rule pass through by
         // the default, while a.example.com is ended by its rule. The message then points at the
         // rule.
         s["listeners"] = {
             {{"port", 443},
              {"protocol", "tls-passthrough"},
              {"default", "web"},
              {"rules",
               {{{"host", "a.example.com"}, {"targetGroup", "web"}, {"tls", {{"certificate", kSecretCert}}}}}}}};
       },
       "target group web serves passthrough rules and listeners[0]: rules[0], which ends TLS: a passthrough rule sends "
       "it TLS, a terminated one plain HTTP; give it tls, or use two target groups"},
      {"endpoint behind https without tls",
       [](json& s) {
         // The group has a store but no tls, so the https listener would send plain HTTP to an
         // endpoint that can't take it.
         s["targetGroups"] = {
             {{"name", "web"}, {"port", 443}, {"backends", {{"endpoint", "object-storage"}, {"store", "files"}}}}};
         s["listeners"] = {https(443, "files.example.com", kSecretCert)};
       },
       "target group web: listeners[0] (https) sends HTTP to the object-storage endpoint, which takes TLS only: give "
       "the target group tls: {} and backends.store"},
      {"endpoint behind https without store",
       [](json& s) {
         // Here tls is given and the store is missing. The server name for the endpoint is made
         // from the store's name, so tls without a store is no better than none and gives the same
         // message.
         s["targetGroups"] = {
             {{"name", "web"}, {"port", 443}, {"backends", {{"endpoint", "object-storage"}}}, {"tls", json::object()}}};
         s["listeners"] = {https(443, "files.example.com", kSecretCert)};
       },
       "target group web: listeners[0] (https) sends HTTP to the object-storage endpoint, which takes TLS only: give "
       "the target group tls: {} and backends.store"},
      {"endpoint behind http default",
       [](json& s) {
         // A plain http listener is held to the same rule as one that ends TLS, and the message
         // names the default as the place that sends there.
         s["targetGroups"] = {
             {{"name", "web"}, {"port", 443}, {"backends", {{"endpoint", "object-storage"}, {"store", "files"}}}}};
         s["listeners"] = {{{"port", 80}, {"protocol", "http"}, {"default", "web"}}};
       },
       "target group web: listeners[0]: default (http) sends HTTP to the object-storage endpoint, which takes TLS "
       "only: give the target group tls: {} and backends.store"},
      {"endpoint behind https with tls and store",
       [](json& s) {
         // The valid form the messages above ask for: an empty tls object is enough, as server
         // name and CA both follow from the endpoint.
         s["targetGroups"] = {{{"name", "web"},
                               {"port", 443},
                               {"backends", {{"endpoint", "object-storage"}, {"store", "files"}}},
                               {"tls", json::object()}}};
         s["listeners"] = {https(443, "files.example.com", kSecretCert)};
       },
       ""},
  });
}

// For ordinary backends the name to verify must be given unless verification is off. For the
// endpoint both the name and the CA are known already, so giving either is an error.
TEST(TargetGroupTLS, Validate) {
  // Sets the whole tls value instead of merging it, so the value tested is exactly what stands in
  // the row.
  auto tls = [](json t) { return [t](json& s) { s["targetGroups"][0]["tls"] = t; }; };
  auto endpointTLS = [](json t) {
    return [t](json& s) {
      // The whole group is replaced, because an endpoint can't be combined with the selector of
      // baseLB. Ports and names satisfy the other rules, so only the tls value can fail.
      s["targetGroups"][0] = {{"name", "web"},
                              {"port", 443},
                              {"backends", {{"endpoint", "object-storage"}, {"store", "files"}}},
                              {"tls", t}};
    };
  };
  runCases({
      {"neither serverName nor ca", tls(json::object()),
       "targetGroups[0]: tls.serverName is required: the name the backends' certificates carry (or ca: none, which "
       "doesn't verify them)"},
      {"ca none", tls({{"ca", "none"}}), ""},
      {"ca location", tls({{"ca", "location"}}),
       "targetGroups[0]: tls.serverName is required: the name the backends' certificates carry (or ca: none, which "
       "doesn't verify them)"},
      {"serverName", tls({{"serverName", "web.internal.example"}}), ""},
      {"wildcard serverName", tls({{"serverName", "*.example.com"}}),
       "targetGroups[0]: tls.serverName \"*.example.com\" must be a DNS name"},
      {"secret CA",
       tls({{"serverName", "web.example.com"}, {"ca", {{"secret", {{"secretStore", "s"}, {"secret", "ca"}}}}}}), ""},
      {"secret CA bad names",
       tls({{"serverName", "web.example.com"}, {"ca", {{"secret", {{"secretStore", "S"}, {"secret", "ca"}}}}}}),
       "targetGroups[0]: tls.ca.secret: secretStore and secret are required (names)"},
      {"endpoint, empty tls", endpointTLS(json::object()), ""},
      {"endpoint, ca none", endpointTLS({{"ca", "none"}}),
       "targetGroups[0]: tls.ca: an endpoint's certificate is the location CA's: leave ca out"},
      {"endpoint, serverName", endpointTLS({{"serverName", "x.example.com"}}),
       "targetGroups[0]: tls.serverName: an endpoint's server name is its store's internal name: leave it out"},
  });
}

// The ca field has two JSON shapes: a string for the fixed choices and an object for a secret. The
// test runs the conversion by itself first and then inside a full spec, where its error has to
// come through unchanged.
TEST(TargetGroupCA, JSONForms) {
  // The common part of the messages. A wrong string is quoted after it; a wrong shape, such as a
  // number, an array or an unknown key, gets this text alone.
  const std::string bad = "ca must be location, none or {secret: {secretStore, secret}}";
  // Hides the outer Case within this test. A row has either the expected output or the expected
  // error; an empty err means the input is valid.
  struct Case {
    std::string in, out, err;
  };
  // Keys are accepted in any case and written back in the standard one, as the row with "Secret"
  // shows, but the values are case-sensitive: "None" is refused. Unknown keys are refused at both
  // levels, and a null secret counts as no secret.
  const Case cases[] = {
      {R"("none")", R"("none")", ""},
      {R"("location")", R"("location")", ""},
      {R"({"secret":{"secretStore":"s","secret":"ca"}})", R"({"secret":{"secretStore":"s","secret":"ca"}})", ""},
      {R"({"Secret":{"SecretStore":"s","secret":"ca"}})", R"({"secret":{"secretStore":"s","secret":"ca"}})", ""},
      {R"("secret")", "", bad + ", not \"secret\""},
      {R"("None")", "", bad + ", not \"None\""},
      {R"({"secret":{"secretStore":"s","secret":"ca"},"x":1})", "", bad},
      {R"({"secret":{"secretStore":"s","secret":"ca","x":1}})", "", bad},
      {R"({"secret":null})", "", bad},
      {R"({})", "", bad},
      {R"(5)", "", bad},
      {R"(["none"])", "", bad},
  };
  for (const auto& c : cases) {
    try {
      auto ca = TargetGroupCA::UnmarshalJSON(c.in);
      // Reached only when nothing was thrown, so a row that expects an error fails here instead of
      // passing unnoticed.
      EXPECT_EQ(c.err, "") << c.in;
      EXPECT_EQ(ca.MarshalJSON(), c.out) << c.in;
    } catch (const go::Error& e) {
      // A valid row that throws ends here too and fails, since its expected error is empty.
      EXPECT_EQ(e.what(), c.err) << c.in;
    }
  }

  // Inside a spec: the message comes back behind the spec's paths; null leaves ca unset.
  auto spec = [](const std::string& ca) {
    // The ca text is inserted as raw JSON, so strings must come with their quotes and null
    // without. The serverName is set so that the spec stays valid when ca is null.
    return R"({"kind":"proxy","frontend":{"network":"n"},"listeners":[{"port":80,"protocol":"tcp","targetGroup":"g"}],)"
           R"("targetGroups":[{"name":"g","port":1,"backends":{"nics":["a"]},"tls":{"serverName":"g.example.com","ca":)" +
           ca + "}}]}";
  };
  // The text of the conversion stands directly behind the usual prefix, with the quoted value
  // kept.
  EXPECT_EQ(decodeError("LoadBalancer", spec(R"("secret")")), "LoadBalancer spec: " + bad + ", not \"secret\"");
  EXPECT_EQ(decodeError("LoadBalancer", spec(R"({"secret":{"secretStore":"s","secret":"c","extra":true}})")),
            "LoadBalancer spec: " + bad);
  EXPECT_EQ(decodeError("LoadBalancer", spec("null")), "");
  auto lb = DecodeSpec("LoadBalancer", spec("null")).get<LoadBalancerSpec>();
  // Null must leave the optional empty and not store a ca with an empty kind, which would hide the
  // default.
  EXPECT_FALSE(lb.targetGroups[0].tls->ca);
  auto withSecret =
      DecodeSpec("LoadBalancer", spec(R"({"secret":{"secretStore":"s","secret":"c"}})")).get<LoadBalancerSpec>();
  // Encoding the decoded tls proves that the object form survives the way through the spec, with
  // serverName before ca as the fields are listed.
  EXPECT_EQ(rec::encodeCompact(withSecret.targetGroups[0].tls),
            R"({"serverName":"g.example.com","ca":{"secret":{"secretStore":"s","secret":"c"}}})");
}

// Calls the small lookups and defaults directly, with values built in code, so nothing here passes
// through the spec's validation.
TEST(LoadBalancerSpec, Accessors) {
  EXPECT_EQ(Transport("udp"), "udp");
  EXPECT_EQ(Transport("https"), "tcp");
  // An unknown or empty protocol falls to tcp as well: udp is the single exception.
  EXPECT_EQ(Transport(""), "tcp");

  BackendSelector empty;
  // An empty selector has no label that could fail, so a plain loop over its labels would match
  // everything. It has to be handled apart, or a forgotten selector would take in every NIC.
  EXPECT_FALSE(empty.Matches({{"app", "web"}}));
  EXPECT_FALSE(Matches(std::nullopt, {{"app", "web"}}));
  BackendSelector one{{{"app", "web"}}};
  // Labels the selector doesn't mention are ignored; one with another value, or missing
  // altogether, makes it fail.
  EXPECT_TRUE(one.Matches({{"app", "web"}, {"tier", "front"}}));
  EXPECT_FALSE(one.Matches({{"app", "api"}}));
  EXPECT_FALSE(one.Matches({}));

  // The short interval shows that the default timeout follows it: min(2, 3) is 2. A fixed default
  // of 3 would exceed the interval, which validation forbids.
  HealthCheck h{.intervalSeconds = 2};
  auto d = h.WithDefaults();
  EXPECT_EQ(d.intervalSeconds, 2);
  EXPECT_EQ(d.timeoutSeconds, 2);
  EXPECT_EQ(d.healthyThreshold, 2);
  EXPECT_EQ(d.unhealthyThreshold, 2);
  // With nothing set the interval becomes 5 and the timeout min(5, 3), which is 3. The interval
  // must be filled in before the timeout is worked out from it.
  auto all = WithDefaults(std::nullopt);
  EXPECT_EQ(all.intervalSeconds, 5);
  EXPECT_EQ(all.timeoutSeconds, 3);

  TargetGroup g;
  // The group has no health check, so the protocol comes from the listener alone. An https
  // listener gives tcp, not http: it falls under the remaining protocols.
  for (auto [listener, want] :
       {std::pair{"tls-passthrough", "tls"}, {"http", "http"}, {"https", "tcp"}, {"udp", "udp"}}) {
    auto c = g.HealthCheckFor(listener);
    EXPECT_EQ(c.protocol, want) << listener;
    EXPECT_EQ(c.intervalSeconds, 5);
    EXPECT_EQ(c.timeoutSeconds, 3);
    EXPECT_EQ(c.healthyThreshold, 2);
    EXPECT_EQ(c.unhealthyThreshold, 2);
  }
  // A protocol the group sets itself wins over the listener's, so http doesn't replace tcp here.
  g.healthCheck = HealthCheck{.protocol = "tcp", .path = ""};
  EXPECT_EQ(g.HealthCheckFor("http").protocol, "tcp");

  LoadBalancerSpec s;
  // Two groups share a name, which validation would refuse. The lookup has to settle it by itself
  // and returns the first, with port 1.
  s.targetGroups = {TargetGroup{.name = "a", .port = 1}, TargetGroup{.name = "b", .port = 2},
                    TargetGroup{.name = "a", .port = 3}};
  // ASSERT stops the test on a null pointer; EXPECT would go on and dereference it in the next
  // line.
  ASSERT_NE(s.TargetGroupByName("a"), nullptr);
  EXPECT_EQ(s.TargetGroupByName("a")->port, 1);
  EXPECT_EQ(s.TargetGroupByName("A"), nullptr);

  // A plain name may have one label, but a wildcard needs two after the star: "*.a.b" is good and
  // "*.a" isn't. Empty labels, a trailing dot, a leading hyphen and letters outside ASCII are all
  // refused.
  for (auto [host, want] : {std::pair{"*", true},
                            {"a", true},
                            {"*.a.b", true},
                            {"*.a", false},
                            {"*.", false},
                            {"a..b", false},
                            {"a.b.", false},
                            {"-a.b", false},
                            {"a.*", false},
                            {"É.example", false}})
    EXPECT_EQ(validHost(host), want) << host;
  // Three labels of 63, one of 61 and three dots make 189 + 61 + 3 = 253 bytes, exactly the limit.
  EXPECT_TRUE(validHost(std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                        std::string(61, 'd')));
  // One letter more makes 254. The last label, with 62, is still shorter than the first three, so
  // only the total length can be the reason.
  EXPECT_FALSE(validHost(std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                         std::string(62, 'd')));
}

// Tests the lists worked out from a whole spec: ACME hosts, hosts whose TLS ends here and secret
// stores. The input is built to show order, duplicates and overrides in one go.
TEST(LoadBalancerSpec, DerivedLists) {
  auto spec = rec::decodeStrict<LoadBalancerSpec>(R"({
    "kind": "proxy", "frontend": {"network": "n"},
    "tls": {"secretStore": "acme-store", "acmeAccount": "prod"},
    "listeners": [
      {"port": 443, "protocol": "https", "targetGroup": "web",
       "tls": {"host": "www.example.com", "certificate": {"acme": {}}}},
      {"port": 443, "protocol": "tls-passthrough", "rules": [
        {"host": "b.example.com", "targetGroup": "web", "tls": {"certificate": {"secret": {"secretStore": "zeta", "secret": "b"}}}},
        {"host": "a.example.com", "targetGroup": "web", "tls": {"certificate": {"secret": {"secretStore": "alpha", "secret": "a"}}}}]},
      {"port": 80, "protocol": "tls-passthrough", "rules": [
        {"host": "www.example.com", "targetGroup": "web", "tls": {"certificate": {"acme": {"account": "staging"}}}},
        {"host": "c.example.com", "targetGroup": "web", "tls": {"certificate": {"acme": {}}}},
        {"host": "www.example.com", "targetGroup": "api", "tls": {"certificate": {"secret": {"secretStore": "alpha", "secret": "w"}}}}]}
    ],
    "targetGroups": [
      {"name": "web", "port": 1, "backends": {"nics": ["a"]}, "tls": {"ca": {"secret": {"secretStore": "cas", "secret": "ca"}}}},
      {"name": "api", "port": 1, "backends": {"nics": ["b"]}}
    ]})");
  // The later entry for www.example.com (a rule of a later listener) wins.
  EXPECT_EQ(spec.ACMEHosts(),
            (std::map<std::string, std::string>{{"www.example.com", "staging"}, {"c.example.com", "prod"}}));

  auto hosts = spec.TerminatedHosts();
  std::vector<std::string> got;
  // Turns each entry into one line of text, so a failure prints the whole list in readable form.
  // The flag is true for the https listener and false for passthrough rules that end TLS.
  for (const auto& h : hosts) got.push_back(go::sprintf("%d %s %t %s", h.Listener, h.Host, h.HTTPS, h.TargetGroup));
  EXPECT_EQ(got, (std::vector<std::string>{"80 c.example.com false web", "80 www.example.com false web",
                                           "80 www.example.com false api", "443 a.example.com false web",
                                           "443 b.example.com false web", "443 www.example.com true web"}));

  // The stores come from three places: the load balancer's tls, because ACME certificates are in
  // use, the certificates' secrets and the CA of a target group. "alpha" is named by two rules and
  // appears once.
  EXPECT_EQ(spec.SecretStores(), (std::vector<std::string>{"acme-store", "alpha", "cas", "zeta"}));

  // Without ACME certificates the ACME secret store is not read, and an
  // unset acmeAccount means "default".
  auto plain = rec::decodeStrict<LoadBalancerSpec>(
      R"({"kind":"proxy","frontend":{"network":"n"},"tls":{"secretStore":"acme-store"},
    "listeners":[{"port":443,"protocol":"https","targetGroup":"g","tls":{"host":"a.example.com","certificate":{"secret":{"secretStore":"s","secret":"x"}}}}],
    "targetGroups":[{"name":"g","port":1,"backends":{"nics":["a"]}}]})");
  // acme-store is named in tls but no certificate comes from ACME, so it isn't listed.
  EXPECT_EQ(plain.SecretStores(), std::vector<std::string>{"s"});
  EXPECT_TRUE(plain.ACMEHosts().empty());
  // Removes the load balancer's tls, and with it any account a certificate could inherit. The
  // listener has a tls of its own, which stays.
  plain.tls.reset();
  // Replaces the whole certificate, so the secret goes as the ACME part comes. The account is left
  // empty to reach the last fallback, "default".
  plain.listeners[0].tls->certificate = TLSCertificate{.acme = CertificateACME{}};
  EXPECT_EQ(plain.ACMEHosts(), (std::map<std::string, std::string>{{"a.example.com", "default"}}));
}

// Follows the CA and the server name through their fallbacks: location when no ca is given, and
// for the name the endpoint's internal name or else serverName.
TEST(TargetGroupTLS, EffectiveCAAndServerName) {
  EXPECT_EQ(EffectiveCA(std::nullopt).kind, "location");
  TargetGroupTLS t;
  EXPECT_EQ(t.EffectiveCA().kind, "location");
  t.ca = TargetGroupCA{"none", std::nullopt};
  EXPECT_EQ(t.EffectiveCA().kind, "none");

  TargetGroup g{.name = "files", .port = 443};
  g.backends.endpoint = "object-storage";
  g.backends.store = "media";
  // Without tls the connection isn't encrypted again, so there is no name to send, even though the
  // endpoint and store would give one.
  EXPECT_EQ(g.ServerNameFor(), "");
  g.tls = TargetGroupTLS{};
  // The store's name comes first: "media" gives media.object-storage followed by the location's
  // internal domain. The domain is taken from the build constant, so the test holds whatever its
  // value is.
  EXPECT_EQ(g.ServerNameFor(), std::string("media.object-storage.") + build::kLocationInternalDomain);
  // Clears endpoint and store together. tls is still set but has no serverName, so the result is
  // empty again and not the earlier internal name.
  g.backends = {};
  EXPECT_EQ(g.ServerNameFor(), "");
  g.tls->serverName = "web.example.com";
  EXPECT_EQ(g.ServerNameFor(), "web.example.com");
}

// The input is written in the order of the fields and without blanks, so the output can be
// compared as text. It also pins what is omitted: a rule's empty targetGroup is written, while the
// unset timeout and thresholds stay out, which shows that decoding doesn't store the defaults.
TEST(LoadBalancerSpec, RoundTrip) {
  const std::string in =
      R"({"kind":"proxy","frontend":{"network":"net","address":"203.0.113.5"},"replicas":2,"listeners":[)"
      R"({"port":80,"protocol":"http","rules":[{"host":"a.example.com","targetGroup":"","redirect":"https"}],"default":"web"},)"
      R"({"port":443,"protocol":"https","targetGroup":"web","tls":{"host":"www.example.com","certificate":{"acme":{}}}}],)"
      R"("targetGroups":[{"name":"web","port":8443,"backends":{"selector":{"matchLabels":{"app":"web"}}},)"
      R"("healthCheck":{"protocol":"http","path":"/healthz","intervalSeconds":10},"proxyProtocol":"v2",)"
      R"("tls":{"serverName":"web.example.com","ca":"none"}}],"tls":{"secretStore":"certs"}})";
  auto spec = DecodeSpec("LoadBalancer", in).get<LoadBalancerSpec>();
  EXPECT_EQ(rec::encodeCompact(spec), in);
}

// The status is decoded leniently but must still come back unchanged. Zero counts and "served":
// false are written, since a zero there is a result, whereas empty lists and messages are left
// out.
TEST(LoadBalancerStatus, RoundTrip) {
  const std::string in =
      R"({"address":"203.0.113.5","nics":[{"name":"lb-0","network":"n","replica":"lb-r0"}],)"
      R"("securityGroups":{"replicas":"lb-replicas","backends":"lb-backends"},)"
      R"("targetGroups":[{"name":"web","backends":0,"healthy":0,"unhealthy":0}],)"
      R"("certificates":[{"host":"a.example.com","listener":443,"source":"acme","state":"ready","served":false,"notAfter":"2027-01-02T03:04:05Z"}]})";
  auto s = rec::decodeLenient<LoadBalancerStatus>(in);
  EXPECT_EQ(rec::encodeCompact(s), in);
}

}  // namespace
}  // namespace vost::api
