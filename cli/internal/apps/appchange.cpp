// The change flags of install, upgrade and diff, and how they fold into an
// app's spec; kit references; app paths.
#include "cli/internal/apps/app.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "internal/gocompat/format.h"
#include "internal/record/record.h"

namespace vost::cli {
namespace {

using Inputs = std::map<std::string, std::map<std::string, rec::RawJSON>>;

// "NAME=VALUE" cut at the first "=": false without one.
bool cutEq(std::string_view word, std::string_view& left, std::string_view& value) {
  // Only the first "=" counts, so a value may hold more of them: "a=b=c" gives "a" and "b=c". Both
  // results are views into word and last no longer than it does.
  size_t eq = word.find('=');
  if (eq == std::string_view::npos) return false;
  left = word.substr(0, eq);
  value = word.substr(eq + 1);
  return true;
}

// "ROLE.NAME=VALUE": the "=" first, then the first "." of what is left of it;
// false unless both cuts are there and ROLE and NAME are not empty.
bool cutRoleField(std::string_view word, std::string& role, std::string& field, std::string_view& value) {
  std::string_view left;
  if (!cutEq(word, left, value)) return false;
  // The dot is looked for left of the "=" only, so dots in a value don't matter. In
  // "web.spec.cpu=2" the first one cuts, giving role web and field spec.cpu.
  size_t dot = left.find('.');
  if (dot == std::string_view::npos) return false;
  role = left.substr(0, dot);
  field = left.substr(dot + 1);
  // The results are already written when this is false, so a caller must not use them then. An
  // empty value is allowed.
  return !role.empty() && !field.empty();
}

}  // namespace

std::string grantsText(const std::vector<api::KitGrant>& grants) {
  std::string out;
  for (const auto& g : grants) out += "  - " + escapeText(g.String()) + "\n";
  return out;
}

std::pair<std::string, std::string> splitSource(std::string_view ref) {
  // The "@" has to be tried first: a digest such as "sha256:b1" has a ":" of its own, at which the
  // tag rule below would cut.
  if (size_t at = ref.find('@'); at != std::string_view::npos)
    return {std::string(ref.substr(0, at)), std::string(ref.substr(at + 1))};
  size_t colon = ref.rfind(':');
  size_t slash = ref.rfind('/');
  // In "reg.example:5000/kits/blog" the last ":" is at 11 and the last "/" at 21, so the whole
  // text is the repository. With ":1.0" at the end, the colon comes after the slash and cuts.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash))
    return {std::string(ref.substr(0, colon)), std::string(ref.substr(colon + 1))};
  return {std::string(ref), ""};
}

bool specEqual(const api::AppSpec& a, const api::AppSpec& b) {
  return rec::encodeCompact(a) == rec::encodeCompact(b);
}

void appChange::flags(command::Command& cmd) {
  auto& f = cmd.flags();
  // The flags are bound to this object's members, so it must live until the command has run.
  f.stringArrayVar(&set, "set", "", {}, "a parameter's value: NAME=VALUE (repeat for more)");
  f.stringArrayVar(&tune, "tune", "", {},
                   "a role's tunable field: ROLE.FIELD=VALUE, e.g. web.replicas=3 (repeat for more)");
  f.stringArrayVar(&inputs, "input", "", {},
                   "an input no installed role gives: ROLE.INPUT=VALUE, VALUE as JSON or text (another location's vost "
                   "app outputs)");
  f.stringVar(&inputsFile, "inputs-file", "", "", "inputs as JSON: {ROLE: {INPUT: VALUE}}");
  f.stringArrayVar(&roles, "role", "", {},
                   "install only these roles (repeat for more; default: every role but those for a second location)");
  f.boolVar(&acceptGrants, "accept-grants", "", false, "accept the grants the kit asks for (shown first)");
  f.stringVar(&backupPolicy, "backup-policy", "", "",
              "the project's backup policy for the app's volumes (upgrades back them up first)");
  f.stringVar(&channel, "channel", "", "", "the tag whose newer versions the app shows as available (default latest)");
}

void appChange::apply(api::AppSpec& spec) const {
  for (const auto& word : set) {
    std::string_view name, value;
    if (!cutEq(word, name, value) || name.empty()) throw usageError(go::errorf("--set %q: give NAME=VALUE", word));
    spec.parameters[std::string(name)] = std::string(value);
  }
  // This runs after the --set values are in, so a name given to both flags ends up removed. A name
  // the app doesn't have is no error.
  for (const auto& name : unset) spec.parameters.erase(name);
  for (const auto& word : tune) {
    std::string role, field;
    std::string_view value;
    if (!cutRoleField(word, role, field, value))
      throw usageError(go::errorf("--tune %q: give ROLE.FIELD=VALUE, e.g. web.replicas=3", word));
    auto& fields = spec.tuning[role];
    // An empty value hands the field back to the kit; the role's entry stays.
    if (value.empty())
      fields.erase(field);
    else
      fields[field] = std::string(value);
  }
  if (!inputsFile.empty()) {
    // Each input is at most 64 KiB of JSON; the file may hold many.
    std::string bytes = readFile(inputsFile, {16 << 20, "an inputs file"});
    Inputs file;
    try {
      // Decoding goes into a separate map first, so a file that fails leaves spec.inputs
      // untouched.
      rec::decodeInto(bytes, file);
    } catch (const go::Error& e) {
      throw go::errorf("%s: %w", inputsFile, e);
    }
    // Merged one input at a time: the file replaces the inputs it names, and the role's others
    // stay.
    for (auto& [role, values] : file)
      for (auto& [input, value] : values) spec.inputs[role][input] = std::move(value);
  }
  // Comes after the file, so an --input wins over the file's value for the same role and input.
  for (const auto& word : inputs) {
    std::string role, input;
    std::string_view value;
    if (!cutRoleField(word, role, input, value))
      throw usageError(go::errorf("--input %q: give ROLE.INPUT=VALUE", word));
    std::string raw;
    // Valid JSON is kept as written and the rest is quoted: 5432 stays a number, while a URL or an
    // empty value becomes a string. To send the digits as text, the value itself needs the quotes.
    if (rec::valid(value))
      raw = value;
    else
      rec::appendQuoted(raw, value);
    spec.inputs[role][input] = rec::RawJSON(std::move(raw));
  }
  // An empty list in the spec stands for the default choice of roles, so --all-roles clears it and
  // wins over --role.
  if (allRoles)
    spec.roles.clear();
  else if (!roles.empty())
    spec.roles = roles;
  // An empty flag counts as not given, so these two can set or replace a value but not clear it.
  if (!backupPolicy.empty()) spec.backupPolicy = backupPolicy;
  if (!channel.empty()) spec.channel = channel;
}

}  // namespace vost::cli
