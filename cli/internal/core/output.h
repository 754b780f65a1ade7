// The -o/--output flag: its definition, help text and the check of its value
// come from one place, by the command's rule.
//
//   struct Flags { OutputFlag output; };
//   auto f = std::make_shared<Flags>();
//   f->output.define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
//   cmd->run = [f, &g](Command& c, const std::vector<std::string>&) {
//     f->output.check();                       // before any request (JSONOrText never refuses)
//     Resolved r = g.resolve();
//     Thing t = r.client->Thing(bg());         // one SDK call
//     if (f->output.json()) return writeJSON(c.outOrStdout(), t);
//     printThing(c.outOrStdout(), t);          // the text form
//   };
//
// The rules (the value is matched exactly, letter case included):
//   JSONOrText   "json" selects JSON; every other value, the empty one
//                included, selects the text form; nothing is refused.
//   JSON         "" the text form, "json"; any other value is refused.
//   JSONOrYAML   "" the text form, "json", "yaml"; any other value is refused.
//   TableJSONOrYAML  as JSONOrYAML, and "table" names the text form too.
// A refused value fails with "unknown output format %q". Call check() before
// the first request unless the command's own description says the value is
// refused after its request; format() and the printers refuse it there too.
#pragma once

#include <string>
#include <string_view>

#include "internal/command/command.h"

namespace vost::cli {

// The help texts the commands use, by what they print without -o.
inline constexpr std::string_view kOutputJSONOrText = "output format: json (default: text)";
inline constexpr std::string_view kOutputJSONOrTable = "output format: json (default: table)";
inline constexpr std::string_view kOutputJSONOrATable = "output format: json (default: a table)";
inline constexpr std::string_view kOutputJSON = "output format: json";
inline constexpr std::string_view kOutputYAMLJSONOrTable = "output format: yaml, json (default: table)";
inline constexpr std::string_view kOutputJSONOrYAML = "json or yaml";

class OutputFlag {
 public:
  enum Rule { JSONOrText, JSON, JSONOrYAML, TableJSONOrYAML };

  // Adds -o/--output to cmd's flags with this rule, help text and default.
  // The OutputFlag must outlive the command (keep it in the command's flags
  // record).
  void define(command::Command& cmd, Rule rule, std::string_view help, std::string_view byDefault = "");

  // The value as given.
  const std::string& value() const { return value_; }
  // Throws "unknown output format %q" for a value the rule refuses.
  void check() const;
  // The value selects JSON, or YAML.
  bool json() const { return value_ == "json"; }
  bool yaml() const { return value_ == "yaml" && rule_ != JSONOrText && rule_ != JSON; }
  // The value selects the text form (a table or a detail view).
  bool text() const { return !json() && !yaml(); }
  // The format for printObjects and writeFormatted: "" for the text form,
  // "json" or "yaml". Throws as check() does.
  std::string format() const;

 private:
  Rule rule_ = JSONOrText;
  std::string value_;
};

}  // namespace vost::cli
