// Kits: reading a kit file and proving that it renders, and rendering a kit
// into the API objects of one app. A pure engine: no files, no network.
//
// Entry points:
//   api::Kit k = kit::Parse(bytes);  // at most 1 MiB of YAML; strict records,
//                                    // Validate, then Check; errors "kit: %w"
//                                    // (the size error has no prefix)
//   kit::Check(k);                   // renders twice with sample values, the
//                                    // second time with booleans flipped
//   kit::Result r = kit::Render(k, install);          // objects, outputs, waiting roles
//   api::Object step = kit::RenderStep(k, i, r, install);  // upgrade step i's container
//
// Every object a kit renders belongs to one app: it lives in the app's
// project, carries the app's labels, runs the kit's images as the app's
// identity and reaches the network through the app's own security group.
// Callers add the file name to errors. A failing call returns nothing partial.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/kit.h"
#include "api/v1/object.h"
#include "internal/record/record.h"

namespace vost::kit {

// A kit file's size limit.
inline constexpr size_t kMaxKitBytes = 1048576;
// The most objects one app's render may make.
inline constexpr size_t kMaxResources = 256;
// The most instances of one role.
inline constexpr int64_t kMaxReplicas = 16;
// A load balancer's address in a dry run, from the documentation range.
inline constexpr std::string_view kSampleAddress = "192.0.2.1";

// One app's install request, as its spec carries it.
struct Install {
  std::string App;
  std::string Project;
  std::map<std::string, std::string> Params;
  // role -> field path ("replicas", "spec.replicas" or "spec.FIELD...") -> text
  std::map<std::string, std::map<std::string, std::string>> Tuning;
  std::vector<std::string> Roles;  // empty: the kit's default set
  // role -> input -> JSON, taken in place of other roles' outputs
  std::map<std::string, std::map<std::string, rec::RawJSON>> Inputs;
  // load balancer name -> the address the location allocated to it
  std::map<std::string, std::string> LoadBalancers;
  // A dry run: a load balancer without an address takes kSampleAddress.
  bool Sample = false;
  // Check's inputs stand for whatever the roles will be given: a field asked
  // of one is a sample too (Scope::sampleInputs).
  bool SampleInputs = false;
};

// One rendered object and the role that made it.
struct Resource {
  std::string Role;
  api::Object Object;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("role", s.Role);
    v("object", s.Object);
  }
};

struct Result {
  std::map<std::string, std::string> Params;  // every parameter's resolved value
  std::vector<std::string> Generate;          // parameters whose secret the app makes, in kit order
  std::vector<std::string> Roles;             // render order of the installed, switched-on roles
  std::vector<Resource> Resources;            // in render order
  // role -> output -> JSON; null for an output still pending. Every rendered
  // role has an entry.
  std::map<std::string, std::map<std::string, rec::RawJSON>> Outputs;
  std::vector<std::string> Waiting;  // roles held back by a pending input, in render order

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("params", s.Params);
    v("generate", s.Generate);
    v("roles", s.Roles);
    v("resources", s.Resources);
    v("outputs", s.Outputs);
    v("waiting", s.Waiting);
  }
};

// Reads and checks a kit file's content.
api::Kit Parse(std::string_view bytes);

// Proves that the kit renders, upgrade steps included: every role with
// sample parameter values and inputs, twice (booleans flipped the second
// time). The first error is returned unchanged.
void Check(const api::Kit& kit);

struct Resolved {
  std::map<std::string, std::string> values;
  std::vector<std::string> generated;  // in the kit's parameter order
};
// Every parameter's value: given, generated (the app's own store), default,
// or the type's zero; required ones left out fail together.
Resolved Resolve(const api::Kit& kit, std::string_view app, const std::map<std::string, std::string>& given);

// The secret a generated parameter gets: dbPassword and db_password give
// db-password.
std::string GeneratedSecretName(std::string_view parameter);

// The roles to install, sorted: the named ones (each a role, once), or every
// role that isn't "separate".
std::vector<std::string> InstalledRoles(const api::Kit& kit, const std::vector<std::string>& roles);

Result Render(const api::Kit& kit, const Install& install);

// Upgrade step i (below the kit's number of steps) as a one-shot Container,
// borrowing its profile and networks from the first instance its role made.
api::Object RenderStep(const api::Kit& kit, size_t i, const Result& result, const Install& install);

}  // namespace vost::kit
