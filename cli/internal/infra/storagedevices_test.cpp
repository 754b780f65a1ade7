/*
 * Checks sizeIEC at its edges: zero, both sides of a unit step, the largest int64_t, and a
 * negative count, which stays in bytes.
 */
#include "cli/internal/infra/storagedevices.h"

#include <gtest/gtest.h>

#include <limits>

namespace vost::cli {
namespace {

TEST(SizeIEC, BinaryUnitsWithOneDecimal) {
  struct Case {
    int64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},  // rounded, never moved to the next unit
      {1048576, "1.0 MiB"},
      {1000204886016, "931.5 GiB"},
      {int64_t{1} << 50, "1.0 PiB"},
      {std::numeric_limits<int64_t>::max(), "8.0 EiB"},
      {-1, "-1 B"},
  };
  // The byte count is streamed so that a failure names its row.
  for (const Case& c : cases) EXPECT_EQ(sizeIEC(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace vost::cli
