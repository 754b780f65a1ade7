/*
 * Prints operation records as a table and cancels a single operation from the command line. For
 * the table, each generic object is decoded into a typed spec and status, the rows are sorted by
 * time, and only then is anything written. For a cancel, the flags fill a request body shared with
 * the command's run function, which posts it and builds its one line of output from the operation
 * in the reply.
 */
#include "cli/internal/locadmin/operation.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "api/v1/maintenance.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "cli/internal/locadmin/upgrade.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {

using command::Command;

namespace {

constexpr const char* kOperationHelp =
    "Operations are listed and watched with `vost get operations [NAME] [-w]`. An upgrade and a machine's\n"
    "operation can be cancelled; key rotations and restores can't.";

constexpr const char* kCancelHelp =
    "Cancel an operation. An upgrade takes no step after the one that runs, which is left as it was (as\n"
    "`vost location upgrade --cancel`). A machine's operation ends as with `vost machine cancel`; --power-off\n"
    "also powers the machine off through its BMC or PDU.";

// One row of the operations table.
struct OperationRow {
  // Points into the caller's items, so a row must not outlive that vector.
  const api::Object* object;
  api::OperationSpec spec;
  api::OperationStatus status;
  std::optional<go::Time> time;  // when it started, else when it was recorded
};

// Kind "machine" and name "x10" give "machine/x10"; without a name the kind stands alone, with no
// trailing slash.
std::string target(const api::OperationTarget& t) {
  return t.name.empty() ? t.kind : t.kind + "/" + t.name;
}

}  // namespace

void cancelOperation(sdk::Client& client, const std::string& name, const api::OperationCancelRequest& body,
                     const sdk::Out& out) {
  client.Keyed().DoContext(bg(), "POST", sdk::paths::operation(name, ":cancel"), body, out);
}

bool printOperations(Table& table, std::string_view kind, const std::vector<api::Object>& items) {
  // False is returned before the table is touched, so the caller can still print another kind its
  // own way.
  if (kind != "Operation") return false;
  std::vector<OperationRow> rows;
  rows.reserve(items.size());
  for (const api::Object& o : items) {
    // The row keeps the address of o, so the loop has to bind o by reference: a copy would be gone
    // by the time the rows are printed.
    OperationRow row{&o, decodeLoose<api::OperationSpec>(o.spec), decodeLoose<api::OperationStatus>(o.status), {}};
    row.time = row.status.startedAt ? row.status.startedAt : o.metadata.createdAt;
    rows.push_back(std::move(row));
  }
  // The sort is stable so that operations with the same time, or with none, stay in the order they
  // were received.
  std::stable_sort(rows.begin(), rows.end(), [](const OperationRow& a, const OperationRow& b) {
    // When both times are missing this is false in either direction, so the two count as equal, as
    // a sort comparison requires.
    if (!a.time || !b.time) return a.time.has_value() && !b.time.has_value();
    return a.time->After(*b.time);
  });
  table.header("NAME\tTYPE\tTARGET\tSTATE\tSTARTED\tPROGRESS\tMESSAGE");
  for (const OperationRow& r : rows) {
    std::string started = r.time ? r.time->Local().Format("2006-01-02 15:04") : "-";
    // The last column shows the most telling text there is: an error before a message, and the
    // description only when both are empty.
    table.rowf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", r.object->metadata.name, r.spec.type, target(r.spec.target),
               r.status.state, started, orDash(r.status.progress),
               firstNonEmptyStr({r.status.error, r.status.message, r.spec.description}));
  }
  return true;
}

namespace {

CommandPtr operationCancelCmd(globals& g) {
  // The flags write into body through plain pointers after this function has returned; the run
  // function's copy of the shared pointer keeps it alive.
  auto body = std::make_shared<api::OperationCancelRequest>();
  auto cmd = std::make_unique<Command>("cancel NAME [--reason TEXT] [--power-off]",
                                       "Cancel an upgrade or a machine's operation");
  cmd->longHelp = kCancelHelp;
  cmd->example =
      "  vost operation cancel u-20261109-0200 --reason \"wrong release\"\n"
      "  vost op cancel deploy-x10-1 --power-off";
  cmd->args = command::exactArgs(1);
  cmd->flags().stringVar(&body->reason, "reason", "", "", "why, for the record and the audit log");
  cmd->flags().boolVar(&body->powerOff, "power-off", "", false, "a machine's: power it off through its BMC or PDU");
  cmd->run = [body, &g](Command& c, const std::vector<std::string>& args) {
    Resolved r = g.resolve();
    api::Object op;
    try {
      cancelOperation(*r.client, args[0], *body, &op);
    } catch (const go::Error& e) {
      // Inside this condition the name api is the error pointer and hides the namespace. Any
      // status but 405 is rethrown as it came.
      if (const auto* api = go::as<sdk::APIError>(e); api && api->Status == 405)
        throw go::Error("the location's release has no operations (it predates them)");
      throw;
    }
    auto spec = decodeLoose<api::OperationSpec>(op.spec);
    auto status = decodeLoose<api::OperationStatus>(op.status);
    std::string what = firstNonEmptyStr({spec.description, spec.type});
    // With target kind "machine", name "x10", no description and type "deploy", what becomes
    // "machine x10: deploy"; without a target name it stays "deploy".
    if (!spec.target.name.empty()) what = spec.target.kind + " " + spec.target.name + ": " + what;
    c.outOrStdout() << linef("operation %s (%s) %s: %s\n", op.metadata.name, what, status.state,
                             firstNonEmptyStr({status.error, status.message}));
  };
  return cmd;
}

}  // namespace

CommandPtr operationCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "operation",
      "The location's long-running work: upgrades, machine operations, key rotations, restores (location admins)");
  cmd->aliases = {"op"};
  cmd->longHelp = kOperationHelp;
  cmd->addCommand(operationCancelCmd(g));
  return cmd;
}

}  // namespace vost::cli
