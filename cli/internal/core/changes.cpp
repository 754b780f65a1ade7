// The differences between two versions of an object, as apply's dry run and
// the app preview show them.
#include <map>

#include <nlohmann/json.hpp>

#include "cli/internal/core/printer.h"
#include "internal/gocompat/format.h"
#include "internal/record/json.h"

namespace vost::cli {
namespace {

using Flat = std::map<std::string, std::string>;

// Writes one entry per leaf, keyed by its path: {"a":[1,{"b":true}]} under "spec" gives spec.a[0]
// and spec.a[1].b. Objects and arrays with content get no entry of their own; empty ones do, or a
// field set to [] would look the same as an absent one.
void flatten(Flat& out, const std::string& path, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      if (v.empty()) out[path] = "{}";
      for (auto it = v.begin(); it != v.end(); ++it) flatten(out, path + "." + it.key(), it.value());
      break;
    case nlohmann::json::value_t::array:
      if (v.empty()) out[path] = "[]";
      for (size_t i = 0; i < v.size(); i++) flatten(out, path + "[" + std::to_string(i) + "]", v[i]);
      break;
    case nlohmann::json::value_t::string:
      out[path] = v.get<std::string>();
      break;
    case nlohmann::json::value_t::boolean:
      out[path] = v.get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: {
      // Decoded as a double and written back as the JSON writer writes one.
      std::string text;
      // Going through double makes 1 and 1.0 the same text, so they don't show as a change.
      rec::appendFloat(text, v.get<double>());
      out[path] = text;
      break;
    }
    case nlohmann::json::value_t::null:
      // A spec that is null as a whole counts as no spec, while a null field inside it is listed.
      if (path != "spec") out[path] = "null";
      break;
    default:
      break;
  }
}

// Labels and spec are all that gets compared. A spec that doesn't parse leaves the labels alone in
// the view.
Flat flatView(const api::Object& o) {
  Flat out;
  for (const auto& [k, v] : o.metadata.labels) out["metadata.labels." + k] = v;
  if (o.spec.empty()) return out;
  nlohmann::json spec = nlohmann::json::parse(o.spec.bytes(), nullptr, /*allow_exceptions=*/false);
  if (spec.is_discarded()) return out;
  flatten(out, "spec", spec);
  return out;
}

std::string size(const std::string& v) { return v.size() == 1 ? "1 byte" : go::sprintf("%d bytes", v.size()); }

}  // namespace

// Only the first field below spec counts: "spec.env[0].value" is cut to "env[0]", then to "env",
// and matches.
bool sensitivePath(std::string_view path) {
  if (path.substr(0, 5) != "spec.") return false;
  std::string_view field = path.substr(5);
  field = field.substr(0, field.find('.'));
  field = field.substr(0, field.find('['));
  return field == "userData" || field == "password" || field == "env";
}

std::vector<std::string> objectChanges(const api::Object& before, const api::Object& after) {
  Flat a = flatView(before), b = flatView(after);
  // Bit 1 marks a path found before, bit 2 one found after, so 3 means both. Sorting by bytes puts
  // [10] ahead of [2].
  std::map<std::string, int> paths;  // byte order
  for (const auto& [p, v] : a) paths[p] |= 1;
  for (const auto& [p, v] : b) paths[p] |= 2;
  std::vector<std::string> lines;
  for (const auto& [p, in] : paths) {
    bool secret = sensitivePath(p);
    if (in == 1) {
      const std::string& v = a[p];
      lines.push_back(secret ? go::sprintf("- %s: (%s)", p, size(v)) : go::sprintf("- %s: %s", p, v));
    } else if (in == 2) {
      const std::string& v = b[p];
      lines.push_back(secret ? go::sprintf("+ %s: (%s)", p, size(v)) : go::sprintf("+ %s: %s", p, v));
    } else if (a[p] != b[p]) {
      lines.push_back(secret ? go::sprintf("%s: changed (%s \u2192 %s)", p, size(a[p]), size(b[p]))
                             : go::sprintf("%s: %s \u2192 %s", p, a[p], b[p]));
    }
  }
  return lines;
}

}  // namespace vost::cli
