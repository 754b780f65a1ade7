// Multi-document YAML streams read into object envelopes. The envelope type is
// a parameter so that this folder does not depend on the object model:
//   auto objects = yamlx::ParseObjects<api::Object>(text);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/gocompat/format.h"
#include "internal/record/record.h"
#include "internal/yamlx/yamlx.h"

namespace vost::yamlx {

namespace detail {
template <class Object>
struct ListDocument {
  std::string kind;
  std::vector<Object> items;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("kind", s.kind);
    v("items", s.items);
  }
};
}  // namespace detail

// Every object of the stream in order: a document of kind "List" gives its
// items as they are (their kinds unchecked), any other document one object,
// read leniently (keys the envelope does not declare are ignored; spec and
// status stay raw). Errors: "document %d: %w", "document %d: kind is
// required"; nothing is returned with an error.
template <class Object>
std::vector<Object> ParseObjects(std::string_view text) {
  std::vector<Object> objects;
  for (const Document& doc : readDocuments(text)) {
    detail::ListDocument<Object> list;
    if (!rec::decodePartial(doc.json, list) && list.kind == "List") {
      for (auto& item : list.items) objects.push_back(std::move(item));
      continue;
    }
    Object obj;
    try {
      rec::decodeInto(doc.json, obj);
    } catch (const go::Error& e) {
      throw go::errorf("document %d: %w", doc.number, e);
    }
    if (obj.kind.empty()) throw go::errorf("document %d: kind is required", doc.number);
    objects.push_back(std::move(obj));
  }
  return objects;
}

}  // namespace vost::yamlx
