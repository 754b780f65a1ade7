#include "cli/internal/core/services.h"

#include "cli/internal/core/context.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/session.h"
#include "cli/internal/core/signin.h"
#include "cli/internal/core/verbs.h"

namespace vost::cli {

void addCoreServices(Services& s) {
  s.contextCmd = contextCmd;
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

const Services& services() {
  static const Services all = [] {
    Services s;
    addCoreServices(s);
    // Set by core/CMakeLists.txt for each subsystem library of this build.
#ifdef VOST_HAVE_INSTALLER
    addInstallerServices(s);
#endif
#ifdef VOST_HAVE_APPS
    addAppsServices(s);
#endif
#ifdef VOST_HAVE_STORAGE
    addStorageServices(s);
#endif
#ifdef VOST_HAVE_NETWORK
    addNetworkServices(s);
#endif
#ifdef VOST_HAVE_INFRA
    addInfraServices(s);
#endif
#ifdef VOST_HAVE_PLATFORM
    addPlatformServices(s);
#endif
#ifdef VOST_HAVE_LOCADMIN
    addLocadminServices(s);
#endif
    return s;
  }();
  return all;
}

std::vector<TableHook> tableHooks() {
  return tableHooks(services());
}

std::vector<TableHook> tableHooks(const Services& s) {
  std::vector<TableHook> hooks;
  for (TableHook h :
       {s.printQuotaObjects, s.printBareMetal, s.printNetworks, s.printOperations, s.printIdentities,
        s.printSecretStores, s.printImages, s.printVolumes, s.printSnapshots, s.printBackupPolicies, s.printBackups})
    if (h) hooks.push_back(h);
  return hooks;
}

}  // namespace vost::cli
