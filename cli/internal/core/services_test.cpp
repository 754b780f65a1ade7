#include "cli/internal/core/services.h"

#include <gtest/gtest.h>

namespace vost::cli {
namespace {

// Each fake hook writes its own name, so the order shows in the output.
template <int N>
bool hook(Table& w, std::string_view, const std::vector<api::Object>&) {
  w.text(std::to_string(N) + "\n");
  return false;
}

TEST(ServicesTest, TableHooksInPrintOrderSkippingMissingOnes) {
  Services s;
  s.printBackups = hook<11>;
  s.printQuotaObjects = hook<1>;
  s.printIdentities = hook<5>;
  s.printNetworks = hook<3>;
  s.printImages = hook<7>;
  s.printVolumes = hook<8>;
  std::ostringstream out;
  Table w(out);
  for (TableHook h : tableHooks(s)) h(w, "X", {});
  w.flush();
  EXPECT_EQ(out.str(), "1\n3\n5\n7\n8\n11\n");
  EXPECT_TRUE(tableHooks(Services{}).empty());
}

}  // namespace
}  // namespace vost::cli
