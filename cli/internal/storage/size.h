// The size syntax of the storage commands: whole GiB or TiB, as 200G or 1T.
#pragma once

#include <cstdint>
#include <string_view>

namespace vost::cli {

// A size in GiB from text such as "200G", "200GiB", "200 g", "1T" or "1tib"
// (white space around it is cut), from 1 GiB to 64 TiB. Throws, quoting the
// text as given: "%q: a size is a whole number of GiB or TiB, as 200G or 1T",
// "%q: between 1G and 64T", or strconv's error for digits beyond 64 bits.
int64_t parseGiB(std::string_view text);

}  // namespace vost::cli
