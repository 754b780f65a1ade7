// The built binary, run as a user runs it.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/runner.h"
#include "testing/tempdir.h"
#include "vost_constants.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome runVost(const std::vector<std::string>& args) {
  vost::testing::TempDir dir;
  vost::testing::VostRunner vost(dir);
  auto r = vost.run(args);
  return {r.exitCode, r.out, r.err};
}

TEST(VostBinaryTest, NoArgumentsPrintsGroupedHelp) {
  Outcome o = runVost({});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  size_t at = 0;
  for (const char* title :
       {"Containers, VMs and other resources:", "Apps:", "Signing in and contexts:", "Accounts, quotas and audit:",
        "The platform's checks and alerts (contacts, endpoint checks):", "Running a location (location admins):",
        "Running the platform (platform operators):", "Other:"}) {
    size_t next = o.out.find("\n" + std::string(title) + "\n", at);
    ASSERT_NE(next, std::string::npos) << title << "\n" << o.out;
    at = next + 1;
  }
  EXPECT_EQ(runVost({"--help"}).out, o.out);
  EXPECT_EQ(runVost({"-h"}).out, o.out);
  // These print the root's help as it stands in roothelp.cpp; `help`
  // renders it from the whole tree: the text must be the same (when it is
  // not, `vost help`'s text is the one to put in roothelp.cpp).
  EXPECT_EQ(runVost({"help"}).out, o.out);
}

TEST(VostBinaryTest, VersionAndItsUsageError) {
  Outcome o = runVost({"version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, std::string(vost::build::kVersion) + "\n");
  o = runVost({"version", "x"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.err.starts_with("error: ")) << o.err;
  EXPECT_NE(o.err.find("\"x\""), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("vost version"), std::string::npos) << o.err;
}

TEST(VostBinaryTest, UnknownWordsAndSuggestions) {
  Outcome o = runVost({"bogus"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("unknown command \"bogus\" for \"vost\""), std::string::npos) << o.err;
  o = runVost({"versoin"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "error: unknown command \"versoin\" for \"vost\"; did you mean version? Commands: vost --help\n");
}

TEST(VostBinaryTest, DocsIsJSONWithTheRootFirst) {
  Outcome o = runVost({"docs"});
  ASSERT_EQ(o.status, 0) << o.err;
  auto j = nlohmann::json::parse(o.out);  // throws on invalid JSON
  const auto& root = j.at("commands").at(0);
  EXPECT_EQ(root.at("path"), "vost");
  EXPECT_EQ(root.at("runnable"), false);
  EXPECT_EQ(root.at("flags").size(), 7u);
  for (const auto& c : j["commands"]) EXPECT_NE(c["path"], "vost docs");
}

// Every command that help names (an example line, a back-quoted or a bracketed
// "vost ..." in a short or long help or a flag's help) is in the tree: below a
// group, the next word is one of its subcommands. A word after a runnable
// command is an argument; a group followed by words that go on as a sentence
// ("vost kit checks and pushes kits") is prose.
TEST(VostBinaryTest, TheCommandsHelpNamesExist) {
  Outcome o = runVost({"docs"});
  ASSERT_EQ(o.status, 0) << o.err;
  auto docs = nlohmann::json::parse(o.out);
  std::map<std::string, const nlohmann::json*> byPath;
  for (const auto& c : docs.at("commands")) byPath[c.at("path")] = &c;
  // Each command's subcommands under their names and aliases.
  std::map<std::string, std::map<std::string, std::string>> children;
  for (const auto& [path, c] : byPath)
    for (const std::string sub : c->value("subcommands", nlohmann::json::array())) {
      children[path][sub.substr(sub.rfind(' ') + 1)] = sub;
      for (const std::string alias : byPath.at(sub)->value("aliases", nlohmann::json::array()))
        children[path][alias] = sub;
    }
  std::vector<std::pair<std::string, std::string>> named;  // where, "vost ..."
  auto collect = [&](const std::string& where, const std::string& text, bool lines) {
    static const std::regex line(R"((?:^|\n)\s*(vost [^\n#]*))"), quoted("`(vost [^`]*)`"),
        bracketed(R"(\((vost [^)]*)\))");
    for (const std::regex* re : {&line, &quoted, &bracketed}) {
      if (re == &line && !lines) continue;
      for (std::sregex_iterator m(text.begin(), text.end(), *re), end; m != end; ++m)
        named.emplace_back(where, (*m)[1]);
    }
  };
  for (const auto& [path, c] : byPath) {
    collect(path, c->value("short", ""), false);
    collect(path, c->value("long", ""), false);
    collect(path, c->value("example", ""), true);
    for (const auto& f : c->value("flags", nlohmann::json::array())) collect(path, f.value("usage", ""), false);
  }
  ASSERT_GT(named.size(), 300u);
  static const std::regex word("[a-z][a-z0-9-]*");
  for (const auto& [where, text] : named) {
    std::istringstream in(text);
    std::vector<std::string> words{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    std::string at = "vost";
    for (size_t i = 1; i < words.size() && std::regex_match(words[i], word); ++i) {
      auto sub = children[at].find(words[i]);
      if (sub != children[at].end()) {
        at = sub->second;
        continue;
      }
      bool sentence = i + 1 < words.size() && std::regex_match(words[i + 1], word);
      EXPECT_TRUE(byPath.at(at)->value("runnable", false) || sentence)
          << where << " names \"" << text << "\": " << at << " has no subcommand " << words[i];
      break;
    }
  }
}

// Start-up must not pay for the HTTP engine: it is loaded by the first command
// that talks to a server.
TEST(VostBinaryTest, LibcurlIsNotLoadedAtStart) {
  vost::testing::TempDir dir;
  vost::testing::VostRunner vost(dir);
  vost.env["LD_TRACE_LOADED_OBJECTS"] = "1";
  auto r = vost.run({"version"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libcurl"), std::string::npos) << r.out;
}

}  // namespace
