// Where things go on a medium and how big it must be.
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <set>

#include "internal/gocompat/format.h"
#include "internal/usbstick/usbstick.h"
#include "vost_constants.h"

namespace vost::usbstick {

namespace {

// Plans a medium before it is written. Plan finds the EFI system partition in the installer's GPT,
// keeps its sectors, and puts the release partition at the next whole MiB, sized for a tar archive
// of the files and blobs. BlobPlaces repeats Plan's walk, files() first and then the distinct
// blobs, so the two must change together. It needs Plan's ReleaseStart and the same content, or
// its offsets won't match.
constexpr int64_t kMiB = 1 << 20;

// Needs n >= 0 and unit > 0. With unit 512, 1025 becomes 1536 and 1024 stays 1024.
int64_t roundUp(int64_t n, int64_t unit) {
  return (n + unit - 1) / unit * unit;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> Content::files() const {
  std::vector<std::pair<std::string, std::string>> out;
  // The length of this text counts towards the archive, so Info and Index must be final before
  // Plan runs.
  out.emplace_back(kInfoFile, rec::encodeJSON(Info) + "\n");
  out.emplace_back("oci-layout", "{\"imageLayoutVersion\":\"1.0.0\"}\n");
  out.emplace_back("index.json", rec::encodeJSON(Index) + "\n");
  if (!NetworkYAML.empty()) out.emplace_back("network.yaml", NetworkYAML);
  return out;
}

Layout Plan(const Content& c) {
  if (!c.Installer) throw go::Error("the installer image: none given");
  gpt::Table t;
  try {
    t = gpt::Read(*c.Installer, 512);
  } catch (const std::exception& e) {
    throw go::errorf("the installer image: %w", e);
  }
  const gpt::GUIDBytes esp = gpt::ParseGUID(kEFISystemType);
  Layout l;
  bool found = false;
  for (const auto& e : t.Entries) {
    if (e.Type == esp) {
      l.ESP = e;
      found = true;
      break;
    }
  }
  if (!found) throw go::Error("the installer image has no EFI system partition");
  // A table may claim any LBA; sizes past what an int64 holds are as wrong as
  // one past the image's end.
  if (l.ESP.Last < l.ESP.First || l.ESP.Last >= static_cast<uint64_t>(INT64_MAX / 512) ||
      c.InstallerSize < static_cast<int64_t>(l.ESP.Last + 1) * 512)
    throw go::Error("the installer image ends inside its EFI system partition");

  // Starts with the two zero blocks that end a tar archive. An entry costs a 512-byte header plus
  // padded data: 700 bytes take 512 + 1024 = 1536.
  int64_t archive = 1024;
  for (const auto& [name, data] : c.files()) archive += 512 + roundUp(static_cast<int64_t>(data.size()), 512);
  std::set<std::string> seen;
  for (const auto& d : c.Blobs) {
    if (!seen.insert(d.Digest).second) continue;
    if (d.Size < 0 || d.Size >= kMaxBlobSize) throw go::errorf("blob %s: %d bytes", d.Digest, d.Size);
    archive += 512 + roundUp(d.Size, 512);
  }
  l.ArchiveSize = archive;
  // Last is inclusive, hence the + 1: Last 4095 ends at exactly 2 MiB and the release starts
  // there; Last 4096 moves it to 3 MiB.
  l.ReleaseStart = roundUp(static_cast<int64_t>(l.ESP.Last + 1) * 512, kMiB);
  l.ReleaseSize = roundUp(archive, kMiB) + kMiB;
  // Room for the backup GPT (34 sectors) at the end, rounded to whole MiB.
  l.MinSize = roundUp(l.ReleaseStart + l.ReleaseSize + 34 * 512, kMiB);
  return l;
}

std::vector<BlobPlace> BlobPlaces(const Content& c, const Layout& l) {
  std::vector<BlobPlace> out;
  int64_t at = l.ReleaseStart;
  for (const auto& [name, data] : c.files()) at += 512 + roundUp(static_cast<int64_t>(data.size()), 512);
  std::set<std::string> seen;
  for (const auto& d : c.Blobs) {
    if (!seen.insert(d.Digest).second) continue;
    // The extent skips the blob's own header; at then moves over header and padded data to the
    // next one.
    out.push_back({d.Digest, {at + 512, d.Size}});
    at += 512 + roundUp(d.Size, 512);
  }
  return out;
}

std::string StickSize(int64_t bytes) {
  // Doubles until 93% of the label holds the bytes: 1,000,000,000 exceeds 930,000,000 but not
  // 1,860,000,000, so the answer is "2 GB".
  int64_t g = 1;
  while (static_cast<double>(g) * 1e9 * 0.93 < static_cast<double>(bytes)) g *= 2;
  return go::sprintf("%d GB", g);
}

gpt::GUIDBytes newGUID(std::string_view seed, std::string_view label) {
  gpt::GUIDBytes g{};
  if (!seed.empty()) {
    std::string in(build::kStickGUIDLabel);
    // The NULs keep the parts apart: without them seed "ab" with label "c" would hash like "a"
    // with "bc".
    in.push_back('\0');
    in.append(seed);
    in.push_back('\0');
    in.append(label);
    uint8_t sum[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), sum);
    std::copy_n(sum, g.size(), g.begin());
  } else {
    size_t done = 0;
    while (done < g.size()) {
      // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes
      // on from done.
      ssize_t n = ::getrandom(g.data() + done, g.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw go::errorf("getrandom: %s", go::errnoText(errno));
      }
      done += static_cast<size_t>(n);
    }
  }
  g[6] = static_cast<uint8_t>((g[6] & 0x0F) | 0x40);
  g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);
  return g;
}

}  // namespace vost::usbstick
