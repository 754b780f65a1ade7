// Reading a medium back: its GPT, the release archive's index, its files and
// blobs by offset, without unpacking anything.
#include "internal/gocompat/format.h"
#include "internal/gocompat/path.h"
#include "internal/usbstick/tar.h"
#include "internal/usbstick/usbstick.h"

namespace vost::usbstick {

namespace {

// Opens a medium by reading its GPT and walking the tar headers of the release partition into
// files_, a map from cleaned name to extent; blob data stays unread until asked for. Stick::File
// then reads an entry whole, Stick::Open streams a single extent, and Verify sends blobs through
// that stream and a digest check. They share the borrowed reader behind r_, which must outlive
// both the Stick and the streams it hands out.
constexpr std::string_view kBlobPrefix = "blobs/sha256/";

// Exactly one file's bytes on the medium. Closing leaves the medium open: it
// is the caller's.
class ExtentReader : public ocistore::ReadCloser {
 public:
  ExtentReader(go::ReaderAt& r, int64_t off, int64_t size) : r_(r), off_(off), left_(size) {}
  size_t read(char* buf, size_t n) override {
    if (left_ <= 0 || n == 0) return 0;
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left_));
    size_t got = r_.readAt({reinterpret_cast<uint8_t*>(buf), n}, static_cast<uint64_t>(off_));
    // Bytes are still due here, so a reader that gives none is an error; returning 0 would make a
    // cut-off blob look complete.
    if (got == 0) throw go::ErrUnexpectedEOF.error();
    off_ += static_cast<int64_t>(got);
    left_ -= static_cast<int64_t>(got);
    return got;
  }
  void close() override {}

 private:
  go::ReaderAt& r_;
  int64_t off_;
  int64_t left_;
};

template <class T>
T decodeFile(const Stick& s, std::string_view name, int64_t limit) {
  // Outside the try because File's own errors already carry the name; inside, it would appear
  // twice.
  std::string bytes = s.File(name, limit);
  try {
    return rec::decodeLenient<T>(bytes);
  } catch (const std::exception& e) {
    throw go::errorf("%s: %w", name, e);
  }
}

// The result points into t.Entries, so t must outlive it. The first match in table order wins;
// null means there is none.
const gpt::Entry* firstOfType(const gpt::Table& t, std::string_view type) {
  const gpt::GUIDBytes g = gpt::ParseGUID(type);
  for (const auto& e : t.Entries)
    if (e.Type == g) return &e;
  return nullptr;
}

}  // namespace

Stick Open(go::ReaderAt& r, int64_t size) {
  gpt::Table t = gpt::Read(r, 512);
  const gpt::Entry* rel = firstOfType(t, kReleaseType);
  if (!rel) throw go::Error("no release partition: not a Vostrel stick (write one with vost installer write)");
  // A table may claim any LBA: one that doesn't fit the byte offsets can't fit the device either.
  if (rel->Last < rel->First || rel->Last >= static_cast<uint64_t>(INT64_MAX / 512))
    throw go::Error("the release partition ends past the device");
  Stick s;
  // Must be set before decodeFile below, since File reads through r_.
  s.r_ = &r;
  s.Layout.ReleaseStart = static_cast<int64_t>(rel->First) * 512;
  // Last is inclusive: First 2048 and Last 4095 make 2048 sectors, 1 MiB.
  s.Layout.ReleaseSize = static_cast<int64_t>(rel->Last - rel->First + 1) * 512;
  // A written stick has the basic data type on its first partition, so that is looked for first,
  // then the EFI type. With neither, ESP keeps its defaults and opening goes on.
  if (const gpt::Entry* e = firstOfType(t, kBasicDataType)) {
    s.Layout.ESP = *e;
  } else if (const gpt::Entry* e = firstOfType(t, kEFISystemType)) {
    s.Layout.ESP = *e;
  }
  if (size < s.Layout.ReleaseStart + s.Layout.ReleaseSize)
    throw go::Error("the release partition ends past the device");

  // Every header and file is read within the partition: a corrupt or foreign
  // archive ends in an error here, never in reads of whatever follows it.
  TarReader tr(r, s.Layout.ReleaseStart, s.Layout.ReleaseStart + s.Layout.ReleaseSize);
  for (;;) {
    TarReader::Entry e;
    try {
      if (!tr.next(e)) break;
    } catch (const std::exception& err) {
      throw go::errorf("the release archive: %w", err);
    }
    // Type '0' and the older NUL both mean a regular file. Other entries are passed over and never
    // reach files_.
    if (e.type != '0' && e.type != '\0') continue;
    std::string name = go::cleanPath(e.name);
    // Compared after cleaning, so two spellings of the same path count as a duplicate instead of
    // one silently replacing the other.
    if (s.files_.count(name)) throw go::errorf("the release archive has %s twice", name);
    s.files_[name] = {e.offset, e.size};
    // Overwritten at each regular file, so the last one decides. With 700 bytes of data it ends
    // 1024 after its offset, plus 1024 for the two closing zero blocks.
    s.Layout.ArchiveSize = e.offset - s.Layout.ReleaseStart + (e.size + 511) / 512 * 512 + 1024;
  }
  s.Info = decodeFile<Info>(s, kInfoFile, 1 << 20);
  // Checked before index.json is read, so a medium of another version gets this message and not an
  // index error.
  if (s.Info.Format != kFormat)
    throw go::errorf("the stick's layout is version %d; this installer reads version %d", s.Info.Format, kFormat);
  s.Index = decodeFile<ocistore::Index>(s, "index.json", 4 << 20);
  return s;
}

