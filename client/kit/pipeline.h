// The steps of a kit render, one function each: role order and replica
// counts, the expansion of one resource template, and the rules every
// rendered object must meet. Render and RenderStep (kit.h) chain them; they
// are declared here for the tests.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/compute.h"
#include "api/v1/kit.h"
#include "api/v1/object.h"
#include "client/kit/kit.h"
#include "client/kit/value.h"
#include "internal/record/record.h"

namespace vost::kit {

// The kinds a kit may create, in the order messages list them.
inline constexpr std::array<std::string_view, 13> kKitKinds = {
    "Container",     "VirtualMachine", "Volume", "Network",     "Subnet", "NetworkInterface", "ReservedIP",
    "SecurityGroup", "LoadBalancer",   "Router", "ObjectStore", "Bucket", "BackupPolicy"};

inline bool isInstance(std::string_view kind) {
  return kind == "Container" || kind == "VirtualMachine";
}
// A tuning path or tunable entry that sets the role's replica count.
inline bool isReplicasField(std::string_view path) {
  return path == "replicas" || path == "spec.replicas";
}

// The labels every object of an app carries: "apps.<domain>/app" and "/role".
std::string appLabel();
std::string roleLabel();
// The app's identity and its own security group: "app-" and the app's name.
std::string appIdentity(std::string_view app);

// A parameter's value for a Check pass.
std::string sampleValue(bool second, const api::KitParameter& parameter);

// The params object of a scope. For roles, resources and outputs int and
// bool parameters are typed; in an upgrade step (step true) only secrets are.
Value paramsValue(const api::Kit& kit, const std::map<std::string, std::string>& values, bool step);

// The switched-on roles in an order where every role follows the roles it
// takes inputs from; independent roles keep the given order.
std::vector<std::string> orderRoles(const api::Kit& kit, const std::vector<std::string>& on);

struct Replicas {
  int64_t count = 1;
  bool several = false;  // the role may have more than one instance
};
Replicas roleReplicas(const std::map<std::string, std::string>& tuning, const api::KitRole& role);

// One resource template into its objects (none when its condition doesn't
// hold; count copies when it is replicated). values is the role's scope
// without `replica`; sampleInputs as Install::SampleInputs.
std::vector<api::Object> renderResource(const rec::RawJSON& raw, const Value& values, int64_t count, bool several,
                                        bool sampleInputs = false);

// Checks and completes one rendered object in place.
void finish(api::Object& object, std::string_view role, const std::map<std::string, std::string>& tuning,
            const Install& install, const api::KitRole& roleRecord);
// An instance runs one of the kit's images, never a disk image.
void checkImage(const api::Kit& kit, const api::Object& object);
void kitImage(const api::Kit& kit, std::string_view image);
// Puts the group into the document's securityGroups.
void addGroup(Value& document, std::string_view group);
// Sets one field; the value keeps the type of what is there.
void setPath(Value& document, const std::vector<std::string>& parts, std::string_view value);

// An object of the app's own making, its spec checked as a kit's are.
api::Object objectOf(std::string_view kind, std::string specJSON, api::ObjectMeta metadata);
template <class Spec>
api::Object object(std::string_view kind, const Spec& spec, api::ObjectMeta metadata) {
  return objectOf(kind, rec::encodeCompact(spec), std::move(metadata));
}

}  // namespace vost::kit
