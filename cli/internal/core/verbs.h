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

#include "api/v1/kinds.h"
#include "cli/internal/core/globals.h"
#include "cli/internal/core/services.h"
#include "internal/command/command.h"
#include "internal/gocompat/duration.h"

namespace vost::cli {

struct ObjectTable;

CommandPtr applyCmd(globals& g);
CommandPtr getCmd(globals& g);
CommandPtr deleteCmd(globals& g);
CommandPtr setCmd(globals& g);
CommandPtr labelCmd(globals& g);
// "logs NAME": the output of one object of kind (a container), read at the
// object's path followed by "/" + pathWord.
CommandPtr logsCmd(globals& g, std::string_view use, std::string_view kind, std::string_view pathWord);

// get and delete of a kind the caller names itself (a command group's own
// list, get and delete): what `get TYPE [NAME]` and `delete TYPE NAME...` do
// once the type is looked up.
struct GetOptions {
  std::string format{};  // -o: "", "json" or "yaml"
  bool watch = false;
  bool locationWide = false;
  const ObjectTable* table = nullptr;  // a table of the caller's own, not the kind's
};
// One object (name not empty) or the list, printed as the options say.
void getObjects(command::Command& cmd, globals& g, const api::KindInfo& kind, const std::string& name,
                const GetOptions& o);
// Deletes the names in order, each one's "kind/name deleted" line printed,
// and stops at the first failure.
void deleteObjects(command::Command& cmd, globals& g, const api::KindInfo& kind, const std::vector<std::string>& names,
                   bool locationWide = false);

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
