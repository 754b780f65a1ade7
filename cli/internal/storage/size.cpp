/*
 * Turns the text of a size flag into GiB in three steps: a pattern match, a 64-bit parse and a
 * range check in the unit as typed. A step that fails throws.
 */
#include "cli/internal/storage/size.h"

#include <string>
#include <vector>

#include "api/v1/volume.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/regexp.h"
#include "internal/gocompat/strconv.h"
#include "internal/gocompat/strings.h"

namespace vost::cli {

int64_t parseGiB(std::string_view text) {
  static const go::Regexp kSize(R"(^([0-9]+)\s*([GgTt])(i?[Bb])?$)");
  std::vector<std::string> m;
  if (!kSize.match(go::trimSpace(text), &m))
    throw go::errorf("%q: a size is a whole number of GiB or TiB, as 200G or 1T", text);
  // The match gives only the groups: for 1T, m[0] is 1 and m[1] is T, so the result is 1024.
  int64_t n = go::parseInt(m[0], 10, 64);
  bool tebi = m[1] == "T" || m[1] == "t";
  // Compared before multiplying, so that no count of TiB can wrap around into range.
  int64_t most = tebi ? api::kMaxVolumeGiB / 1024 : api::kMaxVolumeGiB;
  if (n < 1 || n > most) throw go::errorf("%q: between 1G and %dT", text, api::kMaxVolumeGiB / 1024);
  return tebi ? n * 1024 : n;
}

}  // namespace vost::cli
