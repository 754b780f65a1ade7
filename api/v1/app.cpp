/*
 * Checks what a user asks for when installing a kit as an app, and formats an app's object as
 * lower-case kind, slash, name. Validate runs through the spec from source to inputs and throws at
 * the first value that breaks a rule, so one call reports one problem. It changes nothing in the
 * spec, and empty optional fields pass.
 */
#include "api/v1/app.h"

#include "api/v1/kinds.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/regexp.h"
#include "internal/gocompat/strings.h"

namespace vost::api {
namespace {

constexpr size_t kMaxParameters = 64;
constexpr size_t kMaxGrants = 64;
// This limit and the two below are also spelled out in Validate's messages (4096, 1024, 64 KiB),
// so change both together.
constexpr size_t kMaxParameterValue = 4096;
constexpr size_t kMaxTuningValue = 1024;
constexpr size_t kMaxInput = 64 * 1024;

bool validRepository(std::string_view s) {
  // A colon is allowed only before the first slash: "host:5000/owner/kit" matches, while
  // "host/kit:1.0" fails because of its tag. At least one path part is required.
  static const go::Regexp re("^[a-zA-Z0-9.:\\[\\]-]+(/[a-z0-9]+([._-]+[a-z0-9]+)*)+$");
  return s.size() < 256 && !s.starts_with('-') && re.match(s);
}

}  // namespace

std::string AppResource::String() const {
  return go::toLower(kind) + "/" + name;
}

void AppSpec::Validate() const {
  if (source.empty()) throw go::errorf("source is required: the kit's repository (registry.example.com/owner/kit)");
  if (!validRepository(source)) throw go::errorf("source %q isn't a repository (host/path, no tag or digest)", source);
  if (!version.empty() && !ValidKitVersion(version) && !ValidDigest(version))
    throw go::errorf("version %q isn't a tag or a digest", version);
  if (!channel.empty() && !ValidKitVersion(channel)) throw go::errorf("channel %q isn't a tag", channel);
  if (!backupPolicy.empty() && !ValidName(backupPolicy)) throw go::errorf("backupPolicy %q isn't a name", backupPolicy);
  if (parameters.size() > kMaxParameters) throw go::errorf("at most %d parameters", kMaxParameters);
  if (grants.size() > kMaxGrants) throw go::errorf("at most %d grants", kMaxGrants);
  for (const auto& [name, value] : parameters)
    if (!validKitIdentifier(name) || value.size() > kMaxParameterValue)
      throw go::errorf("parameters.%s: not a parameter name, or a value over 4096 characters", name);
  for (const auto& [role, fields] : tuning) {
    if (!ValidName(role)) throw go::errorf("tuning: %q isn't a role", role);
    for (const auto& [field, value] : fields)
      if (!validTunableField(field) || value.size() > kMaxTuningValue)
        throw go::errorf("tuning.%s.%s: not replicas or spec.FIELD, or a value over 1024 characters", role, field);
  }
  for (size_t i = 0; i < grants.size(); i++) {
    try {
      grants[i].validate();
    } catch (const go::Error& e) {
      // The index counts from 0, so a bad second grant is reported as grants[1].
      throw go::errorf("grants[%d]: %w", i, e);
    }
  }
  for (const auto& r : roles)
    if (!ValidName(r)) throw go::errorf("roles: %q isn't a role", r);
  for (const auto& [role, values] : inputs) {
    if (!ValidName(role)) throw go::errorf("inputs: %q isn't a role", role);
    // Size is tested before rec::valid, so input over 65536 bytes is refused without being parsed.
    for (const auto& [input, value] : values)
      if (!validKitIdentifier(input) || value.bytes().size() > kMaxInput || !rec::valid(value.bytes()))
        throw go::errorf("inputs.%s.%s: not an input name, or not JSON of at most 64 KiB", role, input);
  }
}

}  // namespace vost::api
