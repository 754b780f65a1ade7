/*
 * Checks that the registry agrees with the table of kinds and that DecodeSpec accepts, refuses and
 * reports specs as promised. The helpers object and failure turn a kind and optional JSON into an
 * Object and then into an error message, which the tables compare in full. Loops over the whole
 * registry make a newly added kind subject to the same checks without a new test.
 */
#include "api/v1/registry.h"

#include <gtest/gtest.h>

#include "api/v1/kinds.h"
#include "api/v1/object.h"
#include "api/v1/project.h"
#include "api/v1/spec_decode.h"
#include "api/v1/waitingmachine.h"
#include "internal/gocompat/format.h"

namespace vost::api {
namespace {

TEST(RegistryTest, OneEntryPerKindInTableOrder) {
  // Must stop the test on a mismatch, since the loop uses one index for both tables.
  ASSERT_EQ(KindRegistry().size(), Kinds().size());
  for (size_t i = 0; i < Kinds().size(); i++) {
    EXPECT_EQ(KindRegistry()[i].Kind, Kinds()[i].Kind);
    EXPECT_EQ(KindRegistry()[i].SpecRecord, std::string(Kinds()[i].Kind) + "Spec");
    // Compares addresses, not contents. As the lookup returns the first match, this also fails if
    // a kind is listed a second time.
    EXPECT_EQ(LookupKindSpec(Kinds()[i].Kind), &KindRegistry()[i]);
  }
  EXPECT_EQ(LookupKindSpec("volume"), nullptr);
}

Object object(std::string kind, std::optional<std::string> spec) {
  Object o;
  o.kind = std::move(kind);
  // Without a value the spec keeps its default state, which is a different input from the JSON
  // text null. Both are tested further down.
  if (spec) o.spec = rec::RawJSON(*spec);
  return o;
}

// Returns an empty string when the spec is accepted. Only go::Error is caught, so an exception of
// another type escapes and fails the test.
std::string failure(const Object& o) {
  try {
    DecodeSpec(o);
  } catch (const go::Error& e) {
    return e.message();
  }
  return "";
}

TEST(DecodeSpecTest, Failures) {
  struct Case {
    std::string kind;
    std::optional<std::string> spec;
    std::string err;
  };
  // The first row has a harmless spec and the next two have none, so their errors can only come
  // from the kind. Unlike keys inside a spec, the kind is matched with its case.
  const Case cases[] = {
      {"volume", R"({})", R"(unknown kind "volume")"},
      {"", std::nullopt, R"(unknown kind "")"},
      {"Project\n", std::nullopt, R"(unknown kind "Project\n")"},
      {"Project", R"({"descripton":"x"})", R"(Project spec: json: unknown field "descripton")"},
      {"Project", R"({"description":5})",
       "Project spec: json: cannot unmarshal number into Go struct field ProjectSpec.description of type string"},
      {"Project", R"([])", "Project spec: json: cannot unmarshal array into Go value of type v1.ProjectSpec"},
      {"Project", R"({"description":)", "Project spec: unexpected end of JSON input"},
      {"WaitingMachine", R"({"id":"m1","offer":["x"]})", R"(WaitingMachine spec: json: unknown field "offer")"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(object(c.kind, c.spec)), c.err) << c.kind << " " << c.spec.value_or("");
}

TEST(DecodeSpecTest, AcceptsAbsentNullAndKeysInAnotherCase) {
  for (std::optional<std::string> spec : {std::optional<std::string>(), std::optional<std::string>("null")}) {
    auto r = DecodeSpec(object("Project", spec));
    ASSERT_TRUE(r.as<ProjectSpec>());
    EXPECT_EQ(r.get<ProjectSpec>().description, "");
  }
  auto p = DecodeSpec(object("Project", R"({"DESCRIPTION":"Team A"})"));
  EXPECT_EQ(p.get<ProjectSpec>().description, "Team A");
  // Asking for the wrong type is reported in two ways: as gives nullptr, get throws.
  EXPECT_EQ(p.as<WaitingMachineSpec>(), nullptr);
  EXPECT_THROW(p.get<WaitingMachineSpec>(), std::bad_cast);

  auto w = DecodeSpec("WaitingMachine", R"({"id":"m1","serialSuffix":"42","offers":["node","location"]})");
  EXPECT_EQ(w.get<WaitingMachineSpec>().id, "m1");
  EXPECT_EQ(w.get<WaitingMachineSpec>().offers, (std::vector<std::string>{"node", "location"}));
}

// A kind whose record has required fields: validation runs even without a spec.
struct RequiredSpec {
  std::string size;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("size", s.size, rec::Omit::Empty);
  }
  void Validate() const {
    if (size.empty()) throw go::errorf("size: required");
  }
};

TEST(DecodeSpecTest, ValidationRunsAlsoWithoutSpec) {
  // Empty text leaves the record at its defaults, so size is still empty when Validate runs and
  // throws.
  EXPECT_THROW(decodeSpec<RequiredSpec>(""), go::Error);
  EXPECT_EQ(decodeSpec<RequiredSpec>(R"({"size":"1"})").get<RequiredSpec>().size, "1");
}

TEST(DecodeSpecTest, EveryKindHasARecordThatRefusesUnknownKeys) {
  for (const auto& e : KindRegistry()) {
    ASSERT_NE(e.Decode, nullptr) << e.Kind;
    // The expected text is the same for kinds with required fields, which holds only if an unknown
    // key is reported before validation starts.
    EXPECT_EQ(failure(object(std::string(e.Kind), R"({"noSuchKey":1})")),
              std::string(e.Kind) + R"( spec: json: unknown field "noSuchKey")");
  }
}

TEST(DecodeSpecTest, AMissingSpecIsStillValidated) {
  std::string err = failure(object("Volume", std::nullopt));
  EXPECT_TRUE(err.starts_with("Volume spec: ")) << err;
  // The exact wording is left open. The missing "json:" shows that the error came from validation
  // and not from the reader.
  EXPECT_EQ(err.find("json:"), std::string::npos) << err;
}

TEST(DecodeSpecTest, ErrorsKeepTheCauseReachable) {
  try {
    DecodeSpec("Project", R"({"x":1})");
    // Reached only when nothing was thrown, which would otherwise let the test pass without
    // checking anything.
    FAIL();
  } catch (const go::Error& e) {
    ASSERT_EQ(e.causes().size(), 1u);
    EXPECT_EQ(e.causes()[0]->message(), R"(json: unknown field "x")");
  }
}

}  // namespace
}  // namespace vost::api
