/*
 * Runs showRegistryCheck over no check, a passed one and a refused one, each into a fresh stream,
 * and compares the whole output, line end included. The refused case also sets a reason, which the
 * wanted line leaves out.
 */
#include "cli/internal/storage/registrycheck.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vost::cli {
namespace {

TEST(ShowRegistryCheck, OneLineByOutcome) {
  struct Case {
    std::optional<api::RegistryCheck> check;
    std::string want;
  } cases[] = {
      {std::nullopt, ""},
      {api::RegistryCheck{.ok = true, .message = "pulled reg.example.com/app:1 with the credential"},
       "Checked: pulled reg.example.com/app:1 with the credential\n"},
      {api::RegistryCheck{.ok = false, .reason = "unauthorized", .message = "the registry refused the token"},
       "Warning: the registry refused the token\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    showRegistryCheck(out, c.check);
    EXPECT_EQ(out.str(), c.want);
  }
}

}  // namespace
}  // namespace vost::cli
