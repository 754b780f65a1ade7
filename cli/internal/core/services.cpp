/*
 * Gathers the function pointers of the core and of the subsystems into one table that the rest of
 * the program reads. The program first registers a filler function; the first request for the
 * table then runs the core's filler, followed by the registered one, and keeps the result for the
 * life of the process. Registration therefore has to come before that first request, since a later
 * one changes nothing. The table hooks are drawn from the same table, with the empty entries left
 * out.
 */
#include "cli/internal/core/services.h"

#include "cli/internal/core/context.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/session.h"
#include "cli/internal/core/signin.h"
#include "cli/internal/core/verbs.h"

namespace vost::cli {

// Stores function addresses only; no command is built until someone calls an entry. Entries not
// named here keep what they held, which is null in a fresh Services, so callers have to test an
// entry before using it.
void addCoreServices(Services& s) {
  s.contextCmd = contextCmd;
  // The one table hook among the core's entries; the others assigned here build or run commands.
  s.printIdentities = printIdentities;
  s.setupCmd = setupCmd;
  s.loginCmd = loginCmd;
  s.logoutRun = logoutRun;
  s.sessionCmd = sessionCmd;
  s.passwordRun = passwordRun;
  s.signupCmd = signupCmd;
  s.applyCmd = applyCmd;
  s.getCmd = getCmd;
  s.deleteCmd = deleteCmd;
  s.setCmd = setCmd;
  s.labelCmd = labelCmd;
  s.logsCmd = logsCmd;
}

namespace {
// Null means that no subsystems were registered. The constant initializer takes effect before any
// code runs, so registering is possible even during static initialization.
void (*groupServices)(Services&) = nullptr;
}  // namespace

// Only remembers the pointer; the function runs later, inside the first services() call. A second
// registration before that call replaces the first rather than adding to it, and null goes back to
// the core's entries alone.
void setGroupServices(void (*add)(Services&)) {
  groupServices = add;
}

const Services& services() {
  // A local static is initialized once, even when several threads arrive together, and the
  // reference returned stays valid until the program exits. If a filler throws, nothing is kept
  // and the next call starts again. A filler must not call services() itself, because re-entering
  // this initialization is undefined behaviour.
  static const Services all = [] {
    Services s;
    // The core goes first, so a registered function that assigns the same entry replaces the
    // core's.
    addCoreServices(s);
    if (groupServices) groupServices(s);
    return s;
  }();
  return all;
}

// Calling this counts as a use of the shared table: it fixes the entries if nothing has asked for
// them before.
std::vector<TableHook> tableHooks() {
  return tableHooks(services());
}

// Works on whatever table it is given, so a caller can pass one it filled itself without touching
// the shared one.
std::vector<TableHook> tableHooks(const Services& s) {
  std::vector<TableHook> hooks;
  // The order of this list is the order of the result, and skipping null entries keeps it while
  // sparing callers a check. With the core's entries alone, ten of the eleven are null and the
  // result holds just printIdentities. A new hook in Services has no effect on printing through
  // this list until it is added here.
  for (TableHook h :
       {s.printQuotaObjects, s.printBareMetal, s.printNetworks, s.printOperations, s.printIdentities,
        s.printSecretStores, s.printImages, s.printVolumes, s.printSnapshots, s.printBackupPolicies, s.printBackups})
    if (h) hooks.push_back(h);
  return hooks;
}

}  // namespace vost::cli
