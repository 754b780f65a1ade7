// Text from a server that would drive the terminal (ESC ]52 writes the
// clipboard, ESC [2J clears the screen) is written escaped in every text
// form; -o json keeps the server's text, escaped by JSON itself.
#include <gtest/gtest.h>

#include "testing/fake_location.h"

namespace vost::cli {
namespace {

constexpr const char* kVMs = "/v1/projects/acme/default/virtualmachines";

// Neither ESC nor BEL nor any other control but newline and tab.
void expectNoControls(const std::string& text, const std::string& what) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    EXPECT_FALSE((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f) << what << ": " << text;
  }
}

class HostileTextE2E : public testing::FakeLocationTest {};

TEST_F(HostileTextE2E, ServerTextIsEscapedInTablesErrorsAndWarnings) {
  // The JSON escapes decode to the raw bytes ESC and BEL.
  server.on("GET", kVMs)
      .json(200, R"({"items":[{"kind":"VirtualMachine","metadata":{"name":"web\u001b]52;c;QUJD\u0007"}}]})",
            {{"Warning", "299 - \"look \x1b[2J here\""}});
  server.on("GET", std::string(kVMs) + "/gone")
      .json(404, R"({"code":"not_found","message":"no vm \u001b[31mgone\u0007\nsecond line"})");

  auto r = vost.run({"get", "vms"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("web\\x1b]52;c;QUJD\\a"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "Warning: look \\x1b[2J here\n");
  expectNoControls(r.out, "table");

  r = vost.run({"get", "vm", "gone"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("no vm \\x1b[31mgone\\a ..."), std::string::npos) << r.err;
  expectNoControls(r.err, "error line");

  // JSON already escapes: unchanged, and the name comes back whole.
  r = vost.run({"get", "vms", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(R"("web\u001b]52;c;QUJD\u0007")"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vost::cli
