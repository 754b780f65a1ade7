/*
 * Turns lists of API objects into text tables. printNetworks picks a table function by kind; that
 * function writes its header, then decodes each object's spec and status and adds one row, so
 * input order is output order. Loose decoding leaves defaults for what is missing, and the cell
 * code turns those into "-" or blanks. No state survives from one row to the next. The cells given
 * to row must match the header's tab-separated titles in number and order, so a new column means
 * changing both.
 */
#include "cli/internal/network/tables.h"

#include "cli/internal/core/printer.h"
#include "cli/internal/core/since.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"

namespace vost::cli {
namespace {

std::string boolText(bool b) {
  return b ? "true" : "false";
}
// The cell is relative to the current time, so the same object prints differently later.
std::string age(const api::Object& o) {
  return since(o.metadata.createdAt);
}

// Connections come from the status and static routes from the spec, so a router that has no status
// yet still lists its routes, with "-" under CONNECTIONS.
void routerTable(Table& w, const std::vector<api::Object>& items) {
  w.header("NAME\tCONNECTIONS\tROUTES\tDEFAULT ROUTE\tAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::RouterSpec>(o.spec);
    auto st = decodeLoose<api::RouterStatus>(o.status);
    std::vector<std::string> conns, routes;
    for (const api::RouterConnectionStatus& c : st.connections) {
      // A connection without addresses is still listed, so an attached network does not vanish
      // from the row while it waits for one.
      std::string text = c.network + " " + (c.addresses.empty() ? std::string("(no address)") : join(c.addresses, ","));
      if (c.gateway)
        text += " (gateway)";
      else if (c.external)
        text += c.nat ? " (external, nat)" : " (external)";
      conns.push_back(std::move(text));
    }
    for (const api::Route& r : spec.routes) routes.push_back(r.destination + " via " + r.nextHop);
    w.row({o.metadata.name, orDash(join(conns, "; ")), orDash(join(routes, "; ")), orDash(st.defaultRoute), age(o)});
  }
}

void subnetTable(Table& w, const std::vector<api::Object>& items) {
  w.header("NAME\tNETWORK\tCIDR\tGATEWAY\tRANGES\tAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::SubnetSpec>(o.spec);
    auto st = decodeLoose<api::SubnetStatus>(o.status);
    std::string name = o.metadata.name;
    // An empty account marks an object owned by the location rather than a project. The two
    // suffixes are independent, so a name can carry both: "s1 (location) (discovered)".
    if (o.metadata.account.empty()) name += " (location)";
    if (st.source == "discovered") name += " (discovered)";
    w.row({name, spec.network, spec.cidr, orDash(spec.gateway), orDash(join(spec.allocationRanges, ",")), age(o)});
  }
}

void networkTable(Table& w, const std::vector<api::Object>& items) {
  w.header("NAME\tTYPE\tMTU\tDHCP\tANTI-SPOOFING\tDATAPATH\tDETAILS\tAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::NetworkSpec>(o.spec);
    auto st = decodeLoose<api::NetworkStatus>(o.status);
    std::string name = o.metadata.name, dhcp, details = "-";
    // Starts from the MTU in the status, which is what non-external networks show. The external
    // branch below replaces it.
    int64_t mtu = st.mtu;
    if (spec.type == "external") {
      // The location's own networks carry no account; a project sees one
      // shared with it under the owner's account and project.
      if (o.metadata.account.empty())
        name += " (location)";
      else if (!st.rights.empty())
        name += " (" + o.metadata.account + "/" + o.metadata.project + ")";
      // An external network's MTU is what the admin set; the location has
      // no say in it.
      mtu = spec.mtu;
      // The DHCP setting counts only where addressing is managed. With another addressing value
      // the cell reads "upstream", whatever the spec says about DHCP.
      dhcp = spec.addressing == "managed" ? boolText(spec.DHCPEnabled()) : "upstream";
      std::vector<std::string> parts;
      if (!spec.physicalNetwork.empty()) parts.push_back("physical network " + spec.physicalNetwork);
      // VLAN 0 is the value of an unset field and adds nothing to the details.
      if (spec.vlan >= 1) parts.push_back(go::sprintf("VLAN %d", spec.vlan));
      if (!spec.role.empty()) parts.push_back(spec.role);
      if (!st.rights.empty()) parts.push_back("may " + join(st.rights, ", "));
      if (!spec.description.empty()) parts.push_back(spec.description);
      details = orDash(join(parts, ", "));
    } else {
      dhcp = boolText(spec.DHCPEnabled());
    }
    // An MTU of 0, as in a missing status or an external network without one, prints "-" and not a
    // misleading 0.
    w.row({name, spec.type, mtu > 0 ? std::to_string(mtu) : "-", dhcp, boolText(spec.AntiSpoofingEnabled()),
           orDash(st.datapath), details, age(o)});
  }
}

void reservedIPTable(Table& w, const std::vector<api::Object>& items) {
  w.header("NAME\tNETWORK\tSUBNET\tADDRESS\tNIC\tSOURCE\tMESSAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::ReservedIPSpec>(o.spec);
    auto st = decodeLoose<api::ReservedIPStatus>(o.status);
    std::string nic =
        st.floatingIP ? st.floatingIP->nic + " " + st.floatingIP->address + " via " + st.floatingIP->router : st.nic;
    std::string source = st.source;
    if (st.ownedByNIC) source += " (NIC's own)";
    std::string message = st.message;
    // A message in the status hides the lease. The expiry is a time of day in the local zone,
    // without a date: 22:30 UTC in July reads 00:30:00 in Paris, already on the next day.
    if (message.empty() && st.lease)
      message = "leased from " + st.lease->server + " until " + st.lease->expires.Local().Format(go::kTimeOnly);
    w.row({o.metadata.name, spec.network, orDash(st.subnet), orDash(st.address), orDash(nic), orDash(source), message});
  }
}

void loadBalancerTable(Table& w, const std::vector<api::Object>& items) {
  w.header("NAME\tKIND\tADDRESS\tLISTENERS\tTARGET GROUPS\tREPLICAS\tAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::LoadBalancerSpec>(o.spec);
    auto st = decodeLoose<api::LoadBalancerStatus>(o.status);
    // The dash is set before the router suffix is added, so a balancer with a router but no
    // address yet reads "- (wan via r1)".
    std::string address = orDash(st.address);
    if (!st.router.empty()) address += " (" + spec.frontend.network + " via " + st.router + ")";
    std::vector<std::string> listeners;
    for (const api::LoadBalancerListener& l : spec.listeners) {
      std::string text = go::sprintf("%s/%d", l.protocol, l.port);
      if (!l.targetGroup.empty()) text += " -> " + l.targetGroup;
      listeners.push_back(std::move(text));
    }
    // Listeners are joined without orDash: a balancer that has none gets a blank cell, unlike
    // TARGET GROUPS beside it.
    w.row({o.metadata.name, spec.kind, address, join(listeners, ", "), targetGroupsHealth(spec, st),
           replicasReady(spec, st), age(o)});
  }
}

void securityGroupTable(Table& w, const std::vector<api::Object>& items) {
  w.header("NAME\tINGRESS\tEGRESS\tLEARNED\tDESCRIPTION\tAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::SecurityGroupSpec>(o.spec);
    auto st = decodeLoose<api::SecurityGroupStatus>(o.status);
    // Learned addresses only mean something while an egress rule names a
    // host: a status left over from removed rules is not shown.
    std::string learned = "-";
    if (spec.HasHostnameRules()) {
      // Totals over the hostnames in the status, printed as IPv4/IPv6. One host with 2 and 1
      // addresses gives "2/1"; a second with 3 and 0 would make it "5/1".
      int64_t v4 = 0, v6 = 0;
      for (const api::HostnameRuleStatus& h : st.hostnames) {
        v4 += h.addresses.ipv4;
        v6 += h.addresses.ipv6;
      }
      learned = go::sprintf("%d/%d", v4, v6);
      // Only the first warning's reason fits the cell; later ones are not shown.
      if (!st.warnings.empty()) learned += " (" + st.warnings.front().reason + ")";
    }
    w.row({o.metadata.name, rules(spec.ingress), rules(spec.egress), learned, spec.description, age(o)});
  }
}

void privateEndpointTable(Table& w, const std::vector<api::Object>& items) {
  w.header("NAME\tNETWORK\tSERVICE\tNAME IN DNS\tADDRESSES\tSTATE\tAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::PrivateEndpointSpec>(o.spec);
    auto st = decodeLoose<api::PrivateEndpointStatus>(o.status);
    std::vector<std::string> pairs;
    // Pairs each address with each port, so 2 addresses and 2 ports give 4 entries. Without ports
    // there are no pairs, and the cell is "-" even if addresses exist.
    for (const std::string& a : st.addresses)
      for (const api::EndpointPort& p : st.ports) pairs.push_back(go::sprintf("%s:%d", a, p.port));
    w.row({o.metadata.name, spec.network, spec.service, orDash(st.dns), orDash(join(pairs, ",")), orDash(st.state),
           age(o)});
  }
}

void networkInterfaceTable(Table& w, const std::vector<api::Object>& items) {
  w.header("NAME\tNETWORK\tMAC\tADDRESSES\tATTACHED TO\tAUTO-DELETE\tSECURITY GROUPS\tANTI-SPOOFING\tAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::NetworkInterfaceSpec>(o.spec);
    auto st = decodeLoose<api::NetworkInterfaceStatus>(o.status);
    std::string attached = "-";
    // The attachment is optional. When present, its kind is lowercased and its index becomes the
    // interface number: "virtualmachine/web-2 (eth1)".
    if (st.attachedTo)
      attached =
          go::sprintf("%s/%s (eth%d)", go::toLower(st.attachedTo->kind), st.attachedTo->name, st.attachedTo->index);
    // Auto-delete is read from the spec, while security groups and anti-spoofing come from the
    // status and so show what is reported, not what was requested.
    w.row({o.metadata.name, spec.network, orDash(st.mac), orDash(join(st.addresses, ",")), attached,
           boolText(spec.autoDelete), join(st.securityGroups, ","), boolText(st.antiSpoofing), age(o)});
  }
}

// "80" or "8000-8100".
std::string portText(const api::PortRange& p) {
  return p.First == p.Last ? std::to_string(p.First) : go::sprintf("%d-%d", p.First, p.Last);
}

}  // namespace

bool printNetworks(Table& w, std::string_view kind, const std::vector<api::Object>& items) {
  // Nothing may be written before a kind has matched, because a false result promises an untouched
  // table.
  if (kind == "Router")
    routerTable(w, items);
  else if (kind == "Subnet")
    subnetTable(w, items);
  else if (kind == "Network")
    networkTable(w, items);
  else if (kind == "ReservedIP")
    reservedIPTable(w, items);
  else if (kind == "LoadBalancer")
    loadBalancerTable(w, items);
  else if (kind == "SecurityGroup")
    securityGroupTable(w, items);
  else if (kind == "PrivateEndpoint")
    privateEndpointTable(w, items);
  else if (kind == "NetworkInterface")
    networkInterfaceTable(w, items);
  else
    return false;
  return true;
}

std::string replicasReady(const api::LoadBalancerSpec& spec, const api::LoadBalancerStatus& status) {
  if (spec.kind != api::kLoadBalancerProxy) return "-";
  int64_t ready = 0;
  for (const api::LoadBalancerReplica& r : status.replicas)
    if (r.state == "ready") ready++;
  // The cast gives size() the same signed 64-bit type as ready. A proxy without replicas prints
  // "0/0 ready", not "-".
  return go::sprintf("%d/%d ready", ready, static_cast<int64_t>(status.replicas.size()));
}

std::string targetGroupsHealth(const api::LoadBalancerSpec& spec, const api::LoadBalancerStatus& status) {
  std::vector<std::string> texts;
  for (const api::TargetGroup& g : spec.targetGroups) {
    // The spec's groups drive the loop, so one that the status has not mentioned keeps this text,
    // and one found only in the status is not listed.
    std::string text = g.name + " (no status yet)";
    for (const api::TargetGroupStatus& s : status.targetGroups) {
      // The search does not stop at a match; if the status repeated a name, its last entry would
      // decide the text.
      if (s.name != g.name) continue;
      text = go::sprintf("%s %d/%d healthy", s.name, s.healthy, s.backends);
      if (s.unhealthy >= 1) text += go::sprintf(" (%d unhealthy)", s.unhealthy);
    }
    texts.push_back(std::move(text));
  }
  return orDash(join(texts, "; "));
}

std::string rules(const std::vector<api::SecurityRule>& list) {
  if (list.empty()) return "none";
  std::vector<std::string> texts;
  for (const api::SecurityRule& r : list) {
    std::string text = r.protocol.empty() ? std::string("any") : r.protocol;
    if (!r.ports.empty()) {
      std::vector<std::string> ports;
      for (const api::PortRange& p : r.ports) ports.push_back(portText(p));
      text += "/" + join(ports, ",");
    }
    // The direction comes from the rule itself, not from the list it is in. A rule without to
    // reads "from", so an empty rule prints "any from anywhere".
    text += r.to ? " to " : " from ";
    if (const api::RulePeer* peer = r.Peer()) {
      // The first non-empty field names the peer: CIDR, then hostname, then security group. The
      // group is the fallback and is not tested for being empty.
      if (!peer->cidr.empty())
        text += peer->cidr;
      else if (!peer->hostname.empty())
        text += peer->hostname + (peer->privateAddresses ? " (private too)" : "");
      else
        text += "group " + peer->securityGroup;
    } else {
      text += "anywhere";
    }
    texts.push_back(std::move(text));
  }
  return join(texts, "; ");
}

}  // namespace vost::cli
