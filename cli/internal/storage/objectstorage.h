// Object storage of a project: object stores, their buckets, the S3 keys that
// reach them (object credentials) and the private endpoints that carry them
// onto a network. The four command groups, the pieces they share (paths,
// STORE/NAME arguments, list/get/delete, create) and their tables.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/v1/object.h"
#include "api/v1/objectstorage.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/services.h"
#include "internal/record/json.h"

namespace vost::cli {

// "/v1/projects/ACCOUNT/PROJECT/PLURAL", then "/NAME" when name is not empty;
// account, project and name are each one escaped path segment ("." and ".."
// refused), the plural goes in as it is.
std::string projectPath(std::string_view account, std::string_view project, std::string_view plural,
                        std::string_view name);

// STORE/NAME cut at the first "/", both parts non-empty; otherwise the usage
// error "give the WHAT as STORE/NAME".
std::pair<std::string, std::string> splitStoreName(std::string_view arg, std::string_view what);

// A day count of the lifecycle flags: "30" or "30d", above 0. Otherwise the
// usage error "%q: give days, as 30 or 30d".
int64_t parseDays(std::string_view text);

// "12.50 GiB", and " (3.00 capacity)" once the capacity class holds objects.
std::string classSizes(const std::map<std::string, api::ObjectClassUsage>& classes, double totalGiB);

// The kinds' tables (printer.h's ObjectTable): rows made from each object's
// spec and status as far as they decode.
extern const ObjectTable kObjectStoreTable;
extern const ObjectTable kBucketTable;
extern const ObjectTable kObjectCredentialTable;
extern const ObjectTable kEndpointTable;

// The READY cell: the first "Ready" condition's reason when it holds, else its
// status and reason; "-" without one.
std::string readyCell(const std::vector<api::Condition>& conditions);

// list, get NAME and delete NAME of a project's objects of the kind: the
// generic get and delete of that kind, the list printed with the kind's table
// and one object as JSON.
std::vector<CommandPtr> resourceGroup(globals& g, std::string_view plural, std::string_view kind,
                                      const ObjectTable& table);

// Creates the object: its spec checked by the object model (a refusal is a
// usage error), then a keyed POST to the project's collection; prints
// "KIND/NAME created" with the kind in lower case.
void createObject(globals& g, command::Command& cmd, std::string_view plural, std::string_view kind,
                  std::string_view apiVersion, const std::string& name, rec::RawJSON spec);

// The command groups: object-store, bucket (with lifecycle), object-credential
// (with rotate) and endpoint.
CommandPtr objectStoreCmd(globals& g);
CommandPtr bucketCmd(globals& g);
CommandPtr bucketLifecycleCmd(globals& g);
CommandPtr objectCredentialCmd(globals& g);
CommandPtr endpointCmd(globals& g);

}  // namespace vost::cli
