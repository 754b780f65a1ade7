/*
 * Converts port ranges to and from JSON and checks the specs of security groups, routers and
 * private endpoints. A check returns quietly when the spec passes and throws at the first broken
 * rule, so the order of the tests decides which message a user sees. Rules and routes are checked
 * without knowing their place in a list; the Validate methods around them catch the error and put
 * the list and index in front. Port ranges are decoded without bounds and judged later by
 * SecurityRule::validate. The public-suffix list for wildcard host names is loaded at first need
 * and kept for the life of the process.
 */
#include "api/v1/securitygroup.h"

#include <dlfcn.h>
#include <libpsl.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "api/v1/kinds.h"
#include "api/v1/netparse.h"
#include "internal/gocompat/format.h"

namespace vost::api {

namespace {

// libpsl, loaded on first use: only a security rule with a wildcard host
// needs it, and loading it (with libidn2 and libunistring) at every start
// costs more than most commands' own work.
struct Psl {
  // decltype takes the function types from libpsl's header without using the functions themselves,
  // so these members create no link-time need for the library.
  decltype(&psl_load_file) loadFile = nullptr;
  decltype(&psl_builtin) builtin = nullptr;
  decltype(&psl_is_public_suffix2) isPublicSuffix2 = nullptr;
  const psl_ctx_t* ctx = nullptr;
};

// The public-suffix list from the system's publicsuffix data, loaded once.
// Without it (or without libpsl) no wildcard can be judged, so wildcards are
// refused.
const Psl& publicSuffixes() {
  // A local static is initialised once, even when several threads arrive together. The outcome
  // stays: after a failed load, wildcards are refused until the process restarts.
  static const Psl psl = [] {
    Psl p;
    // The handle is never closed, because the function pointers and ctx need the library to stay
    // loaded.
    void* h = ::dlopen("libpsl.so.5", RTLD_NOW | RTLD_LOCAL);
    if (!h) return p;
    p.loadFile = reinterpret_cast<decltype(p.loadFile)>(::dlsym(h, "psl_load_file"));
    p.builtin = reinterpret_cast<decltype(p.builtin)>(::dlsym(h, "psl_builtin"));
    p.isPublicSuffix2 = reinterpret_cast<decltype(p.isPublicSuffix2)>(::dlsym(h, "psl_is_public_suffix2"));
    // A library lacking one of the functions counts as no library: the empty Psl has a null ctx,
    // which the wildcard check reads as a refusal.
    if (!p.loadFile || !p.builtin || !p.isPublicSuffix2) return Psl{};
    for (const char* f :
         {"/usr/share/publicsuffix/public_suffix_list.dafsa", "/usr/share/publicsuffix/public_suffix_list.dat"})
      if (auto* c = p.loadFile(f)) {
        p.ctx = c;
        return p;
      }
    // With neither file readable, the list compiled into libpsl serves. That can be null too, if
    // libpsl was built without one.
    p.ctx = p.builtin();
    return p;
  }();
  return psl;
}

bool isLowerCase(std::string_view s) {
  return toLowerUnicode(s) == s;
}

}  // namespace

// --- PortRange -----------------------------------------------------------------

std::string PortRange::MarshalJSON() const {
  return rec::encodeCompact(*this);
}

PortRange PortRange::UnmarshalJSON(std::string_view json) {
  return rec::decodeStrict<PortRange>(json);
}

}  // namespace vost::api

namespace vost::rec {

// Each branch consumes its value before saving an error, so the reader stands behind it either
// way. Errors are saved on the reader rather than thrown, and out then keeps what it held.
void Codec<api::PortRange>::decode(Reader& r, api::PortRange& out) {
  auto notAPort = [] { return go::errorf("a port is a number or a range \"first-last\""); };
  switch (r.peek()) {
    case Kind::Null:
      r.readNull();
      out = {};
      return;
    case Kind::Number: {
      int64_t n = 0;
      if (!detail::parseInt64(r.readNumber(), n)) {
        r.saveError(notAPort());
        return;
      }
      out = {n, n};
      return;
    }
    case Kind::String: {
      std::string text(r.readString());
      std::string_view t = text;
      // The first hyphen splits the text, and space around both parts is trimmed: "8000 - 8100"
      // gives 8000 and 8100. Without a hyphen both parts are the whole text, so "80" reads as 80
      // to 80.
      auto dash = t.find('-');
      auto first = api::readDecimal(api::trimSpace(dash == std::string_view::npos ? t : t.substr(0, dash)));
      auto last = api::readDecimal(api::trimSpace(dash == std::string_view::npos ? t : t.substr(dash + 1)));
      if (!first || !last) {
        r.saveError(go::errorf("port range %q must be first-last", text));
        return;
      }
      out = {*first, *last};
      return;
    }
    default:
      r.skipValue();
      r.saveError(notAPort());
  }
}

// The form follows the values, not the input: "80-80" read from text is written back as the number
// 80, while 8000 to 8100 becomes "8000-8100".
void Codec<api::PortRange>::encode(Writer& w, const api::PortRange& v) {
  if (v.First == v.Last)
    w.integer(v.First);
  else
    w.string(std::to_string(v.First) + "-" + std::to_string(v.Last));
}

}  // namespace vost::rec

