/*
 * Fills the storage entries of the core's Services table by plain assignment: builders of commands
 * and command groups, and hooks that print tables. Nothing is called or built here, so an entry
 * that is left out keeps whatever value it had before.
 */
#include "cli/internal/core/services.h"

#include "cli/internal/storage/backup.h"
#include "cli/internal/storage/objectstorage.h"
#include "cli/internal/storage/secret.h"
#include "cli/internal/storage/vm.h"
#include "cli/internal/storage/volume.h"

namespace vost::cli {

// What this group hands the core: its builders, table hooks and services.
void addStorageServices(Services& s) {
  s.volumeCmd = volumeCmd;
  s.vmCmd = vmCmd;
  s.printVolumes = printVolumes;
  s.printSnapshots = printSnapshots;
  s.secretCmd = secretCmd;
  s.printSecretStores = printSecretStores;
  s.objectStoreCmd = objectStoreCmd;
  s.bucketCmd = bucketCmd;
  s.objectCredentialCmd = objectCredentialCmd;
  s.endpointCmd = endpointCmd;
  s.volumeBackupPolicyCmd = volumeBackupPolicyCmd;
  s.volumeBackupListCmd = volumeBackupListCmd;
  s.printBackupPolicies = printBackupPolicies;
  s.printBackups = printBackups;
}

}  // namespace vost::cli
