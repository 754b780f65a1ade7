// Writing a medium: zeros, the ESP, the release archive, then the GPT.
#include <cstring>
#include <future>
#include <set>

#include "internal/gocompat/format.h"
#include "internal/usbstick/tar.h"
#include "internal/usbstick/usbstick.h"

namespace vost::usbstick {

namespace {

constexpr size_t kChunk = 4 << 20;

// Keeps the running count of bytes done and hands it on.
class Counter {
 public:
  Counter(const Progress& p, int64_t total) : p_(p), total_(total) {}
  void add(int64_t n) {
    done_ += n;
    if (p_) p_(done_, total_);
  }

 private:
  const Progress& p_;
  int64_t total_;
  int64_t done_ = 0;
};

// Writes at a starting offset and advances through a 4 MiB buffer, so the
// medium sees large sequential writes whatever the sizes of the pieces. A full
// buffer is written on a thread of its own while a second one fills: the
// download and its digest check go on while the medium takes the last 4 MiB.
class BufferedAt {
 public:
  BufferedAt(go::WriterAt& w, int64_t off) : w_(w), off_(off) {
    buf_.resize(kChunk);
    spare_.resize(kChunk);
  }

  void write(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
      size_t k = std::min(n, buf_.size() - used_);
      std::memcpy(buf_.data() + used_, b, k);
      used_ += k;
      b += k;
      n -= k;
      if (used_ == buf_.size()) flush();
    }
  }
  // The free room of the buffer, to read into without a copy; commit(n) takes n of it.
  std::span<uint8_t> room() {
    if (used_ == buf_.size()) flush();
    return {buf_.data() + used_, buf_.size() - used_};
  }
  void commit(size_t n) {
    used_ += n;
    if (used_ == buf_.size()) flush();
  }
  // Hands what the buffer holds to the writing thread (once the write before
  // it is done: its error is thrown here).
  void flush() {
    if (used_ == 0) return;
    settle();
    std::swap(buf_, spare_);
    std::span<const uint8_t> data(spare_.data(), used_);
    uint64_t at = static_cast<uint64_t>(off_);
    writing_ = std::async(std::launch::async, [this, data, at] { w_.writeAt(data, at); });
    off_ += static_cast<int64_t>(used_);
    written_ += static_cast<int64_t>(used_);
    used_ = 0;
  }
  // Waits for the write in progress; its error is thrown.
  void settle() {
    if (writing_.valid()) writing_.get();
  }
  // Bytes taken so far, buffered ones included.
  int64_t count() const { return written_ + static_cast<int64_t>(used_); }

 private:
  go::WriterAt& w_;
  int64_t off_;
  std::vector<uint8_t> buf_, spare_;
  size_t used_ = 0;
  int64_t written_ = 0;
  std::future<void> writing_;  // last: its end is waited for before the buffers go
};

void zeroFill(BufferedAt& out, int64_t size) {
  static const char zeros[512] = {};
  if (int64_t pad = (512 - size % 512) % 512) out.write(zeros, static_cast<size_t>(pad));
}

void writeArchive(const httpx::Context& ctx, BufferedAt& out, const Content& c, Counter& count) {
  for (const auto& [name, data] : c.files()) {
    auto h = tarHeader(name, static_cast<int64_t>(data.size()));
    out.write(h.data(), h.size());
    out.write(data.data(), data.size());
    zeroFill(out, static_cast<int64_t>(data.size()));
  }
  std::set<std::string> seen;
  for (const auto& d : c.Blobs) {
    if (!seen.insert(d.Digest).second) continue;
    ctx.check();
    if (!c.Source) throw go::errorf("blob %s: %w", d.Digest, ocistore::ErrNotFound.error());
    ocistore::Opened o;
    try {
      o = ocistore::OpenBlob(*c.Source, d);
    } catch (const std::exception& e) {
      throw go::errorf("blob %s: %w", d.Digest, e);
    }
    if (o.size != d.Size) {
      o.stream->close();
      throw go::errorf("blob %s: %d bytes, the manifest says %d", d.Digest, o.size, d.Size);
    }
    std::string name = "blobs/sha256/" + d.Digest.substr(std::string_view("sha256:").size());
    auto h = tarHeader(name, d.Size);
    try {
      out.write(h.data(), h.size());
    } catch (...) {
      o.stream->close();
      throw;
    }
    try {
      ocistore::verifier v = ocistore::Verify(*o.stream, d.Digest, d.Size);
      for (;;) {
        auto room = out.room();
        size_t n = v.read(reinterpret_cast<char*>(room.data()), room.size());
        if (n == 0) break;
        count.add(static_cast<int64_t>(n));
        out.commit(n);
      }
    } catch (const std::exception& e) {
      o.stream->close();
      throw go::errorf("blob %s: %w", d.Digest, e);
    }
    o.stream->close();
    zeroFill(out, d.Size);
  }
  static const char end[1024] = {};
  out.write(end, sizeof end);
}

// Copies n bytes of r from off to the same offset of w, in 4 MiB chunks.
void copyAt(const httpx::Context& ctx, go::WriterAt& w, go::ReaderAt& r, uint64_t off, uint64_t n, Counter& count) {
  std::vector<uint8_t> buf(kChunk);
  uint64_t end = off + n;
  while (off < end) {
    ctx.check();
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), end - off));
    size_t got = r.readAt({buf.data(), want}, off);
    if (got > 0) {
      w.writeAt({buf.data(), got}, off);
      count.add(static_cast<int64_t>(got));
      off += got;
    }
    // Plan checked the size the image was given with; an image that ends
    // before it would leave the rest of the ESP as the medium held it.
    if (got < want) throw go::Error("the installer image ends inside its EFI system partition");
  }
}

}  // namespace