std::string Stick::File(std::string_view name, int64_t limit) const {
  auto it = files_.find(name);
  if (it == files_.end()) throw go::errorf("%s: %w", name, ocistore::ErrNotFound.error());
  // The size comes from the medium, so it is held to the limit before memory is allocated for it.
  if (it->second.size > limit) throw go::errorf("%s is %d bytes", name, it->second.size);
  std::string out(static_cast<size_t>(it->second.size), '\0');
  try {
    go::readFullAt(*r_, {reinterpret_cast<uint8_t*>(out.data()), out.size()}, static_cast<uint64_t>(it->second.offset));
  } catch (const std::exception& e) {
    throw go::errorf("%s: %w", name, e);
  }
  return out;
}

ocistore::Opened Stick::Open(const std::string& digest) {
  // Must come before the substr, which throws std::out_of_range on a string shorter than the
  // prefix.
  if (!ocistore::ValidDigest(digest)) throw ocistore::ErrNotFound.error();
  auto it = files_.find(std::string(kBlobPrefix) + digest.substr(std::string_view("sha256:").size()));
  if (it == files_.end()) throw ocistore::ErrNotFound.error();
  return {std::make_unique<ExtentReader>(*r_, it->second.offset, it->second.size), it->second.size};
}

void Stick::Verify(const httpx::Context& ctx, const Progress& progress,
                   const std::function<bool(const std::string& digest, const Extent& extent)>& readAlready) {
  std::vector<std::pair<std::string, Extent>> blobs;
  int64_t total = 0;
  // Adds up the sizes first, so progress reports the same total from its first call. Blobs come in
  // name order, that of the map, not in their order on the medium.
  for (const auto& [name, x] : files_) {
    if (!name.starts_with(kBlobPrefix)) continue;
    blobs.emplace_back("sha256:" + name.substr(kBlobPrefix.size()), x);
    total += x.size;
  }
  int64_t done = 0;
  std::vector<char> buf(4 << 20);
  for (const auto& [digest, x] : blobs) {
    // Cancellation is noticed between blobs; one that has begun is read to its end.
    ctx.check();
    if (readAlready && readAlready(digest, x)) {
      // Skipped blobs count as done, so progress still reaches total.
      done += x.size;
      if (progress) progress(done, total);
      continue;
    }
    ocistore::Opened o = Open(digest);
    try {
      ocistore::verifier v = ocistore::Verify(*o.stream, digest, x.size);
      // The data itself is dropped and only its length counted; a failed read or check throws and
      // is reported with the blob's digest.
      while (size_t n = v.read(buf.data(), buf.size())) {
        done += static_cast<int64_t>(n);
        if (progress) progress(done, total);
      }
    } catch (const std::exception& e) {
      throw go::errorf("blob %s: %w", digest, e);
    }
  }
}

}  // namespace vost::usbstick
