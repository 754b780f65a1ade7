// Type names of the generic verbs: the readable name of a kind, its short
// names, the type list of help, completion of type and object names, and the
// "unknown type" error with its suggestions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/v1/kinds.h"
#include "internal/command/command.h"

namespace vost::cli {

struct globals;

// The annotation that holds a type command's type list (shown in a usage
// error when the command was given no arguments).
inline constexpr std::string_view kArgsHintAnnotation = "vost/args-hint";

// A kind's name for people: "VM", "NIC", "bare metal instance",
// "service identity", "reserved IP", "acmeaccount".
std::string kindName(std::string_view kind);

// The kind's short names for display, shorter first (its lower-case name and
// its plural without the final "s" left out, and plurals of other short names).
std::vector<std::string> kindAliases(const api::KindInfo& kind);

// "Types (short names in parentheses):" and one wrapped line per topic.
std::string kindsHelp();

// Marks cmd as taking a type name: its type list annotation and, unless it
// has its own, completion of kinds for the first argument.
command::Command& typeArgs(command::Command& cmd);

// "plural\treadable name" for every plural and short name, in table order.
std::vector<std::string> kindCompletions();

// The kind a type name names; else "unknown type ..." with near names and a
// pointer to the command without arguments.
api::KindInfo lookupKind(const command::Command& cmd, std::string_view name);

// The plurals of the kinds near a name, sorted.
std::vector<std::string> suggestKinds(std::string_view name);

// Words of text filled into lines of at most width bytes: the first line
// starts with prefix, the others with indent. A word is never split.
std::string wrap(std::string_view prefix, std::string_view indent, std::string_view text, size_t width);

}  // namespace vost::cli
