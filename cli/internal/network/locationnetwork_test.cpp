/*
 * Pins the exact wording of three text helpers, underlaySource, defaultRoutersSummary and
 * checkedAgo, by calling them with hand-filled values. Each test stands alone and needs no server.
 */
#include "cli/internal/network/locationnetwork.h"

#include <gtest/gtest.h>

#include "cli/internal/core/services.h"

namespace vost::cli {
namespace {

// The source is matched by its exact spelling: "Probed" and "" both read as the default. A probed
// value of -1 counts as no probe, just as 0 does.
TEST(UnderlaySourceTest, WordsEachSource) {
  struct Row {
    api::LocationUnderlay underlay;
    std::string text;
  } rows[] = {
      {{.source = "probed", .probed = 1500, .probedNodes = 3}, "the smallest path MTU 3 nodes probed"},
      {{.source = "network"}, "the underlay network's; no node probed yet"},
      {{.source = "setting"}, "set; no node probed yet"},
      {{.source = "setting", .probed = -1}, "set; no node probed yet"},
      {{.source = "setting", .probed = 1450}, "set, below the probed 1450"},
      {{.source = ""}, "the default; no node probed yet"},
      {{.source = "Probed", .probedNodes = 2}, "the default; no node probed yet"},
  };
  for (const Row& row : rows) EXPECT_EQ(underlaySource(row.underlay), row.text) << row.underlay.source;
}

// While moving, the number is the size of networks, not moved, and "held" changes nothing. Without
// a phase the text counts moved, and a message with "held" is added as the reason.
TEST(DefaultRoutersSummaryTest, PhaseMovedAndHeld) {
  struct Row {
    DefaultRouterMigration status;
    std::string defaultRouters;
    std::string text;
  } rows[] = {
      {{.phase = "stopped", .message = "no uplink", .stoppedIn = "moving"},
       "held",
       "STOPPED in moving: no uplink (fix it, then --default-routers retry)"},
      {{.phase = "moving", .networks = {"a", "b", "c"}}, "", "moving, 3 networks"},
      {{.phase = "moving", .message = "n2 next"}, "held", "moving, 0 networks: n2 next"},
      {{.moved = 2}, "", "2 default networks behind their routers"},
      {{.message = "waiting", .moved = 2},
       "held",
       "2 default networks behind their routers; the move is held: waiting"},
  };
  for (const Row& row : rows) EXPECT_EQ(defaultRoutersSummary(row.status, row.defaultRouters), row.text);
}

// The 90 seconds are cut to whole minutes, giving 1m. The result carries its own leading space, so
// an absent time adds nothing to a line.
TEST(CheckedAgoTest, NothingWithoutATime) {
  EXPECT_EQ(checkedAgo(std::nullopt), "");
  EXPECT_EQ(checkedAgo(go::now().Add(-90 * go::kSecond)), " (checked 1m ago)");
}

}  // namespace
}  // namespace vost::cli