namespace vost::api {

// --- SecurityGroup ---------------------------------------------------------------

void ValidRuleHostname(std::string_view hostname) {
  // Builds the error and leaves the throw to the caller. It quotes the host name as given, since
  // name loses its final dot and its "*." along the way.
  auto fail = [&](std::string_view reason) { return go::errorf("hostname %q %s", hostname, reason); };
  std::string_view name = hostname;
  // One final dot, as in a fully qualified name, is accepted: "example.com." is judged as
  // "example.com".
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) throw fail("is empty");
  if (readAddr(name)) throw fail("is an address: use a cidr rule");
  if (!isLowerCase(name)) throw fail("must be lower case");
  if (name.size() > 253) throw fail("is too long");
  bool wildcard = name.starts_with("*.");
  if (wildcard) name.remove_prefix(2);
  // Reached by a bare "*" and by "*.*", which has just lost its first two characters. A star
  // elsewhere fails the character check below.
  if (name == "*") throw fail("matches everything: use a cidr rule");
  std::vector<std::string_view> labels;
  // Empty labels are kept, so "a..b" yields three labels and is refused below instead of passing
  // as "a.b".
  for (size_t start = 0;;) {
    auto dot = name.find('.', start);
    labels.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The wildcard's star isn't counted: "*.com" has one label left and fails here, before the
  // suffix list is needed.
  if (labels.size() < 2) throw fail("needs at least two labels");
  for (auto l : labels) {
    if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') throw fail("is not a DNS name");
    for (char c : l)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
        throw fail("is not a DNS name (letters, digits and hyphens; a wildcard only as the first label)");
  }
  if (wildcard) {
    // ICANN and private sections alike, with the default rule for unlisted
    // top-level domains: "*.github.io" is as wide as "*.co.uk".
    const Psl& psl = publicSuffixes();
    // libpsl takes a NUL-terminated string, which a string_view doesn't promise, hence the copy.
    // For "*.co.uk" it holds "co.uk", a public suffix, so the rule is refused.
    std::string rest(name);
    if (!psl.ctx || psl.isPublicSuffix2(psl.ctx, rest.c_str(), PSL_TYPE_ANY))
      throw fail("is a wildcard over a public suffix");
  }
}

// The pointer leads into this rule, so it must not outlive the rule or a change to from or to.
const RulePeer* SecurityRule::Peer() const {
  if (from) return &*from;
  if (to) return &*to;
  return nullptr;
}

void SecurityRule::validate(bool ingress) const {
  if (protocol != "" && protocol != "tcp" && protocol != "udp" && protocol != "icmp" && protocol != "icmpv6")
    throw go::errorf("protocol must be tcp, udp, icmp, icmpv6 or empty (any)");
  if (!ports.empty() && protocol != "tcp" && protocol != "udp") throw go::errorf("ports need protocol tcp or udp");
  // Together the three tests keep both ends within 1 to 65535. A port given as JSON null was read
  // as 0-0 and is refused here.
  for (const auto& p : ports)
    if (p.First < 1 || p.Last > 65535 || p.Last < p.First) throw go::errorf("ports must be 1-65535, ranges ascending");
  if ((ingress && to) || (!ingress && from)) throw go::errorf("ingress rules have from, egress rules to");
  const auto& peer = ingress ? from : to;
  // A rule without a peer is valid and limits just protocol and ports. A peer that is present but
  // empty is refused at the end.
  if (!peer) return;
  if (peer->privateAddresses && peer->hostname.empty()) throw go::errorf("privateAddresses goes with a hostname");
  // Each term adds 0 or 1, so set is the number of peer kinds given. Zero isn't caught here but
  // falls through to the last throw.
  int set = !peer->cidr.empty() + !peer->securityGroup.empty() + !peer->hostname.empty();
  if (set > 1) throw go::errorf("a peer is one of a cidr, a securityGroup or a hostname");
  if (!peer->hostname.empty()) {
    if (ingress) throw go::errorf("a hostname is for egress rules only: a sender's name says nothing about who sends");
    ValidRuleHostname(peer->hostname);
    return;
  }
  if (!peer->cidr.empty()) {
    // The parsed result isn't needed; the call is made for its check.
    parseCIDROrAddr(peer->cidr);
    return;
  }
  if (!peer->securityGroup.empty()) {
    if (!ValidName(peer->securityGroup)) throw go::errorf("securityGroup %q is not a valid name", peer->securityGroup);
    return;
  }
  throw go::errorf("a peer needs a cidr, a securityGroup or a hostname");
}

void SecurityGroupSpec::Validate() const {
  // Ingress is checked before egress, always: with bad rules in both lists
  // the ingress rule is the one reported.
  for (const auto& [key, list, isIngress] :
       {std::tuple{"ingress", &ingress, true}, std::tuple{"egress", &egress, false}}) {
    for (size_t i = 0; i < list->size(); i++) {
      try {
        (*list)[i].validate(isIngress);
      } catch (const go::Error& e) {
        // Gives texts such as "egress[2]: ports need protocol tcp or udp", with the index counted
        // from 0.
        throw go::errorf("%s[%d]: %w", key, i, e);
      }
    }
  }
}

// Egress alone is searched because validate refuses a hostname in an ingress rule.
bool SecurityGroupSpec::HasHostnameRules() const {
  for (const auto& r : egress)
    if (r.to && !r.to->hostname.empty()) return true;
  return false;
}

// --- Router ----------------------------------------------------------------------

void RouterSpec::Validate() const {
  constexpr size_t kMaxConnections = 32, kMaxRoutes = 100;
  if (connections.size() > kMaxConnections) throw go::errorf("at most %d connections", kMaxConnections);
  // Collects the connected networks, both to find duplicates and to judge defaultRoute at the end,
  // so connections must be checked before it.
  std::set<std::string> networks;
  for (size_t i = 0; i < connections.size(); i++) {
    const auto& c = connections[i];
    // Tested ahead of ValidName so that a network of another project gets an explanation of its
    // own.
    if (c.network.find('/') != std::string::npos)
      throw go::errorf(
          "connections[%d]: %s: a router connects networks of its own project; other projects' and accounts' "
          "networks aren't supported yet",
          i, c.network);
    if (!ValidName(c.network)) throw go::errorf("connections[%d]: network is required", i);
    if (!networks.insert(c.network).second)
      throw go::errorf("connections[%d]: network %s is connected twice", i, c.network);
    if (!c.address.empty()) {
      // An address with a zone, such as fe80::1%eth0, is refused as well.
      auto a = readAddr(c.address);
      if (!a || !a->Zone().empty()) throw go::errorf("connections[%d]: address %q is not an address", i, c.address);
    }
  }
  if (routes.size() > kMaxRoutes) throw go::errorf("at most %d routes", kMaxRoutes);
  std::set<std::string> destinations;
  for (size_t i = 0; i < routes.size(); i++) {
    const auto& r = routes[i];
    try {
      r.validate();
    } catch (const go::Error& e) {
      throw go::errorf("routes[%d]: %w", i, e);
    }
    // Neither dereference has a check of its own: they depend on r.validate() having thrown for a
    // destination or next hop that can't be read.
    auto dest = *readPrefix(r.destination);
    auto hop = *readAddr(r.nextHop);
    if (dest != dest.Masked())
      throw go::errorf("routes[%d]: destination %s has host bits set (did you mean %s?)", i, dest, dest.Masked());
    if (dest.addr().Is4() != hop.Is4())
      throw go::errorf("routes[%d]: destination %s and nextHop %s are of different families", i, dest, hop);
    // The key is the parsed prefix printed again, not the user's text, so two spellings of one
    // IPv6 prefix count as the same destination.
    if (!destinations.insert(dest.String()).second)
      throw go::errorf("routes[%d]: destination %s is routed twice", i, dest);
  }
  // Besides the two keywords and an empty value, a name passes if it is among the connections
  // gathered above.
  if (defaultRoute.empty() || defaultRoute == "auto" || defaultRoute == "none" || networks.count(defaultRoute)) return;
  throw go::errorf("defaultRoute must be auto, none or a connected external network, not %q", defaultRoute);
}

// --- PrivateEndpoint -------------------------------------------------------------

void PrivateEndpointSpec::Validate() const {
  if (!ValidName(network)) throw go::errorf("network is required");
  if (std::find(kEndpointServices.begin(), kEndpointServices.end(), service) == kEndpointServices.end())
    throw go::errorf("service %q: the services are %v", service, kEndpointServices);
  if (!stores.empty() && service != "object-storage")
    throw go::errorf("stores: only an object-storage endpoint carries stores");
  // A name that is no store name is refused before it reaches the set. For a valid one, insert
  // reports false the second time, and both cases share one message with the index.
  std::set<std::string> seen;
  for (size_t i = 0; i < stores.size(); i++)
    if (!ValidObjectStoreName(stores[i]) || !seen.insert(stores[i]).second)
      throw go::errorf("stores[%d]: %q is not a store name, or is listed twice", i, stores[i]);
  if (address != "" && address != "shared")
    throw go::errorf("address must be shared: endpoints with addresses of their own come later");
}

}  // namespace vost::api
