// `usage platform`: an account's hourly usage of the platform's own services
// (alert mail and endpoint checks). The `usage` command mounts it.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cli/internal/core/services.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"

namespace vost::cli {

// One hour of one meter.
struct platformUsageItem {
  std::string meter;
  std::map<std::string, std::string> dimensions;  // "allowance" is shown
  std::string quantity;                           // a decimal number as text, shown as it is
  std::string unit;
  go::Time windowStart;  // the start of the hour

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("meter", s.meter);
    v("dimensions", s.dimensions);
    v("quantity", s.quantity);
    v("unit", s.unit);
    v("windowStart", s.windowStart);
  }
};

// The `platform` subcommand of `usage`.
CommandPtr platformUsageCmd(globals& g);

// The table of hourly records, in the order given. Throws the write error.
void printPlatformUsage(std::ostream& out, const std::vector<platformUsageItem>& items);

}  // namespace vost::cli