Layout Write(const httpx::Context& ctx, go::WriterAt& w, int64_t size, const Content& c, const Progress& progress) {
  Layout l = Plan(c);
  constexpr int64_t kMiB = 1 << 20;
  if (size < l.MinSize)
    throw go::errorf("the stick needs %d MiB, the device has %d MiB", l.MinSize / kMiB,
                     std::max<int64_t>(size, 0) / kMiB);

  const uint64_t espBytes = (l.ESP.Last - l.ESP.First + 1) * 512;
  int64_t total = static_cast<int64_t>(espBytes);
  std::set<std::string> seen;
  for (const auto& d : c.Blobs)
    if (seen.insert(d.Digest).second) total += d.Size;
  Counter count(progress, total);

  {
    std::vector<uint8_t> zeros(kMiB);
    w.writeAt(zeros, 0);
    w.writeAt({zeros.data(), 64 << 10}, static_cast<uint64_t>(size - (64 << 10)));
  }
  try {
    copyAt(ctx, w, *c.Installer, l.ESP.First * 512, espBytes, count);
  } catch (const std::exception& e) {
    throw go::errorf("writing the ESP: %w", e);
  }

  BufferedAt out(w, l.ReleaseStart);
  try {
    writeArchive(ctx, out, c, count);
    out.settle();  // the writes of full buffers are the archive's
  } catch (const std::exception& e) {
    throw go::errorf("writing the release: %w", e);
  }
  out.flush();
  out.settle();
  if (out.count() != l.ArchiveSize)
    throw go::errorf("the release archive is %d bytes, expected %d", out.count(), l.ArchiveSize);

  gpt::Table t;
  t.DiskGUID = newGUID(c.Seed, "disk");
  gpt::Entry esp = l.ESP;
  esp.Index = 0;
  esp.Type = gpt::ParseGUID(kBasicDataType);
  gpt::Entry rel;
  rel.Index = 1;
  rel.Type = gpt::ParseGUID(kReleaseType);
  rel.GUID = newGUID(c.Seed, "release");
  rel.First = static_cast<uint64_t>(l.ReleaseStart / 512);
  rel.Last = static_cast<uint64_t>((l.ReleaseStart + l.ReleaseSize) / 512 - 1);
  rel.Name = gpt::MakeName(kReleasePartitionName);
  t.Entries = {esp, rel};
  gpt::Encoded enc = gpt::Encode(t, 512, static_cast<uint64_t>(size) / 512);
  w.writeAt(enc.tail, enc.tailOffset);
  w.writeAt(enc.head, 0);
  return l;
}

}  // namespace vost::usbstick
