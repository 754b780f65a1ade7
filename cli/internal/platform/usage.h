// Usage at a location: an account's usage records (`usage`), their totals
// over a period (`usage totals`, `location usage`) and each node's capacity
// against what is allocated (`location capacity`). The location meters, sums
// and groups; the commands choose the period and the grouping, and print.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/compute.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::cli {

// What was metered.
struct UsageResource {
  std::string kind;
  std::string name;  // empty when hidden from the caller
  std::string uid;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("name", s.name);
    v("uid", s.uid);
  }
};

// One record: one resource, meter and window (an hour, or part of one).
struct UsageRecord {
  std::string id;
  std::string location;
  std::string account;
  std::string accountID;
  std::string project;
  UsageResource resource;
  std::string meter;
  std::map<std::string, std::string> dimensions;
  std::string quantity;  // a decimal number as text
  std::string unit;
  go::Time windowStart;
  go::Time windowEnd;
  std::vector<std::string> evidence;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("id", s.id);
    v("location", s.location);
    v("account", s.account);
    v("accountID", s.accountID, rec::Omit::Empty);
    v("project", s.project);
    v("resource", s.resource);
    v("meter", s.meter);
    v("dimensions", s.dimensions, rec::Omit::Empty);
    v("quantity", s.quantity);
    v("unit", s.unit);
    v("windowStart", s.windowStart);
    v("windowEnd", s.windowEnd);
    v("evidence", s.evidence, rec::Omit::Empty);
  }
};

// One sum of records, by meter and the grouping the location applied.
struct UsageTotal {
  std::string account;
  std::string accountID;
  std::string project;  // empty when hidden from the caller
  std::string projectUID;
  std::optional<UsageResource> resource;  // when grouped by resource
  std::string meter;
  std::map<std::string, std::string> dimensions;
  std::string quantity;  // a decimal number as text
  std::string unit;
  int64_t records = 0;
  bool hidden = false;  // the location withheld names from the caller

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("account", s.account, rec::Omit::Empty);
    v("accountID", s.accountID, rec::Omit::Empty);
    v("project", s.project, rec::Omit::Empty);
    v("projectUID", s.projectUID, rec::Omit::Empty);
    v("resource", s.resource, rec::Omit::Empty);
    v("meter", s.meter);
    v("dimensions", s.dimensions, rec::Omit::Empty);
    v("quantity", s.quantity);
    v("unit", s.unit);
    v("records", s.records);
    v("hidden", s.hidden, rec::Omit::Empty);
  }
};

struct UsageTotals {
  go::Time from, to;                 // the period the location summed
  rec::List<std::string> groupBy;  // the grouping it applied
  rec::List<UsageTotal> items;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("from", s.from);
    v("to", s.to);
    v("groupBy", s.groupBy);
    v("items", s.items);
  }
};

struct NodeCapacity {
  std::string name;
  bool ready = false;
  bool cordoned = false;
  std::string controlPlaneMode;
  api::Resources capacity, allocatable, allocated;
  int64_t instances = 0;
  int64_t sandboxOverheadMiB = 0;
  rec::RawJSON dataDisk;  // shown in JSON and YAML only

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("name", s.name);
    v("ready", s.ready);
    v("cordoned", s.cordoned, rec::Omit::Empty);
    v("controlPlaneMode", s.controlPlaneMode, rec::Omit::Empty);
    v("capacity", s.capacity);
    v("allocatable", s.allocatable);
    v("allocated", s.allocated);
    v("instances", s.instances);
    v("sandboxOverheadMiB", s.sandboxOverheadMiB, rec::Omit::Empty);
    v("dataDisk", s.dataDisk, rec::Omit::Empty);
  }
};

struct CapacityTotals {
  int64_t nodes = 0;  // ready and not cordoned
  api::Resources capacity, allocatable, allocated;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("nodes", s.nodes);
    v("capacity", s.capacity);
    v("allocatable", s.allocatable);
    v("allocated", s.allocated);
  }
};

struct BareMetalCapacity {
  std::string role;
  int64_t machines = 0;
  int64_t provisioned = 0;
  std::map<std::string, int64_t> states;  // machines per state

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("role", s.role);
    v("machines", s.machines);
    v("provisioned", s.provisioned);
    v("states", s.states);
  }
};

struct LocationCapacity {
  go::Time time;
  rec::List<NodeCapacity> nodes;
  CapacityTotals total;
  rec::List<BareMetalCapacity> bareMetal;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("time", s.time);
    v("nodes", s.nodes);
    v("total", s.total);
    v("bareMetal", s.bareMetal);
  }
};

// `usage`, with `totals` and `platform` below it.
CommandPtr usageCmd(globals& g);
// `usage totals`.
CommandPtr usageTotalsCmd(globals& g);
// `location usage` and `location capacity`.
CommandPtr locationUsageCmd(globals& g);
CommandPtr locationCapacityCmd(globals& g);

// The records' table, windows in UTC. Throws the write error.
void printUsageRecords(std::ostream& out, const std::vector<UsageRecord>& records);
// Totals as JSON, YAML (output "json", "yaml") or the period line and a table
// whose columns follow the reply's grouping (output ""). Throws "unknown
// output format %q" and the write error.
void printUsageTotals(std::ostream& out, const UsageTotals& totals, std::string_view output);
// The same for capacity.
void printCapacity(std::ostream& out, const LocationCapacity& capacity, std::string_view output);

// "12.500 GiB-hour (0.017 GiB-month)"; a quantity that isn't a number as it is.
std::string formatQuantity(std::string_view quantity, std::string_view unit);
// Three decimals ("0.000", "12.500"), or three significant digits for a
// non-zero number closer to 0 than 0.001 ("0.0004").
std::string readable(double x);
// Each member as KEY=VALUE, these texts sorted and joined by ",": the
// dimensions of a meter, the machines per state.
std::string keyValues(const std::map<std::string, std::string>& m);
std::string keyValues(const std::map<std::string, int64_t>& m);

// "2 / 6 (of 8)", "2 / 8", "0 GiB / -" when neither capacity nor allocatable is known.
std::string ofAllocatable(int64_t allocated, int64_t allocatable, int64_t capacity, std::string_view unit);

}  // namespace vost::cli
