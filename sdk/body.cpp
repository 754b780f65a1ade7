#include "sdk/body.h"

#include <nlohmann/json.hpp>

namespace vost::sdk {

// A document edited as JSON (keys this build doesn't know survive) goes out
// in its own key order; servers read it as any JSON.
Body::Body(const nlohmann::ordered_json& doc) : Body(json(doc.dump())) {}

Out::Out(nlohmann::ordered_json* doc) {
  if (doc) decode_ = [doc](std::string_view body) { *doc = nlohmann::ordered_json::parse(body); };
}

}  // namespace vost::sdk
