/*
 * Checks the TLS settings of load balancers and derives server names, ACME hosts, terminated hosts
 * and secret stores from them. The codec at the end turns a CA's JSON, a string or an object, into
 * one record and back. TargetGroupTLS::validate judges a group by itself, while
 * LoadBalancerSpec::validateTLS judges how the listeners use the groups. Both throw the first
 * problem they find, whereas the codec saves its error on the reader. The derived lists don't
 * validate the spec they read.
 */
#include "api/v1/tls.h"

#include <algorithm>
#include <set>

#include "api/v1/kinds.h"
#include "api/v1/loadbalancer.h"
#include "internal/gocompat/format.h"
#include "vost_constants.h"

namespace vost::api {
namespace {

constexpr std::string_view kBadCA = "ca must be location, none or {secret: {secretStore, secret}}";

// The object form of a CA kept in a secret.
struct CASecretForm {
  std::optional<StoreSecretRef> secret;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("secret", s.secret);
  }
};

bool validRef(const StoreSecretRef& r) {
  return ValidName(r.secretStore) && ValidName(r.secret);
}

bool isWildcard(std::string_view host) {
  return host == "*" || host.starts_with("*.");
}

}  // namespace

std::string TargetGroupCA::MarshalJSON() const {
  return rec::encodeCompact(*this);
}

TargetGroupCA TargetGroupCA::UnmarshalJSON(std::string_view json) {
  TargetGroupCA ca;
  rec::decodeInto(json, ca, rec::Mode::Strict);
  return ca;
}

// Fills in the default, so callers needn't test for an empty kind. A kind of "secret" is passed on
// even when its reference is unset; validate checks for that.
EffectiveCAResult TargetGroupTLS::EffectiveCA() const {
  if (!ca || ca->kind.empty()) return {std::string(kCALocation), std::nullopt};
  return {ca->kind, ca->secret};
}

EffectiveCAResult EffectiveCA(const std::optional<TargetGroupTLS>& tls) {
  if (!tls) return {std::string(kCALocation), std::nullopt};
  return tls->EffectiveCA();
}

// The checks use the effective CA, so an unset ca is judged as location. For example, tls: {}
// passes for an endpoint, whose name is derived from its store, but fails for plain backends,
// which need a name to verify against unless ca is none.
void TargetGroupTLS::validate(const TargetGroup& group) const {
  const bool endpoint = !group.backends.endpoint.empty();
  if (!serverName.empty() && (!validHost(serverName) || serverName.find('*') != std::string::npos))
    throw go::errorf("tls.serverName %q must be a DNS name", serverName);
  if (!serverName.empty() && endpoint)
    throw go::errorf("tls.serverName: an endpoint's server name is its store's internal name: leave it out");
  auto effective = EffectiveCA();
  // The codec doesn't produce the secret kind without a reference, but a record filled in code can
  // have it, so the optional is tested before it is dereferenced.
  if (effective.kind == kCASecret && (!effective.secret || !validRef(*effective.secret)))
    throw go::errorf("tls.ca.secret: secretStore and secret are required (names)");
  if (endpoint && effective.kind != kCALocation)
    throw go::errorf("tls.ca: an endpoint's certificate is the location CA's: leave ca out");
  if (!endpoint && serverName.empty() && effective.kind != kCANone)
    throw go::errorf(
        "tls.serverName is required: the name the backends' certificates carry (or ca: none, which doesn't verify "
        "them)");
}

// An explicit name wins. Otherwise an object storage endpoint with the store "media" yields
// "media", the endpoint's name and the internal domain, joined by dots. An empty result means
// either no tls or no name to derive, as can happen with ca: none.
std::string TargetGroup::ServerNameFor() const {
  if (!tls) return "";
  if (!tls->serverName.empty()) return tls->serverName;
  if (backends.endpoint == kEndpointObjectStorage && !backends.store.empty())
    return backends.store + "." + std::string(kEndpointObjectStorage) + "." + build::kLocationInternalDomain;
  return "";
}

// The first check rules out both sources together, so each branch handles one and returns, and
// reaching the end means neither was given. The wildcard rules differ: ACME refuses "*" and
// "*.a.b", while a secret refuses only "*".
void validCertificate(std::string_view path, const TLSCertificate& certificate, std::string_view host) {
  if (certificate.acme && certificate.secret) throw go::errorf("%s.certificate: acme or secret, not both", path);
  if (certificate.acme) {
    if (isWildcard(host))
      throw go::errorf(
          "%s.certificate.acme: host %s is a wildcard, which HTTP-01 can't prove: use a secret certificate", path,
          host);
    const auto& account = certificate.acme->account;
    if (!account.empty() && !ValidName(account))
      throw go::errorf("%s.certificate.acme.account: %q is not a valid name", path, account);
    return;
  }
  if (certificate.secret) {
    if (host == "*") throw go::errorf("%s.certificate: host * has no certificate: give the names", path);
    if (!validRef(*certificate.secret))
      throw go::errorf("%s.certificate.secret: secretStore and secret are required (names)", path);
    return;
  }
  throw go::errorf("%s.certificate: acme or secret is required", path);
}

