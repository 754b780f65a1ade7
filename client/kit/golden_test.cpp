// Whole renders of small kits against results written out by hand:
// testdata/NAME.kit.yaml renders to testdata/NAME.result.json (the Result and
// the upgrade steps' containers). @DOMAIN@, @WEB@ and @DB@ stand for the API
// domain and the two image references.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client/kit/kit.h"
#include "client/kit/kittest.h"
#include "vost_constants.h"

namespace vost::kit {
namespace {

struct Golden {
  Result result;
  std::vector<api::Object> steps;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("result", s.result);
    v("steps", s.steps);
  }
};

std::string testdata(const std::string& name) {
  std::ifstream f(std::string(VOST_SOURCE_DIR) + "/testdata/" + name);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  for (auto [from, to] : {std::pair<std::string, std::string>{"@DOMAIN@", build::kAPIDomain},
                          {"@WEB@", test::kWebImage},
                          {"@DB@", test::kDBImage}})
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

TEST(Golden, Fixtures) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> params;
  };
  const Case cases[] = {
      {"inputs", {{"hostname", "wiki.example.com"}}},
      {"replicated", {}},
      {"loadbalancer", {}},
      {"upgrade", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api::Kit k = Parse(testdata(c.name + ".kit.yaml"));
    Install in;
    in.App = "wiki";
    in.Project = "prod";
    in.Params = c.params;
    Golden got;
    got.result = Render(k, in);
    for (size_t i = 0; i < k.spec.upgrades.size(); i++) got.steps.push_back(RenderStep(k, i, got.result, in));
    EXPECT_EQ(rec::encodeJSON(got), rec::indent(testdata(c.name + ".result.json")));
  }
}

}  // namespace
}  // namespace vost::kit
