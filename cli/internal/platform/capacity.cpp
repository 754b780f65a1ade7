// A location's capacity: each node's against what is allocated now, and the
// machines by role. The location's metrics keep the history.
#include <algorithm>
#include <memory>

#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/table.h"
#include "cli/internal/platform/platformaccount.h"
#include "cli/internal/platform/usage.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

// Fetches the capacity report of a location and prints it as JSON, YAML or tables. The command's
// run function decodes the reply into one structure and hands it to printCapacity, which writes it
// whole in the asked format or lays out a table of nodes and, if there are any, one of machines.
// Node rows and the total row share resourceCells, which has ofAllocatable word each cell. In the
// state cell, not ready outranks cordoned, so a node that is both shows NotReady.
std::string stateCell(const NodeCapacity& n) {
  std::string s = !n.ready ? "NotReady" : n.cordoned ? "Cordoned" : "Ready";
  if (!n.controlPlaneMode.empty()) s += ", control plane (" + n.controlPlaneMode + ")";
  return s;
}

// vCPUs, memory in whole GiB (MiB / 1024, truncated) and local disk.
std::vector<std::string> resourceCells(const api::Resources& allocated, const api::Resources& allocatable,
                                       const api::Resources& capacity) {
  // The order of the three cells matters, as printCapacity picks them by index. Each memory figure
  // is truncated by itself: 1536 MiB shows as 1 GiB, and an allocatable of 1100 with a capacity of
  // 1500 both become 1, so the "(of ...)" part disappears.
  return {ofAllocatable(allocated.vcpus, allocatable.vcpus, capacity.vcpus, ""),
          ofAllocatable(allocated.memoryMiB / 1024, allocatable.memoryMiB / 1024, capacity.memoryMiB / 1024, " GiB"),
          ofAllocatable(allocated.diskGiB, allocatable.diskGiB, capacity.diskGiB, " GiB")};
}

}  // namespace

CommandPtr locationCapacityCmd(globals& g) {
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<command::Command>(
      "capacity", "Show each node's capacity against what is allocated, and machines by role (location admins)");
  cmd->longHelp =
      "Show each node's capacity against what is allocated, and the location's machines by role.\n"
      "\n"
      "Allocatable is what tenants' instances may use: the node's capacity without the control plane's\n"
      "reservation; for disk, the share of the node's vostrel-data volume for local disks. Allocated is what\n"
      "running VMs' profiles, containers' caps and the local disks of the instances and volumes on the node\n"
      "take now. Totals count ready nodes that aren't cordoned. The location's metrics keep the history\n"
      "(for example vostrel_node_allocated_vcpus).";
  cmd->args = command::noArgs();
  output->define(*cmd, OutputFlag::JSONOrYAML, kOutputJSONOrYAML);
  // The closure shares ownership of the flag object, which has to outlive this function, but holds
  // the globals by reference, so those must outlive the command.
  cmd->run = [output, &g](command::Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    LocationCapacity capacity;
    r.client->DoContext(bg(), "GET", "/v1/location/capacity", {}, &capacity);
    printCapacity(c.outOrStdout(), capacity, output->format());
  };
  return cmd;
}

void printCapacity(std::ostream& out, const LocationCapacity& capacity, std::string_view output) {
  if (!output.empty()) return writeFormatted(out, capacity, output);
  Table nodes(out);
  nodes.text("NODE\tSTATE\tVCPUS\tMEMORY\tLOCAL DISK\tINSTANCES\tSANDBOX OVERHEAD\n");
  for (const NodeCapacity& n : capacity.nodes) {
    auto cells = resourceCells(n.allocated, n.allocatable, n.capacity);
    nodes.rowf("%s\t%s\t%s\t%s\t%s\t%d\t%s\n", n.name, stateCell(n), cells[0], cells[1], cells[2], n.instances,
               n.sandboxOverheadMiB == 0 ? "-" : mib(n.sandboxOverheadMiB));
  }
  // The totals are the location's own figures, not a sum of the rows above. They can be smaller
  // than that sum, since the rows also list nodes that are cordoned or not ready.
  const CapacityTotals& t = capacity.total;
  auto cells = resourceCells(t.allocated, t.allocatable, t.capacity);
  // State, instances and overhead have no total. Their tabs stay, to keep the row at the header's
  // seven columns.
  nodes.rowf("TOTAL (%d)\t\t%s\t%s\t%s\t\t\n", t.nodes, cells[0], cells[1], cells[2]);
  // The heading below goes straight to the stream, so the node table has to be flushed first to
  // come out ahead of it.
  nodes.flush();
  if (capacity.bareMetal.empty()) return;
  out << "\nMachines:\n";
  Table machines(out);
  machines.text("ROLE\tMACHINES\tPROVISIONED\tSTATES\n");
  for (const BareMetalCapacity& b : capacity.bareMetal) {
    machines.rowf("%s\t%d\t%d\t%s\n", b.role, b.machines, b.provisioned, keyValues(b.states));
  }
  machines.flush();
}

// Words one cell, for example "4 / 14 GiB (of 16)" for 4 allocated, 14 allocatable and a capacity
// of 16. The capacity is named only when it differs from the allocatable amount. When both are
// zero there is nothing to measure against, and the cell reads "4 GiB / -".
std::string ofAllocatable(int64_t allocated, int64_t allocatable, int64_t capacity, std::string_view unit) {
  if (capacity == 0 && allocatable == 0) return go::sprintf("%d%s / -", allocated, unit);
  std::string s = go::sprintf("%d / %d%s", allocated, allocatable, unit);
  if (allocatable != capacity) s += go::sprintf(" (of %d)", capacity);
  return s;
}

}  // namespace vost::cli
