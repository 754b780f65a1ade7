/*
 * Turns the name of a kind and the JSON text of its spec into a decoded, validated record. A
 * constant table pairs each kind with its decoder; LookupKindSpec finds the row, and DecodeSpec
 * calls the decoder and puts the kind in front of any failure. The overload for an Object only
 * unpacks its kind and spec and takes the same path. Nothing here changes after compilation, so
 * calls share no mutable state and need no particular order.
 */
#include "api/v1/registry.h"

#include <array>

#include "api/v1/acme.h"
#include "api/v1/alert.h"
#include "api/v1/app.h"
#include "api/v1/backuprepo.h"
#include "api/v1/baremetal.h"
#include "api/v1/compute.h"
#include "api/v1/fabric.h"
#include "api/v1/identity.h"
#include "api/v1/image.h"
#include "api/v1/loadbalancer.h"
#include "api/v1/machine.h"
#include "api/v1/maintenance.h"
#include "api/v1/network.h"
#include "api/v1/nodenetwork.h"
#include "api/v1/object.h"
#include "api/v1/objectstorage.h"
#include "api/v1/observability.h"
#include "api/v1/project.h"
#include "api/v1/quota.h"
#include "api/v1/secret.h"
#include "api/v1/securitygroup.h"
#include "api/v1/spec_decode.h"
#include "api/v1/storagecluster.h"
#include "api/v1/volume.h"
#include "api/v1/waitingmachine.h"
#include "internal/gocompat/format.h"

