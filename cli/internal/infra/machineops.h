// Operations on one bare-metal machine, as every lifecycle command starts and
// follows them: the action request that starts one, the wait that follows it
// until it ends, and the status as these commands read it.
//
//   api::Object m = machineAction(client, kind, "m1", "deploy", "deploy", MachineDeployRequest{...});
//   waitMachine(out, client, "m1", machineStatus(m).lastOperation->id, 35 * go::kMinute, kind);
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "api/v1/kinds.h"
#include "api/v1/machinestatus.h"
#include "api/v1/object.h"
#include "cli/internal/core/wait.h"
#include "internal/gocompat/duration.h"
#include "internal/record/json.h"
#include "sdk/body.h"

namespace vost::sdk {
class Client;
}

namespace vost::cli {

// The status of a machine; a status that doesn't decode whole (not JSON, or
// a member of the wrong type) is read as an empty one, so that a wait finds
// its operation gone rather than following half a status.
api::MachineStatus machineStatus(const api::Object& machine);

// Whether the raw value is a JSON object (not null, absent or another type).
bool isJSONObject(const rec::RawJSON& raw);

// One GET of the machine at path within the wait: its request limit, Ctrl-C.
api::Object pollMachine(const Wait& w, sdk::Client& client, const std::string& path);

// "/v1/location/machines/NAME", the name escaped as one path segment.
std::string machinePath(const api::KindInfo& kind, std::string_view name);

// Asks the location to start an operation: a keyed POST of body to the
// machine's path + ":" + verb, or, where the location doesn't know that path,
// to its path + "/" + fallback. A reply that is the operation record rather
// than the machine is followed by one plain GET of the machine. Returns the
// machine; throws "machine %s shows no operation" when it names none.
api::Object machineAction(sdk::Client& client, const api::KindInfo& kind, const std::string& name,
                          std::string_view verb, std::string_view fallback, const sdk::Body& body);

// Follows the machine's operation until it ends: a poll at once, then every
// 3 seconds, with a line "HH:MM:SS  state phase: progress" on out whenever
// that text changes. Returns when the operation ended well (a deploy with the
// machine deployed, anything else with it available), after its closing line;
// throws when it ended otherwise, when it is gone, when a poll fails, when
// the time-out passes while it still runs, and at Ctrl-C. An operation found
// ended on a poll past the time-out still reports its outcome. Nothing is
// cancelled at the location.
void waitMachine(std::ostream& out, sdk::Client& client, const std::string& name, const std::string& operation,
                 go::Duration timeout, const api::KindInfo& kind);

}  // namespace vost::cli
