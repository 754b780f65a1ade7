// The text forms of quota limits that several commands share: DIMENSION=VALUE
// arguments read into limits, limits written back as text, and the numbers
// inside them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/v1/quota.h"
#include "cli/internal/core/limits.h"
#include "internal/gocompat/time.h"

namespace vost::cli {

// "vm.memoryGiB=256 vm.vcpus=64": the dimensions in byte order; empty when
// there are none.
std::string formatLimits(const api::Limits& limits, std::string_view empty);

// The shortest decimal text that reads back as the same number, never with an
// exponent: 64, 0.5, 1000000000000000000000.
std::string num(double x);

// [ACCOUNT/]NAME: the account and the name, split at the first "/"; without
// one, the settled account and the whole reference.
std::pair<std::string, std::string> requestRef(std::string_view ref, std::string_view account);

// An RFC 3339 time, or a YYYY-MM-DD date at midnight in the local time zone.
// Throws the date form's error.
go::Time parseTime(std::string_view text);

}  // namespace vost::cli
