/*
 * Starts an operation on a machine with a POST, then follows it by polling the machine with GETs
 * until it ends. The two halves share no state: the caller takes the operation's id from the
 * machine that machineAction returns and hands it to waitMachine, which checks that id on every
 * poll. Both read the status through machineStatus, so an unreadable one counts as showing no
 * operation.
 */
#include "cli/internal/infra/machineops.h"

#include "cli/internal/core/helpers.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/wait.h"
#include "cli/internal/infra/machineviews.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/record/json.h"
#include "sdk/client.h"

namespace vost::cli {

namespace {

// The machine controller moves an operation on in steps of seconds: a poll
// every 3 seconds shows each step without loading the location.
constexpr go::Duration kMachinePoll = 3 * go::kSecond;

}  // namespace

// Looks only at the first character after white space, so "null" and an empty value give false,
// but malformed JSON that opens with a brace still gives true.
bool isJSONObject(const rec::RawJSON& raw) {
  std::string_view t = go::trimSpace(raw.bytes());
  return !t.empty() && t.front() == '{';
}

api::Object pollMachine(const Wait& w, sdk::Client& client, const std::string& path) {
  api::Object machine;
  w.call([&](const httpx::Context& ctx) { client.DoContext(ctx, "GET", path, {}, &machine); });
  return machine;
}

api::MachineStatus machineStatus(const api::Object& machine) {
  api::MachineStatus st;
  if (machine.status.empty()) return st;
  try {
    // A true result rejects the status, and st may be partly filled by then, so a fresh value is
    // returned instead.
    if (rec::decodePartial(machine.status.bytes(), st)) return {};
  } catch (const rec::SyntaxError&) {
    return {};
  }
  return st;
}

std::string machinePath(const api::KindInfo& kind, std::string_view name) {
  // A location kind: the account and project don't enter its path.
  return resourcePath(kind, "", "", name);
}

api::Object machineAction(sdk::Client& client, const api::KindInfo& kind, const std::string& name,
                          std::string_view verb, std::string_view fallback, const sdk::Body& body) {
  const std::string path = machinePath(kind, name);
  const auto ctx = bg();
  api::Object machine;
  client.Keyed().Action(ctx, "POST", path + ":" + std::string(verb), path + "/" + std::string(fallback), body,
                        &machine);
  if (machine.kind == "Operation") {
    // Start from an empty object, so that nothing of the operation record stays where the
    // machine's JSON lacks a member.
    machine = api::Object();
    client.DoContext(ctx, "GET", path, {}, &machine);
  }
  // Lets callers dereference lastOperation on the returned machine's status without a check of
  // their own.
  if (!machineStatus(machine).lastOperation) throw go::errorf("machine %s shows no operation", name);
  return machine;
}

void waitMachine(std::ostream& out, sdk::Client& client, const std::string& name, const std::string& operation,
                 go::Duration timeout, const api::KindInfo& kind) {
  const std::string path = machinePath(kind, name);
  Wait w(timeout);
  LastLine shown;
  for (;;) {
    api::MachineStatus st = machineStatus(pollMachine(w, client, path));
    if (!st.lastOperation || st.lastOperation->id != operation)
      throw go::errorf("machine %s: operation %s is gone", name, operation);
    const api::MachineOperation& op = *st.lastOperation;
    shown.print(out, go::sprintf("%s %s: %s", st.state, op.phase, op.progress),
                go::now().Local().Format(go::kTimeOnly) + "  ");
    // The end comes before the deadline: an outcome found late is still the outcome.
    if (op.finishedAt) {
      // The status can hold the burn-in of another operation, so the ids are compared first.
      if (st.burnIn && st.burnIn->operation == op.id) printBurnIn(out, *st.burnIn);
      // An ended operation isn't yet a success. A deploy that ends with the machine "available"
      // passes both branches and throws.
      if (op.kind == "deploy" && st.state == "deployed") {
        out << linef("machine/%s deployed to %s, address %s\n", name, st.rootDevice.empty() ? "?" : st.rootDevice,
                     st.ip)
            << std::flush;
        return;
      }
      if (op.kind != "deploy" && st.state == "available") {
        out << linef("machine/%s available\n", name) << std::flush;
        return;
      }
      throw go::errorf("machine %s: %s: %s", name, st.state, firstNonEmptyStr({op.error, st.message}));
    }
    if (w.past()) throw go::errorf("machine %s: still %s after %s", name, op.phase, timeout.String());
    w.pause(kMachinePoll);
  }
}

}  // namespace vost::cli
