// Keeping a list on screen up to date from the server's watch stream
// (get --watch).
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "api/v1/kinds.h"
#include "api/v1/object.h"
#include "sdk/client.h"

namespace vost::cli {

// Applied to every full list before it is shown (get's view of networks adds
// the location's external ones).
using ListFilter = std::function<std::vector<api::Object>(std::vector<api::Object>)>;

// Lists path, shows it, then follows its watch stream: a table is redrawn
// (screen cleared) on every change; -o json writes each event as one line,
// -o yaml as one document. A stream that ends is resumed from the last
// version seen; a 410 (the version is too old) lists again. Runs until an
// error ends it: list and watch errors, sdk::ErrNoWatches (the location
// serves no watches: the caller polls instead) and output errors.
[[noreturn]] void watchObjects(std::ostream& out, sdk::Client& client, const std::string& path,
                               const std::string& format, bool single, const ListFilter& filter,
                               const api::KindInfo& kind);

}  // namespace vost::cli