namespace vost::api {
namespace {

// One row per kind, in the kinds table's order: the kind, the decoder of its
// spec record (decodeSpec<TheKindSpec>), and the names of its spec and status
// records. A row without a decoder refuses every spec of its kind.
constexpr std::array<KindSpecEntry, 45> kRegistry{{
    {"Container", decodeSpec<ContainerSpec>, "ContainerSpec", "InstanceStatus"},
    {"VirtualMachine", decodeSpec<VirtualMachineSpec>, "VirtualMachineSpec", "InstanceStatus"},
    {"BareMetal", decodeSpec<BareMetalSpec>, "BareMetalSpec", "BareMetalStatus"},
    {"Profile", decodeSpec<ProfileSpec>, "ProfileSpec", ""},
    {"Node", decodeSpec<NodeSpec>, "NodeSpec", "NodeStatus"},
    {"Project", decodeSpec<ProjectSpec>, "ProjectSpec", ""},
    {"Quota", decodeSpec<QuotaSpec>, "QuotaSpec", ""},
    {"QuotaDefaults", decodeSpec<QuotaDefaultsSpec>, "QuotaDefaultsSpec", ""},
    {"QuotaRequest", decodeSpec<QuotaRequestSpec>, "QuotaRequestSpec", "QuotaRequestStatus"},
    {"Invite", decodeSpec<InviteSpec>, "InviteSpec", "InviteStatus"},
    {"ProvisioningNetwork", decodeSpec<ProvisioningNetworkSpec>, "ProvisioningNetworkSpec", "ProvisioningNetworkStatus"},
    {"Machine", decodeSpec<MachineSpec>, "MachineSpec", "MachineStatus"},
    {"BackupRepository", decodeSpec<BackupRepositorySpec>, "BackupRepositorySpec", "BackupRepositoryStatus"},
    {"NodeNetworkConfig", decodeSpec<NodeNetworkConfigSpec>, "NodeNetworkConfigSpec", ""},
    {"MaintenancePolicy", decodeSpec<MaintenancePolicySpec>, "MaintenancePolicySpec", ""},
    {"NodeIntegrityPolicy", decodeSpec<NodeIntegrityPolicySpec>, "NodeIntegrityPolicySpec", ""},
    {"ObservabilitySettings", decodeSpec<ObservabilitySettingsSpec>, "ObservabilitySettingsSpec", ""},
    {"Fabric", decodeSpec<FabricSpec>, "FabricSpec", "FabricStatus"},
    {"ServingCertificate", decodeSpec<ServingCertificateSpec>, "ServingCertificateSpec", "ServingCertificateStatus"},
    {"Network", decodeSpec<NetworkSpec>, "NetworkSpec", "NetworkStatus"},
    {"Subnet", decodeSpec<SubnetSpec>, "SubnetSpec", "SubnetStatus"},
    {"ReservedIP", decodeSpec<ReservedIPSpec>, "ReservedIPSpec", "ReservedIPStatus"},
    {"NetworkInterface", decodeSpec<NetworkInterfaceSpec>, "NetworkInterfaceSpec", "NetworkInterfaceStatus"},
    {"SecurityGroup", decodeSpec<SecurityGroupSpec>, "SecurityGroupSpec", "SecurityGroupStatus"},
    {"Router", decodeSpec<RouterSpec>, "RouterSpec", "RouterStatus"},
    {"LoadBalancer", decodeSpec<LoadBalancerSpec>, "LoadBalancerSpec", "LoadBalancerStatus"},
    {"ACMEAccount", decodeSpec<ACMEAccountSpec>, "ACMEAccountSpec", "ACMEAccountStatus"},
    {"PrivateEndpoint", decodeSpec<PrivateEndpointSpec>, "PrivateEndpointSpec", "PrivateEndpointStatus"},
    {"Operation", decodeSpec<OperationSpec>, "OperationSpec", "OperationStatus"},
    {"ServiceIdentity", decodeSpec<ServiceIdentitySpec>, "ServiceIdentitySpec", "ServiceIdentityStatus"},
    {"SecretStore", decodeSpec<SecretStoreSpec>, "SecretStoreSpec", "SecretStoreStatus"},
    {"Image", decodeSpec<ImageSpec>, "ImageSpec", "ImageStatus"},
    {"Volume", decodeSpec<VolumeSpec>, "VolumeSpec", "VolumeStatus"},
    {"BackupPolicy", decodeSpec<BackupPolicySpec>, "BackupPolicySpec", "BackupPolicyStatus"},
    {"Backup", decodeSpec<BackupSpec>, "BackupSpec", "BackupStatus"},
    {"Snapshot", decodeSpec<SnapshotSpec>, "SnapshotSpec", "SnapshotStatus"},
    {"AlertRule", decodeSpec<AlertRuleSpec>, "AlertRuleSpec", "AlertRuleStatus"},
    {"NotificationChannel", decodeSpec<NotificationChannelSpec>, "NotificationChannelSpec", "NotificationChannelStatus"},
    {"WaitingMachine", decodeSpec<WaitingMachineSpec>, "WaitingMachineSpec", "WaitingMachineStatus"},
    {"CephCluster", decodeSpec<CephClusterSpec>, "CephClusterSpec", "CephClusterStatus"},
    {"StorageDevice", decodeSpec<StorageDeviceSpec>, "StorageDeviceSpec", "StorageDeviceStatus"},
    {"ObjectStore", decodeSpec<ObjectStoreSpec>, "ObjectStoreSpec", "ObjectStoreStatus"},
    {"Bucket", decodeSpec<BucketSpec>, "BucketSpec", "BucketStatus"},
    {"ObjectCredential", decodeSpec<ObjectCredentialSpec>, "ObjectCredentialSpec", "ObjectCredentialStatus"},
    {"App", decodeSpec<AppSpec>, "AppSpec", "AppStatus"},
}};

}  // namespace

// The span views the constant table itself, so it and pointers to its entries stay valid for the
// whole run. The entries are the same objects LookupKindSpec points to, and the two can be
// compared by address.
std::span<const KindSpecEntry> KindRegistry() { return kRegistry; }

// Scans the table from the top and returns the first row whose name matches byte for byte, so
// "volume" does not find "Volume". A kind listed twice would make its second row unreachable.
const KindSpecEntry* LookupKindSpec(std::string_view kind) {
  // The loop must bind by reference: the address of a copy would dangle as soon as the function
  // returned.
  for (const auto& e : kRegistry)
    if (e.Kind == kind) return &e;
  return nullptr;
}

// Works in two stages with different errors. An unknown kind fails by itself, while a failure from
// the decoder, whether in reading the JSON or in validation, is wrapped with the kind. For Project
// and {"x":1} the caller sees: Project spec: json: unknown field "x".
SpecRecord DecodeSpec(std::string_view kind, std::string_view specJSON) {
  const KindSpecEntry* entry = LookupKindSpec(kind);
  // This stays outside the try block, or the handler below would wrap it too and the message would
  // gain a second prefix. %q quotes and escapes the kind, so an empty name or one ending in a
  // newline remains visible in the message.
  if (!entry) throw go::errorf("unknown kind %q", kind);
  try {
    // Empty text is passed on as it is. The decoder treats it as no spec and still validates, so
    // required fields are enforced in that case too.
    return entry->Decode(specJSON);
  } catch (const std::exception& e) {
    // %w keeps the original error as a cause instead of only copying its text, so callers can
    // still reach the message without the prefix through causes().
    throw go::errorf("%s spec: %w", kind, e);
  }
}

// An object whose spec was never set also goes through the decoder, so a Volume without a spec
// fails validation here instead of being accepted.
SpecRecord DecodeSpec(const Object& object) { return DecodeSpec(object.kind, object.spec.bytes()); }

}  // namespace vost::api
