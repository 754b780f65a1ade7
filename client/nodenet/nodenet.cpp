#include "client/nodenet/nodenet.h"

#include "api/v1/kinds.h"
#include "api/v1/object.h"
#include "api/v1/registry.h"
#include "internal/gocompat/errors.h"
#include "internal/gocompat/format.h"
#include "internal/record/record.h"
#include "internal/yamlx/objects.h"
#include "vost_constants.h"

namespace vost::nodenet {

std::string day0APIVersion() {
  return std::string("infra.") + build::kAPIDomain + "/v1";
}

Day0 ParseDay0(std::string_view text) {
  const std::string apiVersion = day0APIVersion();
  Day0 d;
  int configs = 0;
  for (const api::Object& obj : yamlx::ParseObjects<api::Object>(text)) {
    const std::string& name = obj.metadata.name;
    // The apiVersion comes first so that an object of another group is
    // refused for what it is, whatever its kind is called.
    if (obj.apiVersion != apiVersion) throw go::errorf("%s %s: apiVersion must be %s", obj.kind, name, apiVersion);
    if (!api::ValidName(name)) throw go::errorf("%s: metadata.name %q is not a valid name", obj.kind, name);
    if (obj.kind == "NodeNetworkConfig") {
      // Decoded strictly but validated only in complete: the day-0 form of
      // the checks admits the node's own addresses.
      try {
        d.Config.Spec = rec::decodeStrict<api::NodeNetworkConfigSpec>(obj.spec.bytes());
      } catch (const go::Error& e) {
        throw go::errorf("NodeNetworkConfig spec: %w", e);
      }
      d.Config.Name = name;
      ++configs;
    } else if (obj.kind == "Network") {
      auto spec = api::DecodeSpec(obj).get<api::NetworkSpec>();
      if (d.Networks.contains(name)) throw go::errorf("network %s is given twice", name);
      d.Networks.emplace(name, std::move(spec));
    } else if (obj.kind == "Subnet") {
      d.Subnets.push_back({name, api::DecodeSpec(obj).get<api::SubnetSpec>()});
    } else {
      throw go::errorf("kind %s doesn't belong in a node's network.yaml (NodeNetworkConfig, Network, Subnet)",
                       obj.kind);
    }
  }
  if (configs != 1) throw go::errorf("network.yaml must have exactly one NodeNetworkConfig (it has %d)", configs);
  complete(d);
  return d;
}

namespace {

// Before networking starts the links are down: a day-0 match can use only
// what the kernel knows of an interface at boot.
void checkDayMatch(const std::string& link, const api::InterfaceMatch& m) {
  if (m.installed)
    throw go::errorf(
        "link %s: a day-0 configuration is the install: match its interfaces by macs, name, driver or pciSlot, not "
        "installed",
        link);
  if (m.speedMbps != 0 || m.lldp)
    throw go::errorf(
        "link %s: day 0 matches interfaces by macs, name, driver or pciSlot (the links are down before networking "
        "starts: no speed, no LLDP)",
        link);
}

void addNetwork(Day0& d, const api::HostNetwork& h) {
  const auto& physical = d.Config.Spec.physicalNetworks;
  if (physical.size() != 1)
    throw go::errorf("host network %s: add its Network (physical network, VLAN): the config maps %d physical networks",
                     h.network, physical.size());
  api::NetworkSpec n;
  n.type = "external";
  n.physicalNetwork = physical.begin()->first;
  if (h.V4() == "static") n.addressing = "managed";
  d.Networks.emplace(h.network, std::move(n));
}

void addSubnet(Day0& d, const api::HostNetwork& h, bool v6) {
  auto address = dayAddress(h, v6);
  if (!address)
    throw go::errorf(
        "host network %s is %s static: give the node's address (addresses: [...]); there is no IPAM before the "
        "location",
        h.network, famName(v6));
  if (subnetFor(d.Subnets, h.network, address->addr())) return;
  api::SubnetSpec s;
  s.network = h.network;
  s.cidr = address->Masked().String();
  s.dns = familyOf(h.dns, v6);
  s.ntp = familyOf(h.ntp, v6);
  if (auto gw = go::tryParseAddr(h.gateway); gw && gw->Is6() == v6) s.gateway = h.gateway;
  try {
    s.Validate();
  } catch (const go::Error& e) {
    throw go::errorf("host network %s: %w", h.network, e);
  }
  d.Subnets.push_back({h.network + (v6 ? "-v6" : "-v4"), std::move(s)});
}

}  // namespace

void complete(Day0& d) {
  const api::NodeNetworkConfigSpec& spec = d.Config.Spec;
  spec.ValidateDay0();
  for (const api::NodeLink& link : spec.links) {
    if (link.interface) checkDayMatch(link.name, *link.interface);
    if (link.bond)
      for (const auto& member : link.bond->members) checkDayMatch(link.name, member);
  }
  for (const api::HostNetwork& h : spec.hostNetworks) {
    if (!d.Networks.contains(h.network)) addNetwork(d, h);
    if (h.V4() == "static") addSubnet(d, h, false);
    if (h.V6() == "static") addSubnet(d, h, true);
  }
}

std::optional<go::Prefix> dayAddress(const api::HostNetwork& h, bool v6) {
  for (const auto& text : h.addresses) {
    auto p = go::tryParsePrefix(text);
    if (p && p->addr().Is6() == v6) return p;
  }
  return std::nullopt;
}

std::vector<std::string> familyOf(const std::vector<std::string>& texts, bool v6) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    auto a = go::tryParseAddr(t);
    if (a && a->Is6() == v6) out.push_back(t);
  }
  return out;
}

const Subnet* subnetFor(const std::vector<Subnet>& subnets, std::string_view network, const go::Addr& addr) {
  for (const Subnet& s : subnets) {
    if (s.Spec.network != network) continue;
    go::Prefix p;
    try {
      p = s.Spec.Prefix();
    } catch (const go::Error&) {
      continue;  // a cidr that doesn't parse holds nothing
    }
    if (p.Contains(addr)) return &s;
  }
  return nullptr;
}

std::string_view famName(bool v6) {
  return v6 ? "ipv6" : "ipv4";
}

}  // namespace vost::nodenet