// Works in two passes: the listeners are read first to record how each target group is used, then
// the groups are judged, since a conflict can span listeners. The ACME demands also wait, because
// the port 80 listener may come after the certificate that needs it.
void LoadBalancerSpec::validateTLS(const std::map<std::string, const TargetGroup*, std::less<>>& groups) const {
  // How the listeners send to each target group.
  struct Use {
    bool passthrough = false;  // TLS as it came, from a tls-passthrough rule or default
    bool terminated = false;   // plain HTTP after the load balancer ended TLS
    bool http = false;         // plain HTTP from an http listener
    std::string terminatedBy;  // the listener or rule, for messages
  };
  std::map<std::string, Use, std::less<>> uses;
  bool acme = false;
  bool http80 = false;
  for (size_t i = 0; i < listeners.size(); ++i) {
    const auto& l = listeners[i];
    const std::string L = go::sprintf("listeners[%d]", i);
    if (l.protocol != "https" && l.tls)
      throw go::errorf("%s: tls is for https listeners (a tls-passthrough listener's rules end TLS with their own tls)",
                       L);
    if (l.protocol == "http" && l.port == 80) http80 = true;
    // This also keeps the word from being taken for a target group in the tls-passthrough branch
    // below, which excludes only an empty default and refuse.
    if (l.protocol != "http" && l.default_ == "redirect-https")
      throw go::errorf("%s: default redirect-https is for http listeners", L);
    if (l.protocol == "https") {
      auto& u = uses[l.targetGroup];
      u.terminated = true;
      u.terminatedBy = go::sprintf("%s (https)", L);
      if (l.tls && l.tls->certificate.acme) acme = true;
      continue;
    }
    if (l.protocol == "tls-passthrough") {
      for (size_t k = 0; k < l.rules.size(); ++k) {
        const auto& r = l.rules[k];
        const std::string R = go::sprintf("%s: rules[%d]", L, k);
        if (!r.redirect.empty()) throw go::errorf("%s: redirect is for http listeners' rules", R);
        if (r.tls) {
          validCertificate(R + ".tls", r.tls->certificate, r.host);
          auto& u = uses[r.targetGroup];
          u.terminated = true;
          u.terminatedBy = R;
          if (r.tls->certificate.acme) acme = true;
        } else {
          uses[r.targetGroup].passthrough = true;
        }
      }
      if (!l.default_.empty() && l.default_ != "refuse") uses[l.default_].passthrough = true;
      continue;
    }
    const bool http = l.protocol == "http";
    for (size_t k = 0; k < l.rules.size(); ++k) {
      const auto& r = l.rules[k];
      const std::string R = go::sprintf("%s: rules[%d]", L, k);
      if (r.tls)
        throw go::errorf("%s: tls is for tls-passthrough listeners' rules (an https listener ends TLS for its port)",
                         R);
      if (!r.redirect.empty() && !http) throw go::errorf("%s: redirect is for http listeners' rules", R);
      if (http && !r.targetGroup.empty()) {
        auto& u = uses[r.targetGroup];
        u.http = true;
        // A label that ends TLS is kept over an http one, whichever is read first, because the
        // passthrough message below says that the named listener or rule ends TLS.
        if (!u.terminated) u.terminatedBy = R + " (http)";
      }
    }
    if (http && !l.default_.empty() && l.default_ != "refuse" && l.default_ != "redirect-https") {
      auto& u = uses[l.default_];
      u.http = true;
      if (!u.terminated) u.terminatedBy = L + ": default (http)";
    }
  }
  // The groups are visited in the spec's order, so that of several failing
  // groups the first one is reported.
  for (const auto& g : targetGroups) {
    auto it = uses.find(g.name);
    if (it == uses.end() || !groups.contains(g.name)) continue;
    const Use& u = it->second;
    // With tls the group gets TLS on both paths, since terminated traffic is encrypted again, so
    // the mix is allowed.
    if (u.passthrough && u.terminated && !g.tls)
      throw go::errorf(
          "target group %s serves passthrough rules and %s, which ends TLS: a passthrough rule sends it TLS, a "
          "terminated one plain HTTP; give it tls, or use two target groups",
          g.name, u.terminatedBy);
    // The store is required along with tls because an endpoint can't carry a serverName:
    // ServerNameFor builds the name from the store.
    if ((u.terminated || u.http) && !g.backends.endpoint.empty() && (!g.tls || g.backends.store.empty()))
      throw go::errorf(
          "target group %s: %s sends HTTP to the %s endpoint, which takes TLS only: give the target group tls: {} and "
          "backends.store",
          g.name, u.terminatedBy, g.backends.endpoint);
  }
  if (acme) {
    if (!http80)
      throw go::errorf("certificates by ACME are proved on port 80 (HTTP-01): add an http listener on port 80");
    if (!tls || tls->secretStore.empty())
      throw go::errorf(
          "tls.secretStore is required: ACME's certificates and keys are written to a secret store of the project");
  }
  if (tls) {
    if (!tls->secretStore.empty() && !ValidName(tls->secretStore))
      throw go::errorf("tls.secretStore: %q is not a valid name", tls->secretStore);
    if (!tls->acmeAccount.empty() && !ValidName(tls->acmeAccount))
      throw go::errorf("tls.acmeAccount: %q is not a valid name", tls->acmeAccount);
  }
}

