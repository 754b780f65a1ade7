// The output flag: each rule's values, its refusal, and the flag it defines.
#include "cli/internal/core/output.h"

#include <gtest/gtest.h>

#include "internal/gocompat/format.h"

namespace vost::cli {
namespace {

// Runs each value through a real flag and compares all the accessors with one expected format. A
// value that JSONOrText does not know, such as "yaml" or "JSON", gives "" there, while the
// stricter rules refuse it.
TEST(OutputFlag, EachRuleSelectsAndRefusesItsValues) {
  struct Case {
    OutputFlag::Rule rule;
    std::string value;
    std::string format;  // "!" for refused
  } cases[] = {
      {OutputFlag::JSONOrText, "", ""},
      {OutputFlag::JSONOrText, "json", "json"},
      {OutputFlag::JSONOrText, "yaml", ""},
      {OutputFlag::JSONOrText, "JSON", ""},
      {OutputFlag::JSON, "", ""},
      {OutputFlag::JSON, "json", "json"},
      {OutputFlag::JSON, "yaml", "!"},
      {OutputFlag::JSON, "table", "!"},
      {OutputFlag::JSONOrYAML, "", ""},
      {OutputFlag::JSONOrYAML, "yaml", "yaml"},
      {OutputFlag::JSONOrYAML, "json", "json"},
      {OutputFlag::JSONOrYAML, "JSON", "!"},
      {OutputFlag::JSONOrYAML, "table", "!"},
      {OutputFlag::TableJSONOrYAML, "table", ""},
      {OutputFlag::TableJSONOrYAML, "", ""},
      {OutputFlag::TableJSONOrYAML, "yaml", "yaml"},
      {OutputFlag::TableJSONOrYAML, "text", "!"},
  };
  for (const Case& c : cases) {
    // Each case needs its own command, as define() adds the flag "output" to it.
    command::Command cmd("show", "Show it");
    OutputFlag o;
    o.define(cmd, c.rule, kOutputJSONOrText);
    // Setting the value through the flag set also shows that the flag writes into this OutputFlag.
    cmd.flags().set("output", c.value);
    std::string what = std::to_string(c.rule) + " " + c.value;
    if (c.format == "!") {
      try {
        o.check();
        ADD_FAILURE() << what;
      } catch (const go::Error& e) {
        EXPECT_EQ(std::string(e.what()), go::sprintf("unknown output format %q", c.value)) << what;
      }
      // format() must refuse by itself too, for a caller that never ran check().
      EXPECT_THROW(o.format(), go::Error) << what;
      continue;
    }
    EXPECT_NO_THROW(o.check()) << what;
    EXPECT_EQ(o.format(), c.format) << what;
    EXPECT_EQ(o.json(), c.format == "json") << what;
    EXPECT_EQ(o.yaml(), c.format == "yaml") << what;
    // An empty format stands for the text form, so "table" under TableJSONOrYAML counts as text.
    EXPECT_EQ(o.text(), c.format.empty()) << what;
  }
}

TEST(OutputFlag, TheFlagItDefines) {
  command::Command cmd("get NAME", "Get it");
  OutputFlag o;
  o.define(cmd, OutputFlag::JSONOrYAML, kOutputJSONOrYAML, "yaml");
  const command::Flag* f = cmd.flags().lookup("output");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->shorthand, "o");
  EXPECT_EQ(f->usage, "json or yaml");
  EXPECT_EQ(f->defValue, "yaml");
  // Nothing has been parsed yet, so the default must already be in place once define() returns.
  EXPECT_EQ(o.value(), "yaml");
}

}  // namespace
}  // namespace vost::cli
