// Secrets: a project's store secrets (STORE/NAME), whose values are
// write-only and versioned, and the location's own secrets (NAME), maps of
// keys to values that are never shown again. The `secret` command group, the
// API paths of store secrets and the table of secret stores.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/v1/object.h"
#include "cli/internal/core/services.h"
#include "internal/gocompat/tabwriter.h"

namespace vost::cli {

// What a secret argument names: with a "/", a store's secret (both parts
// object names); without, a location secret.
struct SecretRef {
  std::string store;
  std::string name;
  bool inStore = false;
};
// Throws "%q: a secret is STORE/NAME, both lowercase names" for an argument
// with a "/" whose parts are not both names.
SecretRef storeSecretRef(std::string_view arg);

// The `secret` group: set, list, delete, get, reveal and reads.
CommandPtr secretCmd(globals& g);

// The table hook of the object printer for the kind "SecretStore"; false,
// with nothing written, for any other kind.
bool printSecretStores(Table& table, std::string_view kind, const std::vector<api::Object>& items);

}  // namespace vost::cli