// The map is keyed by host, so a host with ACME certificates on two listeners appears once, with
// the account read last. The certificate's own account is preferred, then the load balancer's,
// then "default".
std::map<std::string, std::string> LoadBalancerSpec::ACMEHosts() const {
  const std::string fallback = tls && !tls->acmeAccount.empty() ? tls->acmeAccount : "default";
  std::map<std::string, std::string> hosts;
  auto note = [&](const std::string& host, const TLSCertificate& c) {
    if (c.acme) hosts[host] = c.acme->account.empty() ? fallback : c.acme->account;
  };
  for (const auto& l : listeners) {
    if (l.tls) note(l.tls->host, l.tls->certificate);
    for (const auto& r : l.rules)
      if (r.tls) note(r.host, r.tls->certificate);
  }
  return hosts;
}

std::vector<TerminatedHost> LoadBalancerSpec::TerminatedHosts() const {
  std::vector<TerminatedHost> out;
  for (const auto& l : listeners) {
    if (l.protocol == "https" && l.tls) out.push_back({l.tls->host, l.port, true, l.tls->certificate, l.targetGroup});
    for (const auto& r : l.rules)
      if (r.tls) out.push_back({r.host, l.port, false, r.tls->certificate, r.targetGroup});
  }
  // Orders by port, then host: 443 a, 443 b, 8443 a. Entries equal in both keep the spec's order,
  // so the result is repeatable.
  std::stable_sort(out.begin(), out.end(), [](const TerminatedHost& a, const TerminatedHost& b) {
    if (a.Listener != b.Listener) return a.Listener < b.Listener;
    return a.Host < b.Host;
  });
  return out;
}

// The set sorts the names and lists a store once however many certificates use it. The ACME store
// is added only while some host has an ACME certificate.
std::vector<std::string> LoadBalancerSpec::SecretStores() const {
  std::set<std::string> stores;
  auto add = [&](const std::string& s) {
    if (!s.empty()) stores.insert(s);
  };
  if (tls && !ACMEHosts().empty()) add(tls->secretStore);
  for (const auto& h : TerminatedHosts())
    if (h.Certificate.secret) add(h.Certificate.secret->secretStore);
  for (const auto& g : targetGroups)
    if (g.tls && g.tls->ca && g.tls->ca->secret) add(g.tls->ca->secret->secretStore);
  return {stores.begin(), stores.end()};
}

}  // namespace vost::api

namespace vost::rec {

void Codec<api::TargetGroupCA>::decode(Reader& r, api::TargetGroupCA& out) {
  // The bare word "secret" is refused here, as that kind needs a reference and so the object form.
  // On an error out is left as it was.
  if (r.peek() == Kind::String) {
    std::string s(r.readString());
    if (s != api::kCALocation && s != api::kCANone) {
      r.saveError(go::errorf("%s, not %q", api::kBadCA, s));
      return;
    }
    out = {s, std::nullopt};
    return;
  }
  // Any other value must be the object form, read strictly at both levels
  // whatever the mode of the reader around it.
  std::string_view raw = r.skipValue();
  api::CASecretForm form;
  // The detailed decoding error is dropped in favour of the one general message. An empty object
  // is refused too, because it leaves form.secret unset.
  auto err = decodePartial(raw, form, Mode::Strict);
  if (err || !form.secret) {
    r.saveError(go::Error(std::string(api::kBadCA)));
    return;
  }
  out = {std::string(api::kCASecret), std::move(form.secret)};
}

void Codec<api::TargetGroupCA>::encode(Writer& w, const api::TargetGroupCA& v) {
  // Only the secret kind has an object form. The kind itself isn't written there, since decode
  // infers it from the shape.
  if (v.kind == api::kCASecret) {
    writeValue(w, api::CASecretForm{v.secret});
    return;
  }
  w.string(v.kind);
}

}  // namespace vost::rec
