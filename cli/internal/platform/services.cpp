/*
 * Fills the core's Services with this group's functions, so that the core can call them without
 * including their headers. Each assignment sets one member and none depends on another, so their
 * order is free. Nothing is run or built here.
 */
#include "cli/internal/core/services.h"

#include "cli/internal/platform/account.h"
#include "cli/internal/platform/alert.h"
#include "cli/internal/platform/audit.h"
#include "cli/internal/platform/checks.h"
#include "cli/internal/platform/contacts.h"
#include "cli/internal/platform/limits.h"
#include "cli/internal/platform/metrics.h"
#include "cli/internal/platform/observability.h"
#include "cli/internal/platform/platform.h"
#include "cli/internal/platform/quota.h"
#include "cli/internal/platform/usage.h"

namespace vost::cli {

// What this group hands the core: its builders, table hooks and services.
void addPlatformServices(Services& s) {
  s.accountCmd = accountCmd;
  s.contactsCmd = contactsCmd;
  s.checksCmd = checksCmd;
  s.platformCmd = platformCmd;
  s.auditCmd = auditCmd;
  s.alertCmd = alertCmd;
  s.metricsCmd = metricsCmd;
  s.observabilityCmd = observabilityCmd;
  s.quotaCmd = quotaCmd;
  s.usageCmd = usageCmd;
  // This hook answers with a bool whether it knows the kind, so its result has to be checked.
  s.printQuotaObjects = printQuotaObjects;
  s.printForecast = printForecast;
  s.searchLogs = searchLogs;
  s.locationObservabilityRun = locationObservabilityRun;
  s.locationUsageCmd = locationUsageCmd;
  s.locationCapacityCmd = locationCapacityCmd;
}

}  // namespace vost::cli
