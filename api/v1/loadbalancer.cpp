/*
 * Checks a load balancer's spec before use and answers small questions about it, such as which
 * transport a listener takes or which health check a group gets. Validation runs in one pass down
 * the spec: kind, frontend, subnets, replicas, target groups, listeners, TLS, and last the rules
 * that tie groups to the listeners sending to them. The first broken rule throws a go::Error
 * naming the field, so later steps may rely on what earlier ones proved. The spec is not altered:
 * defaults are filled into copies, and validation treats a zero interval as the same 5 seconds
 * those copies get.
 */
#include "api/v1/loadbalancer.h"

#include <set>
#include <utility>

#include "api/v1/kinds.h"
#include "api/v1/netparse.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/ip.h"
#include "internal/gocompat/regexp.h"
#include "internal/gocompat/strings.h"

namespace vost::api {
namespace {

// The limits are inclusive: a count is refused when it is greater than its limit, so 16 subnets
// pass and 17 don't. Those compared with a container's size are size_t; those checked against the
// spec's numbers are int64_t.
constexpr size_t kMaxSubnets = 16;
constexpr int64_t kMaxReplicas = 8;
constexpr size_t kMaxTargetGroups = 32;
constexpr size_t kMaxListeners = 32;
constexpr size_t kMaxRules = 100;
constexpr size_t kMaxNICs = 100;
constexpr int64_t kEndpointPort = 443;
constexpr size_t kMaxHealthPath = 1024;
constexpr int64_t kMaxInterval = 300;
constexpr int64_t kMaxThreshold = 10;

// Takes int64_t so that a value such as 70000 is refused here rather than being cut down to 16
// bits first. Zero is refused too: a port has no default.
bool validPort(int64_t p) {
  return p >= 1 && p <= 65535;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Keeps empty parts, so "a..b" gives "a", "" and "b", and a trailing dot gives an empty last part.
// The result has at least one element even for empty input, which lets validHost read labels[0]
// unchecked. The parts are views into s and must not outlive it.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Whether a health check of protocol h can check the backends of a listener of
// protocol p.
bool checks(std::string_view h, std::string_view p, bool proxy) {
  // A tcp listener passes bytes through, so its backends may speak TLS, which a proxy can check.
  // The last line takes http, https and tls-passthrough together: they all run over TCP, so any
  // check but udp fits.
  if (p == "tcp") return h == "tcp" || (proxy && h == "tls");
  if (p == "udp") return h == "udp";
  return h == "tcp" || h == "tls" || h == "http";
}

}  // namespace

// Anything but udp counts as tcp, including an empty or unknown protocol. Validate calls this
// before it has checked the protocol, so this must not fail on such input.
std::string_view Transport(std::string_view protocol) {
  return protocol == "udp" ? "udp" : "tcp";
}

// Accepts "*", a plain name, or a wildcard as the whole first label. Callers for which the bare
// "*" makes no sense must refuse it themselves, as the https listener does.
bool validHost(std::string_view host) {
  if (host == "*") return true;
  // Uppercase is refused, not folded, so that hosts can be compared byte for byte later, as the
  // duplicate check on rules does. 253 is the longest a DNS name can be in text.
  if (host.size() > 253 || go::toLower(host) != host) return false;
  auto labels = splitDots(host);
  size_t first = 0;
  // "*.example.com" splits into three labels and passes; "*.com" has two and fails. The star is
  // then skipped, since the loop below holds the rest to ordinary DNS labels.
  if (labels[0] == "*") {
    // A wildcard covers names of two labels or more.
    if (labels.size() < 3) return false;
    first = 1;
  }
  for (size_t i = first; i < labels.size(); ++i)
    if (!ValidDNSLabel(labels[i])) return false;
  return true;
}

// All the selector's labels must be present with equal values; extra labels on the other side
// don't matter.
bool BackendSelector::Matches(const std::map<std::string, std::string>& labels) const {
  // Without this an empty selector would fall through the loop and match everything.
  if (matchLabels.empty()) return false;
  for (const auto& [k, v] : matchLabels) {
    auto it = labels.find(k);
    if (it == labels.end() || it->second != v) return false;
  }
  return true;
}

// No selector matches nothing, the same as an empty one, so callers needn't test the optional
// first.
bool Matches(const std::optional<BackendSelector>& selector, const std::map<std::string, std::string>& labels) {
  return selector && selector->Matches(labels);
}

// Zero means unset. The protocol stays as it is, because its default depends on the listener;
// HealthCheckFor fills that in.
HealthCheck HealthCheck::WithDefaults() const {
  HealthCheck h = *this;
  if (h.intervalSeconds == 0) h.intervalSeconds = 5;
  // Must follow the interval's default. With both unset the interval becomes 5 and the timeout
  // min(5, 3) = 3; an interval of 2 gives a timeout of 2, so the default never exceeds the
  // interval. In the other order the timeout would come out as 0.
  if (h.timeoutSeconds == 0) h.timeoutSeconds = std::min<int64_t>(h.intervalSeconds, 3);
  if (h.healthyThreshold == 0) h.healthyThreshold = 2;
  if (h.unhealthyThreshold == 0) h.unhealthyThreshold = 2;
  return h;
}

HealthCheck WithDefaults(const std::optional<HealthCheck>& check) {
  return check ? check->WithDefaults() : HealthCheck{}.WithDefaults();
}

// A protocol set on the group wins. Otherwise it follows the listener, so one group used by two
// listeners can get a different check for each. An https listener falls to the last case and gets
// tcp.
HealthCheck TargetGroup::HealthCheckFor(std::string_view listenerProtocol) const {
  HealthCheck h = WithDefaults(healthCheck);
  if (h.protocol.empty()) {
    if (listenerProtocol == "udp")
      h.protocol = "udp";
    else if (listenerProtocol == "http")
      h.protocol = "http";
    else if (listenerProtocol == "tls-passthrough")
      h.protocol = "tls";
    else
      h.protocol = "tcp";
  }
  return h;
}

// Returns null when no group has the name. The pointer is into targetGroups, so it goes stale if
// that vector grows or is replaced.
const TargetGroup* LoadBalancerSpec::TargetGroupByName(std::string_view name) const {
  for (const auto& g : targetGroups)
    if (g.name == name) return &g;
  return nullptr;
}

TargetGroup* LoadBalancerSpec::TargetGroupByName(std::string_view name) {
  for (auto& g : targetGroups)
    if (g.name == name) return &g;
  return nullptr;
}

// Checks what can be judged from the group and the load balancer's kind alone. Rules that depend
// on the listeners using the group wait for the end of Validate. Messages carry no index; the
// caller adds it.
void TargetGroup::validate(std::string_view kind) const {
  const bool proxy = kind == kLoadBalancerProxy;
  if (!ValidName(name)) throw go::errorf("name is required (a DNS label)");
  if (!validPort(port)) throw go::errorf("port must be between 1 and 65535");
  const auto& b = backends;
  // Backends come from exactly one source: an endpoint, a selector or a list of NICs. Each branch
  // refuses the sources tested after it, so the last one has only to see that the list isn't
  // empty.
  if (!b.endpoint.empty()) {
    if (b.selector || !b.nics.empty()) throw go::errorf("backends: give an endpoint, a selector or nics, only one");
    if (b.endpoint != kEndpointObjectStorage)
      throw go::errorf("backends.endpoint: %q: the endpoint a target group may send to is %s", b.endpoint,
                       kEndpointObjectStorage);
    if (!proxy) throw go::errorf("backends.endpoint: only a proxy load balancer sends to an endpoint");
    if (port != kEndpointPort)
      throw go::errorf("port must be %d: an endpoint takes TLS on %d", kEndpointPort, kEndpointPort);
    if (!proxyProtocol.empty())
      throw go::errorf("proxyProtocol: an endpoint reads the TLS hello first, so it takes no PROXY header");
    if (!b.store.empty() && !ValidObjectStoreName(b.store))
      throw go::errorf("backends.store: %q is not a valid object store name", b.store);
  } else if (b.selector) {
    if (!b.nics.empty()) throw go::errorf("backends: give a selector or nics, not both");
    if (b.selector->matchLabels.empty())
      throw go::errorf("backends.selector.matchLabels: at least one label is required");
    if (b.selector->matchLabels.contains("")) throw go::errorf("backends.selector.matchLabels: a label needs a key");
  } else {
    if (b.nics.empty()) throw go::errorf("backends: a selector, nics or an endpoint is required");
    if (b.nics.size() > kMaxNICs) throw go::errorf("backends.nics: at most %d", kMaxNICs);
    std::set<std::string_view> seen;
    for (const auto& nic : b.nics) {
      // Tested before ValidName so that a "project/name" reference gets the message about other
      // projects.
      if (contains(nic, "/"))
        throw go::errorf("backends.nics: %s: backends are the project's own NICs; other projects' aren't supported yet",
                         nic);
      if (!ValidName(nic)) throw go::errorf("backends.nics: %q is not a valid name", nic);
      if (!seen.insert(nic).second) throw go::errorf("backends.nics: %s is listed twice", nic);
    }
  }
  // Outside the branches above because it holds for selectors and NICs alike.
  if (!b.store.empty() && b.endpoint.empty())
    throw go::errorf("backends.store is for backends.endpoint %s", kEndpointObjectStorage);
  if (tls) {
    if (!proxy)
      throw go::errorf("tls: an l4 load balancer passes what it gets on; re-encryption is for proxy load balancers");
    tls->validate(*this);
  }
  if (healthCheck) {
    const auto& h = *healthCheck;
    if (!h.protocol.empty() && h.protocol != "tcp" && h.protocol != "udp" && h.protocol != "tls" &&
        h.protocol != "http")
      throw go::errorf("healthCheck.protocol must be tcp, udp, tls or http, not %q", h.protocol);
    // A path is refused for l4 even with the protocol left empty, since a path has no use in a tcp
    // or udp check.
    if (kind == kLoadBalancerL4 && (h.protocol == "tls" || h.protocol == "http" || !h.path.empty()))
      throw go::errorf(
          "healthCheck: an l4 load balancer checks with tcp or udp (TLS and HTTP checks need a proxy load balancer)");
    // Static, so the pattern is compiled once, on first use, and not for each group. It is
    // anchored at both ends: one character outside the set refuses the whole path.
    static const go::Regexp kPath("^/[A-Za-z0-9._~!&()*+,;=:@%/?-]*$");
    if (!h.path.empty() && (h.path.size() > kMaxHealthPath || !kPath.match(h.path)))
      throw go::errorf(
          "healthCheck.path must start with / and have only a URL path's and query's characters (no spaces, quotes, "
          "# or $)");
    // An empty protocol with a path passes here, since the protocol is not known until a listener
    // is.
    if (!h.path.empty() && (h.protocol == "tcp" || h.protocol == "udp"))
      throw go::errorf("healthCheck.path is for http and tls checks (a tls check with a path gets it over TLS)");
    if (!inRange(h.intervalSeconds, kMaxInterval))
      throw go::errorf("healthCheck.intervalSeconds must be between 1 and %d", kMaxInterval);
    // The same default as in WithDefaults; the two must change together. With the interval unset,
    // a timeout of 5 is accepted and 6 is refused.
    int64_t interval = h.intervalSeconds == 0 ? 5 : h.intervalSeconds;
    if (!inRange(h.timeoutSeconds, interval))
      throw go::errorf("healthCheck.timeoutSeconds must be between 1 and the interval");
    if (!inRange(h.healthyThreshold, kMaxThreshold))
      throw go::errorf("healthCheck.healthyThreshold must be between 1 and %d", kMaxThreshold);
    if (!inRange(h.unhealthyThreshold, kMaxThreshold))
      throw go::errorf("healthCheck.unhealthyThreshold must be between 1 and %d", kMaxThreshold);
  }
  if (!proxyProtocol.empty()) {
    if (proxyProtocol != "v2") throw go::errorf("proxyProtocol must be v2, not %q", proxyProtocol);
    if (!proxy)
      throw go::errorf(
          "proxyProtocol: an l4 load balancer preserves clients' addresses itself; the PROXY protocol is for proxy "
          "load balancers");
  }
}

// Throws at the first problem and returns normally if there is none. The kind comes first because
// most later rules depend on it.
void LoadBalancerSpec::Validate() const {
  if (kind.empty()) throw go::errorf("kind is required: l4 or proxy");
  if (kind != kLoadBalancerL4 && kind != kLoadBalancerProxy) throw go::errorf("kind must be l4 or proxy, not %q", kind);
  const bool proxy = kind == kLoadBalancerProxy;

  if (contains(frontend.network, "/"))
    throw go::errorf(
        "frontend.network: %s: a load balancer's frontend is on a network of its own project or an external network; "
        "other projects' networks aren't supported yet",
        frontend.network);
  if (!ValidName(frontend.network)) throw go::errorf("frontend.network is required");
  if (!frontend.router.empty() && !ValidName(frontend.router))
    throw go::errorf("frontend.router: %q is not a valid name", frontend.router);
  if (!frontend.address.empty()) {
    auto a = go::tryParseAddr(frontend.address);
    // A zone, as in "fe80::1%eth0", names an interface on one host, so an address with one is
    // refused.
    if (!a || !a->Zone().empty()) throw go::errorf("frontend.address %q is not an address", frontend.address);
  }

  if (subnets.size() > kMaxSubnets) throw go::errorf("subnets: at most %d", kMaxSubnets);
  {
    std::set<std::string_view> seen;
    for (size_t i = 0; i < subnets.size(); ++i) {
      const auto& s = subnets[i];
      if (contains(s, "/"))
        throw go::errorf(
            "subnets[%d]: %s: a load balancer is attached to subnets of its own project; other projects' aren't "
            "supported yet",
            i, s);
      if (!ValidName(s)) throw go::errorf("subnets[%d]: %q is not a valid name", i, s);
      if (!seen.insert(s).second) throw go::errorf("subnets[%d]: %s is listed twice", i, s);
    }
  }

  // Comes before the range check so that any count on an l4 load balancer gets this message, even
  // one out of range.
  if (kind == kLoadBalancerL4 && replicas != 0)
    throw go::errorf("replicas are for proxy load balancers: an l4 load balancer runs nothing");
  if (!inRange(replicas, kMaxReplicas)) throw go::errorf("replicas must be between 1 and %d", kMaxReplicas);

  if (targetGroups.empty()) throw go::errorf("targetGroups: at least one is required");
  if (targetGroups.size() > kMaxTargetGroups) throw go::errorf("targetGroups: at most %d", kMaxTargetGroups);
  // Points into targetGroups, which this const method leaves alone, so the pointers hold until it
  // returns. It has to be complete before the listeners are read, as they refer to groups by name.
  std::map<std::string, const TargetGroup*, std::less<>> groups;
  for (size_t i = 0; i < targetGroups.size(); ++i) {
    const auto& g = targetGroups[i];
    // Adds the group's index while wrapping the cause, giving for example "targetGroups[2]: port
    // must be between 1 and 65535".
    try {
      g.validate(kind);
    } catch (const go::Error& e) {
      throw go::errorf("targetGroups[%d]: %w", i, e);
    }
    if (!groups.emplace(g.name, &g).second) throw go::errorf("targetGroups[%d]: name %s is used twice", i, g.name);
  }

  if (listeners.empty()) throw go::errorf("listeners: at least one is required");
  if (listeners.size() > kMaxListeners) throw go::errorf("listeners: at most %d", kMaxListeners);
  // The listener protocols that send to each group, in the order met.
  std::map<std::string, std::vector<std::string>, std::less<>> users;
  std::map<std::string, size_t> ports;
  // Every reference from a listener to a group goes through here: it checks that the group exists
  // and records the protocol for the last pass. A new way of naming a group must call it too, or
  // that pass won't see the use. A protocol may be recorded several times for one group, which is
  // harmless.
  auto useGroup = [&](const std::string& L, std::string_view field, const std::string& group,
                      const std::string& protocol) {
    if (!groups.contains(group)) throw go::errorf("%s: %s: no target group %q", L, field, group);
    users[group].push_back(protocol);
  };
  for (size_t i = 0; i < listeners.size(); ++i) {
    const auto& l = listeners[i];
    const std::string L = go::sprintf("listeners[%d]", i);
    if (!validPort(l.port)) throw go::errorf("%s: port must be between 1 and 65535", L);
    std::string_view transport = Transport(l.protocol);
    // Ports clash by transport, not by protocol: https and tcp on 443 both give "tcp/443" and
    // collide, while udp on 443 gives "udp/443" and may stand beside them.
    std::string key = std::string(transport) + "/" + std::to_string(l.port);
    // When the key is taken, emplace leaves the old entry and returns it, so it->second is the
    // index of the earlier listener.
    if (auto [it, added] = ports.emplace(key, i); !added)
      throw go::errorf("%s: %s port %d is used by listeners[%d] too: ports aren't reused on one frontend", L, transport,
                       l.port, it->second);

    const std::string& p = l.protocol;
    if (p.empty()) throw go::errorf("%s: protocol is required", L);
    if (p == "tcp" || p == "udp") {
      if (!l.rules.empty() || !l.default_.empty())
        throw go::errorf("%s: a %s listener sends to one target group: give targetGroup, not rules or default", L, p);
      if (l.targetGroup.empty()) throw go::errorf("%s: targetGroup is required", L);
      useGroup(L, "targetGroup", l.targetGroup, p);
    } else if (p == "https") {
      if (!proxy) throw go::errorf("%s: https listeners end TLS, which needs a proxy load balancer", L);
      if (!l.rules.empty() || !l.default_.empty())
        throw go::errorf(
            "%s: an https listener serves one host (tls.host) to one targetGroup: give no rules or default", L);
      if (!l.tls) throw go::errorf("%s: tls is required: the host and its certificate", L);
      // validHost accepts the bare "*", so it is excluded here: the certificate is checked against
      // this host next.
      if (l.tls->host == "*" || !validHost(l.tls->host))
        throw go::errorf("%s: tls.host %q must be a DNS name or *.<name>", L, l.tls->host);
      validCertificate(L + ".tls", l.tls->certificate, l.tls->host);
      if (l.targetGroup.empty()) throw go::errorf("%s: targetGroup is required", L);
      useGroup(L, "targetGroup", l.targetGroup, p);
    } else if (p == "http" || p == "tls-passthrough") {
      const bool http = p == "http";
      if (!proxy) throw go::errorf("%s: %s listeners route by hostname, which needs a proxy load balancer", L, p);
      if (!l.targetGroup.empty())
        throw go::errorf("%s: a %s listener routes by rules: give rules and default, not targetGroup", L, p);
      // With no rules, an empty or "refuse" default would leave the listener nothing to do. A
      // default of "redirect-https" gets past this and is held to http listeners further down.
      if (l.rules.empty() && (l.default_.empty() || l.default_ == "refuse"))
        throw go::errorf("%s: rules or a default target group is required", L);
      if (l.tls)
        throw go::errorf(
            "%s: tls is for https listeners (a tls-passthrough listener's rules end TLS with their own tls)", L);
      if (l.rules.size() > kMaxRules) throw go::errorf("%s: at most %d rules", L, kMaxRules);
      // Hosts are compared as written, so "a.example.com" and "*.example.com" may both have rules,
      // though they overlap.
      std::set<std::string_view> hosts;
      for (size_t k = 0; k < l.rules.size(); ++k) {
        const auto& r = l.rules[k];
        if (!validHost(r.host))
          throw go::errorf("%s: rules[%d]: host %q must be a DNS name, *.<name> or *", L, k, r.host);
        if (!hosts.insert(r.host).second) throw go::errorf("%s: rules[%d]: host %s has two rules", L, k, r.host);
        // A rule does one of two things: it sends to a group, or, on http listeners, redirects to
        // https. The redirect branch never calls useGroup, so it leaves no trace in users.
        if (r.redirect.empty()) {
          if (r.targetGroup.empty())
            throw go::errorf("%s: rules[%d]: targetGroup (or on an http listener, redirect: https) is required", L, k);
          useGroup(L, go::sprintf("rules[%d].targetGroup", k), r.targetGroup, p);
        } else {
          if (!http) throw go::errorf("%s: rules[%d]: redirect is for http listeners' rules", L, k);
          if (r.redirect != "https")
            throw go::errorf("%s: rules[%d]: redirect must be https, not %q", L, k, r.redirect);
          if (!r.targetGroup.empty())
            throw go::errorf("%s: rules[%d]: a rule redirects or sends to a target group, not both", L, k);
        }
      }
      if (l.default_ == "redirect-https" && !http)
        throw go::errorf("%s: default redirect-https is for http listeners", L);
      // "refuse" and "redirect-https" are reserved words here; any other default is taken as a
      // target group's name and must exist.
      if (!l.default_.empty() && l.default_ != "refuse" && l.default_ != "redirect-https")
        useGroup(L, "default", l.default_, p);
    } else {
      throw go::errorf("%s: protocol must be tcp, udp, tls-passthrough, http or https, not %q", L, p);
    }
  }

  // Runs once groups and listeners have passed their own checks, and gets the groups by name.
  validateTLS(groups);

  // A second pass over the groups, because a group's health check and PROXY header must suit every
  // listener that sends to it, known only now. Groups no listener uses are skipped, not refused.
  for (size_t i = 0; i < targetGroups.size(); ++i) {
    const auto& g = targetGroups[i];
    auto it = users.find(g.name);
    if (it == users.end()) continue;
    // An unset protocol needs no check, since HealthCheckFor picks one to suit each listener. A
    // set one must fit them all: "udp" on a group used by a udp and an http listener fails on the
    // http one.
    if (g.healthCheck && !g.healthCheck->protocol.empty()) {
      const auto& h = g.healthCheck->protocol;
      for (const auto& p : it->second)
        if (!checks(h, p, proxy))
          throw go::errorf("targetGroups[%d]: healthCheck.protocol %s doesn't check a %s listener's backends%s", i, h,
                           p,
                           proxy ? ""
                                 : " (an l4 load balancer checks tcp listeners' backends with tcp, udp listeners' "
                                   "with udp)");
    }
    if (!g.proxyProtocol.empty())
      for (const auto& p : it->second)
        if (p == "udp") throw go::errorf("targetGroups[%d]: proxyProtocol is for TCP: a udp listener sends to it", i);
  }
}

}  // namespace vost::api
