// Helpers of the kit tests: kits written as YAML, and errors as text so that
// tables compare whole messages.
#pragma once

#include <string>
#include <string_view>

#include "api/v1/kinds.h"
#include "api/v1/kit.h"
#include "api/v1/testspec.h"
#include "internal/gocompat/errors.h"
#include "internal/record/record.h"
#include "internal/yamlx/yamlx.h"

namespace vost::kit::test {

inline const std::string kWebImage = "registry.example.com/wiki/web@sha256:" + std::string(64, 'a');
inline const std::string kDBImage = "registry.example.com/wiki/db@sha256:" + std::string(64, 'b');

// A kit with the given spec body (YAML indented by two spaces, under spec:),
// the images web and db added. Decoded and validated, not checked.
inline api::Kit kitOf(std::string_view specBody) {
  std::string yaml = "apiVersion: " + std::string(api::GroupAPIVersion("apps")) +
                     "\nkind: Kit\nmetadata:\n  name: wiki\n  version: 1.0.0\nspec:\n  images:\n    web: " + kWebImage +
                     "\n    db: " + kDBImage + "\n" + std::string(specBody);
  auto kit = rec::decodeStrict<api::Kit>(yamlx::ToJSON(yaml));
  kit.Validate();
  return kit;
}

// The error f throws, or "" when it returns.
using api::testspec::errorOf;

}  // namespace vost::kit::test
