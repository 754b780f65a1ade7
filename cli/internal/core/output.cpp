/*
 * Binds -o/--output to a stored string and judges that string by the rule given to define().
 */
#include "cli/internal/core/output.h"

#include "internal/gocompat/format.h"

namespace vost::cli {

void OutputFlag::define(command::Command& cmd, Rule rule, std::string_view help, std::string_view byDefault) {
  rule_ = rule;
  cmd.flags().stringVar(&value_, "output", "o", std::string(byDefault), std::string(help));
}

void OutputFlag::check() const {
  if (rule_ == JSONOrText || value_.empty() || value_ == "json") return;
  if (value_ == "yaml" && rule_ != JSON) return;
  if (value_ == "table" && rule_ == TableJSONOrYAML) return;
  throw go::errorf("unknown output format %q", value_);
}

// Checking first matters: under the JSON rule "yaml" would otherwise fall through to "", the text
// form.
std::string OutputFlag::format() const {
  check();
  if (json()) return "json";
  if (yaml()) return "yaml";
  return "";
}

}  // namespace vost::cli
