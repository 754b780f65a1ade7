// The verbs that work on every kind of the kinds table: apply, get, delete,
// logs, set and label. Paths, text files and streamed replies that they share
// with other command groups are in resourcepath.h.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/core/globals.h"
#include "cli/internal/core/services.h"
#include "internal/command/command.h"
#include "internal/gocompat/duration.h"

namespace vost::cli {

CommandPtr applyCmd(globals& g);
CommandPtr getCmd(globals& g);
CommandPtr deleteCmd(globals& g);
CommandPtr setCmd(globals& g);
CommandPtr labelCmd(globals& g);
// "logs NAME": the output of one object of kind (a container), read at the
// object's path followed by "/" + pathWord.
CommandPtr logsCmd(globals& g, std::string_view use, std::string_view kind, std::string_view pathWord);

// How long `get --watch` waits between two listings on a location that
// serves no watch streams (2 seconds; tests shorten it).
go::Duration& getPollInterval();

// set's value: JSON when the text is a JSON value (numbers as Go reads them,
// as doubles), else the text itself as a string.
nlohmann::json patchValue(std::string_view text);
// Puts value at the path of keys in doc, making the maps on the way. Throws
// "empty field name" and "%s is set and also has fields".
void setPath(nlohmann::json& doc, const std::vector<std::string>& parts, nlohmann::json value);
// The merge patch of set's FIELD=VALUE words: {"spec": {...}}. Throws the
// first bad word's error.
nlohmann::json setPatch(const std::vector<std::string>& words);
// The merge patch of label's KEY=VALUE and KEY- words: {"metadata": {"labels": {...}}}.
nlohmann::json labelPatch(const std::vector<std::string>& words);
// Compact JSON with keys sorted, as the Go encoder writes a map.
std::string encodePatch(const nlohmann::json& doc);

// Sends the merge patch doc to the named object (guarded by resourceVersion
// when it isn't 0) and prints "kind/name VERB (resourceVersion N)".
void patchObject(command::Command& cmd, globals& g, std::string_view typeName, std::string_view name,
                 nlohmann::json doc, int64_t resourceVersion, bool locationWide, std::string_view verb);

}  // namespace vost::cli
