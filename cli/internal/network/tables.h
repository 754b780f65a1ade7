// The text tables of the eight network kinds (Router, Subnet, Network,
// ReservedIP, LoadBalancer, SecurityGroup, PrivateEndpoint and
// NetworkInterface), the object printer's hook for them, and the cells that
// the load-balancer and security-group rows share. The kinds' status records
// live with their specs in api/v1 (network.h, securitygroup.h,
// loadbalancer.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/v1/loadbalancer.h"
#include "api/v1/network.h"
#include "api/v1/object.h"
#include "api/v1/securitygroup.h"
#include "cli/internal/core/table.h"

namespace vost::cli {

// The table of one of the eight kinds (matched exactly, case included): the
// header, then one row per item in the order given; true. Any other kind:
// nothing written, false. Specs and statuses that do not decode give empty
// or "-" cells; it never fails.
bool printNetworks(Table& table, std::string_view kind, const std::vector<api::Object>& items);

// REPLICAS of a load balancer: "-" unless it is a proxy, else "2/3 ready".
std::string replicasReady(const api::LoadBalancerSpec& spec, const api::LoadBalancerStatus& status);
// TARGET GROUPS of a load balancer: per group of the spec, "web 2/3 healthy
// (1 unhealthy)" or "web (no status yet)", joined by "; "; "-" without groups.
std::string targetGroupsHealth(const api::LoadBalancerSpec& spec, const api::LoadBalancerStatus& status);
// INGRESS and EGRESS of a security group: "tcp/80,8000-8100 from 10.0.0.0/8;
// any to group web", or "none".
std::string rules(const std::vector<api::SecurityRule>& list);

}  // namespace vost::cli
