// Manifests, walks and verified streams over sources held in memory.
#include "internal/ocistore/ocistore.h"

#include <gtest/gtest.h>

#include "testing/errors.h"

namespace vost::ocistore {
namespace {

using testing::errorOf;

// What a source saw: opens, bytes handed out, closes.
struct Counts {
  // Keyed by digest and counted before the lookup, so a request for absent content shows too.
  // Keeping the two maps apart lets a test tell which of the two routes the code took.
  std::map<std::string, int> opens, manifestOpens;
  int64_t bytesRead = 0;
  int closes = 0;
};

// Writes its counts into the source's own Counts through a reference, so the source must outlive
// the streams it hands out.
class CountingStream : public ReadCloser {
 public:
  CountingStream(std::string bytes, Counts& c) : bytes_(std::move(bytes)), c_(c) {}
  // Dropping the stream closes it, as ReadCloser asks; this is what counts the close when an error
  // leaves before an explicit close().
  ~CountingStream() override { close(); }
  size_t read(char* buf, size_t n) override {
    // At the end of the bytes this becomes 0, which a reader's caller takes as the end of the
    // stream.
    n = std::min(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    c_.bytesRead += static_cast<int64_t>(n);
    return n;
  }
  void close() override {
    // An explicit close followed by the destructor counts once, so a test can expect exactly 1.
    if (!closed_) c_.closes++;
    closed_ = true;
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  Counts& c_;
  bool closed_ = false;
};

// Content by digest, in memory; `reported` overrides the size Open reports.
template <class Base>
class Memory : public Base {
 public:
  // add() keeps key and bytes in agreement; a test that needs content under a foreign digest
  // writes to the map directly.
  std::map<std::string, std::string> content;
  std::map<std::string, int64_t> reported;
  Counts seen;

  // Stores bytes under their digest; gives the digest.
  std::string add(const std::string& bytes) {
    std::string d = sum(bytes);
    content[d] = bytes;
    return d;
  }
  Opened Open(const std::string& digest) override {
    seen.opens[digest]++;
    auto it = content.find(digest);
    if (it == content.end()) throw ErrNotFound.error();
    int64_t size = reported.contains(digest) ? reported[digest] : static_cast<int64_t>(it->second.size());
    return {std::make_unique<CountingStream>(it->second, seen), size};
  }
};

using Plain = Memory<Source>;

// Has ManifestSource as a base, so the dynamic_cast in ReadManifest and OpenBlob finds it, whereas
// Plain takes the Open route. Both routes serve the same content map and differ only in what they
// count.
class WithManifests : public Memory<ManifestSource> {
 public:
  std::string OpenManifest(const std::string& digest) override {
    seen.manifestOpens[digest]++;
    auto it = content.find(digest);
    if (it == content.end()) throw ErrNotFound.error();
    return it->second;
  }
};

// kLayer isn't a manifest type, so Walk lists such a descriptor without reading its content.
const std::string kManifest(kOCIManifest), kIndex(kOCIIndex), kLayer = "application/vnd.oci.image.layer.v1.tar";

std::string json(const Descriptor& d) {
  return rec::encodeCompact(d);
}

// A small graph builder: blobs and manifests stored in a source.
template <class S>
struct Graph {
  S& src;
  // The descriptor's type is whatever the caller says and isn't derived from the bytes; this is
  // how a test can label "not json" a manifest.
  Descriptor blob(const std::string& bytes, const std::string& type = kLayer) {
    return {type, src.add(bytes), static_cast<int64_t>(bytes.size()), "", std::nullopt, {}};
  }
  // Embeds the children's descriptors, digests included, so a graph has to be built from the
  // bottom up: a changed child gives its parent another digest.
  Descriptor manifest(const Descriptor& config, const std::vector<Descriptor>& layers) {
    std::string m =
        R"({"schemaVersion":2,"mediaType":")" + kManifest + R"(","config":)" + json(config) + R"(,"layers":[)";
    for (size_t i = 0; i < layers.size(); i++) m += (i ? "," : "") + json(layers[i]);
    return blob(m + "]}", kManifest);
  }
  Descriptor index(const std::vector<Descriptor>& manifests, const std::string& extra = "") {
    std::string m = R"({"schemaVersion":2,"mediaType":")" + kIndex + "\"" + extra + R"(,"manifests":[)";
    for (size_t i = 0; i < manifests.size(); i++) m += (i ? "," : "") + json(manifests[i]);
    return blob(m + "]}", kIndex);
  }
};

// Works on a copy and leaves the digest alone: the platform belongs to the parent's entry, not to
// the content it names.
Descriptor onPlatform(Descriptor d, const std::string& arch) {
  d.Platform = Platform{arch, "linux", ""};
  return d;
}

std::vector<std::string> digests(const std::vector<Descriptor>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.Digest);
  return out;
}

TEST(Walk, PreOrderEachDigestOnceEachManifestReadOnce) {
  WithManifests src;
  Graph<WithManifests> g{src};
  auto config = g.blob("{}", "application/vnd.oci.image.config.v1+json");
  auto shared = g.blob("shared layer");
  auto amd = g.manifest(config, {shared, g.blob("amd64 only")});
  auto arm = g.manifest(config, {g.blob("arm64 only"), shared});
  // An index that also carries a config and a layer: whichever lists are present count.
  auto extra = g.blob("index's own layer");
  auto inner = g.index({onPlatform(arm, "arm64")});
  // Written by hand to put config, layers and manifests into one document, with amd named twice.
  // It has no mediaType of its own; Walk goes by the type in the root's descriptor.
  std::string rootBytes = R"({"schemaVersion":2,"config":)" + json(config) + R"(,"layers":[)" + json(extra) +
                          R"(],"manifests":[)" + json(onPlatform(amd, "amd64")) + "," + json(inner) + "," +
                          json(onPlatform(amd, "amd64")) + "]}";
  auto root = g.blob(rootBytes, kIndex);

  auto all = Walk(src, root);
  // config and shared come up again below arm, and amd a second time below root, but each digest
  // stays at its first place: nine entries. Below amd, config is already listed, so shared follows
  // it directly.
  EXPECT_EQ(digests(all), (std::vector<std::string>{root.Digest, config.Digest, extra.Digest, amd.Digest, shared.Digest,
                                                    sum("amd64 only"), inner.Digest, arm.Digest, sum("arm64 only")}));
  EXPECT_TRUE(all[3].Platform);  // the descriptor as its parent wrote it
  for (const auto& d : {root, amd, arm, inner}) EXPECT_EQ(src.seen.manifestOpens[d.Digest], 1) << d.Digest;
  EXPECT_TRUE(src.seen.opens.empty());  // manifests through OpenManifest, blobs never opened

  // Keep is asked with the parent; what only a refused manifest names is left out.
  std::vector<std::pair<std::string, std::string>> asked;
  // Refusing amd also moves shared: it is now first met below arm, after "arm64 only", and so ends
  // the list.
  auto kept = Walk(src, root, [&](const Descriptor& parent, const Descriptor& child) {
    asked.emplace_back(parent.Digest, child.Digest);
    return !(child.Platform && child.Platform->Architecture == "amd64");
  });
  EXPECT_EQ(digests(kept), (std::vector<std::string>{root.Digest, config.Digest, extra.Digest, inner.Digest, arm.Digest,
                                                     sum("arm64 only"), shared.Digest}));
  EXPECT_EQ(asked.front(), std::pair(root.Digest, config.Digest));
  EXPECT_EQ(asked.back(), std::pair(root.Digest, amd.Digest));  // the second naming, asked again
  // Keep is asked before the check for digests already seen. Four questions are for root's config,
  // extra, amd and inner, one for arm below inner, three for arm's config and layers, and one for
  // the second amd. The root has no parent and isn't offered.
  EXPECT_EQ(asked.size(), 9u);
}

TEST(Walk, Failures) {
  Plain src;
  Graph<Plain> g{src};
  auto layer = g.blob("layer");
  auto good = g.manifest(g.blob("{}", "application/vnd.oci.image.config.v1+json"), {layer});
  auto notJSON = g.blob("not json", kManifest);
  // A well-formed digest that was not stored, so the failure comes from the source and not from
  // the digest check.
  Descriptor missing{kManifest, sum("missing"), 7, "", std::nullopt, {}};
  Descriptor upper = layer;
  // Only the case of the hex digits is wrong. The descriptor keeps its layer type, which shows
  // that a digest is checked even where the content would not be opened.
  upper.Digest = "sha256:" + std::string(64, 'A');
  Descriptor sha512 = layer;
  sha512.Digest = "sha512:" + std::string(128, 'a');
  // The order matters: good is walked without trouble, upper throws, and missing is still waiting
  // at that moment.
  auto badChild = g.index({good, upper, missing});

  // The wanted texts are compared whole. For "not json" the decoder sees the "n" of null and then
  // finds "o" where "u" belongs; Walk puts the manifest's digest in front. The source's own error
  // comes through without such a prefix.
  struct Case {
    std::string name;
    Descriptor root;
    std::string want;
    bool notFound = false;
  } cases[] = {
      {"upper-case root", upper, "digest \"sha256:" + std::string(64, 'A') + "\": only sha256 digests"},
      {"another algorithm", sha512, "digest \"sha512:" + std::string(128, 'a') + "\": only sha256 digests"},
      {"empty digest", Descriptor{kManifest, "", 0, "", std::nullopt, {}}, "digest \"\": only sha256 digests"},
      {"a bad child ends the walk", badChild, "digest \"sha256:" + std::string(64, 'A') + "\": only sha256 digests"},
      {"not JSON", notJSON, "manifest " + notJSON.Digest + ": invalid character 'o' in literal null (expecting 'u')"},
      {"missing manifest", missing, "blob not found", true},
  };
  for (const auto& c : cases) {
    src.seen = {};
    try {
      Walk(src, c.root);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.want) << c.name;
      // Compared in both directions: the other failures must not pass for missing content.
      EXPECT_EQ(go::is(e, ErrNotFound), c.notFound) << c.name;
    }
  }
  // The walk stopped at the bad child: the missing manifest after it was never asked for.
  src.seen = {};
  EXPECT_THROW(Walk(src, badChild), go::Error);
  EXPECT_EQ(src.seen.opens.count(missing.Digest), 0u);
}

TEST(Walk, ADeepChainOfIndexesDoesNotExhaustTheStack) {
  Plain src;
  Graph<Plain> g{src};
  Descriptor d = g.blob("bottom");
  // Deep enough that a walk by recursion would need megabytes of stack.
  for (int i = 0; i < 50000; i++) d = g.index({d});
  // 50000 indexes and the blob at the bottom.
  EXPECT_EQ(Walk(src, d).size(), 50001u);
}

TEST(ManifestMediaType, Rows) {
  // The document's own mediaType wins even beside a manifests array. Without one, an array, empty
  // or not, means an index, while null counts as absent and gives the manifest type. Text that
  // isn't JSON, an array at the top, a number for layers and trailing text all give "".
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {R"({"mediaType":"application/vnd.docker.distribution.manifest.v2+json","manifests":[]})",
       "application/vnd.docker.distribution.manifest.v2+json"},
      {R"({"schemaVersion":2,"manifests":[]})", kIndex},
      {R"({"manifests":[{"mediaType":"a","digest":"b","size":1}]})", kIndex},
      {R"({"schemaVersion":2,"manifests":null})", kManifest},
      {R"({"schemaVersion":2,"config":{"mediaType":"a","digest":"b","size":1},"layers":[]})", kManifest},
      {"{}", kManifest},
      {"not json", ""},
      {"[1,2]", ""},
      {R"({"layers":5})", ""},
      {R"({"mediaType":"x"} trailing)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ManifestMediaType(c.bytes), c.want) << c.bytes;
}

TEST(ReadManifest, PlainSourcesAreBoundedAndEverySourceChecked) {
  Plain plain;
  // Exactly the bound, 4194304 bytes, which is still accepted: the size check refuses only what is
  // greater. Blanks will do, since ReadManifest checks the digest and doesn't parse.
  std::string four(static_cast<size_t>(kMaxManifestBytes), ' ');
  std::string d4 = plain.add(four);
  EXPECT_EQ(ReadManifest(plain, d4).size(), four.size());

  std::string over = plain.add(four + " ");
  plain.seen = {};
  EXPECT_EQ(errorOf([&] { ReadManifest(plain, over); }), "manifest " + over + " is 4194305 bytes");
  EXPECT_EQ(plain.seen.bytesRead, 0);
  // ReadManifest throws before its own close() here, so this one close comes from dropping the
  // stream.
  EXPECT_EQ(plain.seen.closes, 1);

  // A source that says less than it has: at most one byte past the bound is read.
  std::string liar = plain.add(four + four);
  // The 8 MiB get past the size check because the source reports 10 bytes.
  plain.reported[liar] = 10;
  plain.seen = {};
  // Reading stops at 4194305 bytes, all blanks, so the digest in the error is that of four plus
  // one blank and not of the whole content.
  EXPECT_EQ(errorOf([&] { ReadManifest(plain, liar); }),
            "manifest " + liar + ": content has digest " + sum(four + " "));
  EXPECT_EQ(plain.seen.bytesRead, kMaxManifestBytes + 1);
  EXPECT_EQ(plain.seen.closes, 1);

  // Content stored under another digest, from either kind of source.
  WithManifests served;
  std::string wrong = sum("the manifest asked for");
  // Bypasses add() so that the key is a valid digest but not that of the bytes.
  plain.content[wrong] = served.content[wrong] = "another manifest";
  for (Source* src : {static_cast<Source*>(&plain), static_cast<Source*>(&served)})
    EXPECT_EQ(errorOf([&] { ReadManifest(*src, wrong); }),
              "manifest " + wrong + ": content has digest " + sum("another manifest"));
  EXPECT_EQ(served.seen.manifestOpens[wrong], 1);
  // The manifest source was asked through OpenManifest alone, even though its Open would have
  // found the same bytes.
  EXPECT_TRUE(served.seen.opens.empty());
  try {
    ReadManifest(plain, sum("absent"));
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_TRUE(go::is(e, ErrNotFound)) << e.what();
  }
}

TEST(OpenBlob, ManifestsOfAManifestSourceComeFromOpenManifest) {
  WithManifests served;
  Plain plain;
  std::string m = R"({"schemaVersion":2})", b = "blob bytes";
  for (const auto& bytes : {m, b}) {
    served.add(bytes);
    plain.add(bytes);
  }
  // A single read into 64 bytes is enough for both contents, which are 19 and 10 bytes long. The
  // pair holds the bytes and the size that OpenBlob reported.
  auto read = [](Opened o) {
    std::string out(64, '\0');
    out.resize(o.stream->read(out.data(), out.size()));
    return std::pair(out, o.size);
  };
  // The size 999 is wrong on purpose: the sizes expected below come from the source or from the
  // bytes, so a size copied from the descriptor would show.
  Descriptor man{kManifest, sum(m), 999, "", std::nullopt, {}}, blob{kLayer, sum(b), 999, "", std::nullopt, {}};
  EXPECT_EQ(read(OpenBlob(served, man)), std::pair(m, static_cast<int64_t>(m.size())));
  EXPECT_EQ(served.seen.manifestOpens[sum(m)], 1);
  EXPECT_EQ(read(OpenBlob(served, blob)), std::pair(b, static_cast<int64_t>(b.size())));
  EXPECT_EQ(served.seen.opens[sum(b)], 1);
  // The same manifest descriptor on a plain source goes through Open, as there is no OpenManifest
  // to call.
  EXPECT_EQ(read(OpenBlob(plain, man)), std::pair(m, static_cast<int64_t>(m.size())));
  EXPECT_EQ(plain.seen.opens[sum(m)], 1);
}

// Hands out at most `chunk` bytes a read; records whether its end was reached.
class Chunked : public httpx::BodyReader {
 public:
  Chunked(std::string bytes, size_t chunk, bool endless = false)
      : bytes_(std::move(bytes)), chunk_(chunk), endless_(endless) {}
  size_t read(char* buf, size_t n) override {
    n = std::min(n, chunk_);
    // Ignores bytes_ and gives no end, so a caller that waited for one would hang.
    if (endless_) {
      std::memset(buf, 'x', n);
      return n;
    }
    n = std::min(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    // Set only by a read that returns 0; handing out the last byte doesn't count as reaching the
    // end.
    ended = ended || n == 0;
    return n;
  }
  bool ended = false;

 private:
  std::string bytes_;
  size_t pos_ = 0, chunk_;
  bool endless_;
};

// Its error is thrown outside the verifier's try block, so it passes unchanged and isn't turned
// into a mismatch.
class Failing : public httpx::BodyReader {
 public:
  size_t read(char*, size_t) override { throw go::Error("read /stick/blobs: input/output error"); }
};

TEST(Verify, Rows) {
  const std::string content = "0123456789";
  const std::string digest = sum(content);
  struct Case {
    std::string name;
    // Makes a fresh reader for the case; the lambdas refer to content, which lives until the test
    // ends.
    std::function<std::unique_ptr<httpx::BodyReader>()> reader;
    int64_t size;
    std::string want;  // the error, "" when the content passes
    bool mismatch = true;
  } cases[] = {
      {"exact", [&] { return std::make_unique<Chunked>(content, 3); }, 10, ""},
      {"one byte long", [&] { return std::make_unique<Chunked>(content + "!", 4); }, 10,
       "content doesn't match its digest: " + digest + " is longer than its size"},
      {"longer without end", [&] { return std::make_unique<Chunked>("", 4, true); }, 10,
       "content doesn't match its digest: " + digest + " is longer than its size"},
      {"one byte short", [&] { return std::make_unique<Chunked>(content.substr(0, 9), 4); }, 10,
       "content doesn't match its digest: " + digest + " is 1 bytes short"},
      {"another digest", [&] { return std::make_unique<Chunked>("0123456780", 4); }, 10,
       "content doesn't match its digest: " + digest + " has digest " + sum("0123456780")},
      {"a size of -1 on empty content", [&] { return std::make_unique<Chunked>("", 4); }, -1,
       "content doesn't match its digest: " + digest + " is longer than its size"},
      {"the reader's error", [&] { return std::make_unique<Failing>(); }, 10, "read /stick/blobs: input/output error",
       false},
  };
  for (const auto& c : cases) {
    auto r = c.reader();
    // The verifier keeps a pointer to the reader; r is declared first and so is destroyed after v.
    verifier v = Verify(*r, digest, c.size);
    std::string got, err;
    char buf[64];
    try {
      while (size_t n = v.read(buf, sizeof buf)) got.append(buf, n);
    } catch (const std::exception& e) {
      // For a mismatch the second read throws the stored error without touching the reader;
      // Failing simply throws its own again.
      err = e.what();
      EXPECT_EQ(go::is(e, ErrDigestMismatch), c.mismatch) << c.name;
      // Read again, it fails again.
      EXPECT_EQ(errorOf([&] { v.read(buf, sizeof buf); }), err) << c.name;
    }
    EXPECT_EQ(err, c.want) << c.name;
    // Bytes are compared only for content that passes, because a failing stream may already have
    // handed some out.
    if (c.want.empty()) {
      EXPECT_EQ(got, content);
    }
    // The eleven bytes arrive as 4, 4 and 3, taking what is left from 10 to 6, 2 and -1. The third
    // read throws at once, so the reader is not asked for its end.
    if (auto* ch = dynamic_cast<Chunked*>(r.get()); ch && c.name == "one byte long") {
      EXPECT_FALSE(ch->ended) << "an over-long stream is read to its end";
    }
  }
}

}  // namespace
}  // namespace vost::ocistore
