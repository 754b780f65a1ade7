/*
 * Writes a map as one JSON object after whatever the caller's buffer already holds; an empty map
 * gives {}.
 */
#include "internal/sensitive/object.h"

namespace vost::sensitive {

void appendJSONObject(Bytes& out, const std::map<std::string, Bytes>& fields) {
  out.push_back('{');
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (it != fields.begin()) out.push_back(',');
    appendJSONString(out, it->first);
    out.push_back(':');
    appendJSONString(out, it->second.view());
  }
  out.push_back('}');
}

}  // namespace vost::sensitive
