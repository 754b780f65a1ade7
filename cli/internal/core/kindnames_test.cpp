/*
 * Pins the texts that the type-name helpers give for the kind table: error messages, short names,
 * help lines and completion entries, compared word for word. getLike() makes a small command that
 * has been through typeArgs(), which the error and completion tests share. The unknown-type test
 * hands it straight to lookupKind(), while the completion test hangs it under a root command and
 * goes through the parser. Renaming a kind, changing a short name or reordering the table can
 * therefore change the texts wanted here.
 */
#include "cli/internal/core/kindnames.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vost::cli {
namespace {

std::unique_ptr<command::Command> getLike() {
  auto get = std::make_unique<command::Command>("get TYPE [NAME]", "List or show resources");
  get->run = [](command::Command&, const std::vector<std::string>&) {};
  typeArgs(*get);
  return get;
}

TEST(KindNamesTest, UnknownTypeSuggestions) {
  auto get = getLike();
  struct Case {
    std::string typed, want;
  } cases[] = {
      {"vmz", "unknown type \"vmz\"; did you mean virtualmachines? Types: vost get (with no arguments)"},
      {"sec", "unknown type \"sec\"; did you mean secretstores or securitygroups? Types: vost get (with no arguments)"},
      {"xyz", "unknown type \"xyz\". Types: vost get (with no arguments)"},
      {"nt", "unknown type \"nt\"; did you mean networks? Types: vost get (with no arguments)"},
  };
  for (const auto& c : cases) {
    try {
      // lookupKind() has to leave by throwing; the line after it is reached only if the name was
      // accepted. The whole message is compared, so the order of the suggestions and the "or"
      // between them count too.
      lookupKind(*get, c.typed);
      ADD_FAILURE() << c.typed;
    } catch (const go::Error& e) {
      EXPECT_EQ(e.message(), c.want);
    }
  }
  // A known name returns its kind whatever its letter case, and a short name may take a plural
  // "s": "VMs" leads to VirtualMachine through "vm".
  EXPECT_EQ(lookupKind(*get, "VMs").Kind, "VirtualMachine");
  // One-letter aliases never count by distance, two-letter ones only when equal.
  EXPECT_TRUE(suggestKinds("q").empty());
}

TEST(KindNamesTest, AliasesAndReadableNames) {
  auto aliases = [](std::string_view kind) { return kindAliases(api::LookupKind(kind).info); };
  EXPECT_EQ(aliases("VirtualMachine"), std::vector<std::string>{"vm"});
  EXPECT_EQ(aliases("ServiceIdentity"), (std::vector<std::string>{"si", "identity"}));
  // "devices" stays although it looks like a plural, because "device" is not itself a short name
  // of this kind.
  EXPECT_EQ(aliases("StorageDevice"), (std::vector<std::string>{"sd", "devices"}));
  EXPECT_TRUE(aliases("Profile").empty());
  std::pair<std::string, std::string> names[] = {{"VirtualMachine", "VM"},         {"NetworkInterface", "NIC"},
                                                 {"BareMetal", "bare metal instance"}, {"ServiceIdentity", "service identity"},
                                                 {"ReservedIP", "reserved IP"},   {"ACMEAccount", "acmeaccount"},
                                                 {"Node", "node"}};
  for (const auto& [kind, want] : names) EXPECT_EQ(kindName(kind), want);
}

TEST(KindNamesTest, TypeList) {
  std::string help = kindsHelp();
  std::istringstream lines(help);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Types (short names in parentheses):");
  std::getline(lines, line);
  EXPECT_EQ(line,
            "  Compute: containers (ct), virtualmachines (vm), baremetals (bm), profiles, images, volumes (vol),");
  EXPECT_EQ(line.rfind(','), 98u);  // the comma at offset 98: the next entry would pass 100
  std::getline(lines, line);
  EXPECT_EQ(line, "    snapshots (snap), backuppolicies (bp), backups");
  std::getline(lines, line);
  EXPECT_EQ(line, "  Apps: apps");
  EXPECT_NE(help.find("serviceidentities (si, identity)"), std::string::npos) << help;
  EXPECT_NE(help.find("storagedevices (sd, devices)"), std::string::npos) << help;
  EXPECT_NE(help.find(" subnets,"), std::string::npos) << help;
  EXPECT_EQ(help.find("Other"), std::string::npos) << help;  // every kind has its topic
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 100u) << line;
  EXPECT_TRUE(help.ends_with("\n"));
}

TEST(KindNamesTest, Wrap) {
  // The prefix alone fills the 5 bytes, yet the first word still goes on that line: a word too
  // long for the width overflows instead of leaving an empty line.
  EXPECT_EQ(wrap("  T: ", "    ", "averyveryverylongword b", 5), "  T: averyveryverylongword\n    b\n");
  // "  T: a b" is 8 bytes; adding " c" would make 10, over the 9 allowed, so "c" moves to an
  // indented line.
  EXPECT_EQ(wrap("  T: ", "    ", "a b c", 9), "  T: a b\n    c\n");
  // With no words the prefix loses its trailing space.
  EXPECT_EQ(wrap("x ", "  ", "", 10), "x\n");
}

// Completion of the first argument of a type command, through the parser's
// __complete: every plural and short name with its readable kind name, no files.
TEST(KindNamesTest, CompletesKinds) {
  command::Command root("vost");
  root.addCommand(getLike());
  std::ostringstream out, err;
  auto res = root.executeC({"__complete", "get", ""}, out, err);
  ASSERT_FALSE(res.err) << res.err->message();
  std::string text = out.str();
  EXPECT_TRUE(text.starts_with("containers\tcontainer\nct\tcontainer\nvirtualmachines\tVM\nvm\tVM\n")) << text;
  EXPECT_NE(text.find("\nserviceidentities\tservice identity\nsi\tservice identity\nidentity\tservice identity\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n:4\n"), std::string::npos) << text;
  // With a type already given, the output begins at the ":4" line, so no kinds are offered for the
  // second argument.
  std::ostringstream out2;
  root.executeC({"__complete", "get", "vm", ""}, out2, err);
  EXPECT_TRUE(out2.str().starts_with(":4\n")) << out2.str();
  // One entry for each plural and one for each short name, counted from the table itself, so that
  // a new kind needs no change here.
  EXPECT_EQ(kindCompletions().size(), api::Kinds().size() + 0 + [] {
    size_t n = 0;
    for (const auto& k : api::Kinds()) n += kindAliases(k).size();
    return n;
  }());
}

}  // namespace
}  // namespace vost::cli
