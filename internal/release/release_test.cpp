// The release manifest's checks, references and JSON form.
#include "internal/release/release.h"

#include <gtest/gtest.h>

#include <functional>

namespace vost::release {
namespace {

// Repeats one character 64 times after the prefix, so a lower-case hex digit gives a well-formed
// digest, and different digits let a test tell which component a reference came from.
std::string digestOf(char c) {
  return "sha256:" + std::string(64, c);
}

// A valid manifest: every required component, with the type the table wants.
Manifest valid() {
  Manifest m;
  m.SchemaVersion = 1;
  m.Version = "1.4.0";
  // Only the first pair spells out its type; the braced ones after it take theirs from it. All
  // five share one digest and one registry prefix, on which the expected references further down
  // rely.
  for (const auto& [name, type] : {std::pair{"locald", "image"},
                                   {"etcd", "image"},
                                   {"patroni", "image"},
                                   {"node", "image"},
                                   {"deploy-ramdisk", "netboot"}})
    m.Components[name] = {"registry.example/vostrel/" + std::string(name), digestOf('a'), type};
  return m;
}

// Turns both outcomes into one string, so that a table can hold either: the message of the
// exception Validate throws, or "" when it returns normally.
std::string validateError(const Manifest& m) {
  try {
    m.Validate();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Each case damages a valid manifest and compares the whole message. The cases that break several
// rules at once fix the order of the checks, because only the first problem is reported.
TEST(Validate, RefusesTheFirstProblemInOrder) {
  struct Case {
    std::string name;
    std::function<void(Manifest&)> change;
    std::string want;  // "" for a valid manifest
  } cases[] = {
      {"valid", [](Manifest&) {}, ""},
      {"schema version before anything else",
       [](Manifest& m) {
         // Three faults together: the schema version, a version with a leading dash, and no
         // components at all. Only the schema version may be reported, so it has to be checked
         // before the other two.
         m.SchemaVersion = 2;
         m.Version = "-bad";
         m.Components.clear();
       },
       "release manifest schema version 2 is not supported (want 1)"},
      {"no schema version", [](Manifest& m) { m.SchemaVersion = 0; },
       "release manifest schema version 0 is not supported (want 1)"},
      {"version of 128 characters", [](Manifest& m) { m.Version = "1" + std::string(127, 'x'); }, ""},
      {"version of 129 characters", [](Manifest& m) { m.Version = "1" + std::string(128, 'x'); },
       "release version \"1" + std::string(128, 'x') + "\" is not valid"},
      {"every allowed character", [](Manifest& m) { m.Version = "9a.Z_b+c-d"; }, ""},
      {"leading dot", [](Manifest& m) { m.Version = ".1"; }, "release version \".1\" is not valid"},
      {"leading dash", [](Manifest& m) { m.Version = "-1"; }, "release version \"-1\" is not valid"},
      {"empty version", [](Manifest& m) { m.Version = ""; }, "release version \"\" is not valid"},
      {"a slash", [](Manifest& m) { m.Version = "1/2"; }, "release version \"1/2\" is not valid"},
      {"first missing in the required order",
       [](Manifest& m) {
         // Both are required. By byte order deploy-ramdisk would be reported first; locald is
         // expected because missing components are looked for in the required order, not in the
         // map's.
         m.Components.erase("deploy-ramdisk");
         m.Components.erase("locald");
       },
       "release 1.4.0 has no locald"},
      {"deploy-ramdisk missing", [](Manifest& m) { m.Components.erase("deploy-ramdisk"); },
       "release 1.4.0 has no deploy-ramdisk"},
      {"of two bad components the first by name",
       [](Manifest& m) {
         // patroni is damaged first, yet etcd is expected, since components are checked by name.
         // The faults differ in kind as well: each component is checked completely before the
         // next, otherwise the result could depend on which kind of check runs first.
         m.Components["patroni"].Type = "disk";
         m.Components["etcd"].Digest = "sha256:abc";
       },
       "release 1.4.0, etcd: \"sha256:abc\" is not a sha256 digest"},
      {"upper-case digest", [](Manifest& m) { m.Components["node"].Digest = "sha256:" + std::string(64, 'A'); },
       "release 1.4.0, node: \"sha256:" + std::string(64, 'A') + "\" is not a sha256 digest"},
      {"another algorithm", [](Manifest& m) { m.Components["node"].Digest = "sha512:" + std::string(128, 'a'); },
       "release 1.4.0, node: \"sha512:" + std::string(128, 'a') + "\" is not a sha256 digest"},
      {"repository with a tag", [](Manifest& m) { m.Components["etcd"].Repository = "registry.example/etcd:3"; },
       "release 1.4.0, etcd: repository \"registry.example/etcd:3\": a repository has no tag"},
      {"repository with a digest",
       [](Manifest& m) { m.Components["etcd"].Repository = "registry.example/etcd@" + digestOf('b'); },
       "release 1.4.0, etcd: repository \"registry.example/etcd@" + digestOf('b') + "\": a repository has no digest"},
      {"empty repository", [](Manifest& m) { m.Components["etcd"].Repository = ""; },
       "release 1.4.0, etcd: repository \"\": a repository name is required"},
      {"repository without a host", [](Manifest& m) { m.Components["etcd"].Repository = "vostrel/etcd"; }, ""},
      {"repository checked before digest and type",
       [](Manifest& m) {
         // Repository, digest and type are all wrong here, and only the repository may be named.
         m.Components["etcd"] = {"Upper/Case", "bad", "Bad"};
       },
       "release 1.4.0, etcd: repository \"Upper/Case\": repository path component \"Upper\" is not lowercase "
       "letters and digits"},
      {"digest checked before type",
       [](Manifest& m) {
         // The repository stays valid, so the empty digest is the first fault met and hides the
         // empty type.
         m.Components["etcd"].Digest = "";
         m.Components["etcd"].Type = "";
       },
       "release 1.4.0, etcd: \"\" is not a sha256 digest"},
      {"type of upper case",
       [](Manifest& m) {
         // The name is not a known one, which frees it from the table's type but not from the rule
         // on how a type is written.
         m.Components["extra"] = {"r.example/x", digestOf('c'), "Image"};
       },
       "release 1.4.0, extra: type \"Image\" is not valid"},
      {"type of 33 characters",
       [](Manifest& m) {
         // One letter and 32 more make 33 characters, one past the longest accepted type; the last
         // case of the table passes with exactly 32.
         m.Components["extra"] = {"r.example/x", digestOf('c'), "a" + std::string(32, 'b')};
       },
       "release 1.4.0, extra: type \"a" + std::string(32, 'b') + "\" is not valid"},
      {"known component of the wrong type",
       [](Manifest& m) {
         // node-disk is optional, so valid() lacks it. Once present it must have the table's type,
         // and "image" is refused although it is well formed.
         m.Components["node-disk"] = {"r.example/node-disk", digestOf('c'), "image"};
       },
       "release 1.4.0, node-disk: type \"image\", want \"disk\""},
      {"required component of the wrong type", [](Manifest& m) { m.Components["deploy-ramdisk"].Type = "image"; },
       "release 1.4.0, deploy-ramdisk: type \"image\", want \"netboot\""},
      {"unknown component of any valid type",
       [](Manifest& m) {
         m.Components["widget"] = {"r.example/w", digestOf('c'), "a-32-character-type-0123456789ab"};
       },
       ""},
  };
  for (const auto& c : cases) {
    // A fresh manifest for each case, so that no damage carries over to the next one.
    Manifest m = valid();
    c.change(m);
    EXPECT_EQ(validateError(m), c.want) << c.name;
  }
}

TEST(Validate, EveryKnownComponentHasItsType) {
  Manifest m = valid();
  // Overwrites the five entries of valid() and adds the rest of the table. That Unknown is empty
  // afterwards also shows that those five names are all in the table.
  for (const auto& [name, type] : knownComponents()) m.Components[name] = {"r.example/" + name, digestOf('d'), type};
  // A fixed count, so that adding or dropping a known component fails here until the number is
  // changed too.
  EXPECT_EQ(knownComponents().size(), 18u);
  EXPECT_EQ(validateError(m), "");
  EXPECT_TRUE(m.Unknown().empty());
}

TEST(Manifest, UnknownRefAndNodeDeployImage) {
  Manifest m = valid();
  // Inserted in an order that is not the expected one. "Beta" comes before "alpha" because
  // upper-case letters have smaller byte values than lower-case ones; a comparison that ignored
  // case would swap them.
  m.Components["zeta"] = {"r.example/z", digestOf('e'), "thing"};
  m.Components["Beta"] = {"r.example/b", digestOf('e'), "thing"};
  m.Components["alpha"] = {"r.example/a", digestOf('e'), "thing"};
  EXPECT_EQ(m.Unknown(), (std::vector<std::string>{"Beta", "alpha", "zeta"}));

  EXPECT_EQ(m.Ref("etcd"), "registry.example/vostrel/etcd@" + digestOf('a'));
  // A name the release lacks gives an empty string rather than an exception, so callers have to
  // check for "".
  EXPECT_EQ(m.Ref("nothing"), "");
  EXPECT_EQ(m.Components["etcd"].Ref(), m.Ref("etcd"));

  // The digests differ from the 'a' digest of valid(), so the result shows which component was
  // chosen.
  Component disk{"r.example/node-disk", digestOf('f'), "disk"};
  Component root{"r.example/node-root", digestOf('9'), "partition"};
  std::string node = "registry.example/vostrel/node@" + digestOf('a');
  struct Case {
    std::string name;
    bool disk, root, node;
    std::string want;
  } cases[] = {
      {"node-disk and node-root", true, true, true, disk.Ref()},
      {"node-disk without node-root", true, false, true, node},
      {"node-root without node-disk", false, true, true, node},
      {"neither", false, false, true, node},
      {"no node either", false, false, false, ""},
  };
  for (const auto& c : cases) {
    Manifest n = valid();
    if (c.disk) n.Components["node-disk"] = disk;
    if (c.root) n.Components["node-root"] = root;
    // Without node the manifest would no longer pass Validate; NodeDeployImage still answers, with
    // "", and so doesn't depend on an earlier validation.
    if (!c.node) n.Components.erase("node");
    EXPECT_EQ(n.NodeDeployImage(), c.want) << c.name;
  }
}

TEST(Pinned, PinnedRefNamesTheRepositoryByDigest) {
  // Differs from the '1' digest inside some of the references, which shows that PinnedRef puts the
  // Digest field in place of the reference's own digest.
  std::string d = digestOf('7');
  struct Case {
    std::string ref, want;
  } cases[] = {
      {"127.0.0.1:5000/vostrel/release:1.4", "127.0.0.1:5000/vostrel/release@" + d},
      {"127.0.0.1:5000/vostrel/release", "127.0.0.1:5000/vostrel/release@" + d},
      {"registry.example/r@" + digestOf('1'), "registry.example/r@" + d},
      {"registry.example/r:1@" + digestOf('1'), "registry.example/r@" + d},
      {"release:2", "index.docker.io/library/release@" + d},
      {"docker.io/team/release:2", "index.docker.io/team/release@" + d},
      {"Not A Reference", "Not A Reference"},
      {"", ""},
  };
  // The manifest is left empty because the result comes from Ref and Digest alone. The extra
  // parentheses keep the macro from splitting its arguments at the commas inside the braces.
  for (const auto& c : cases) EXPECT_EQ((Pinned{c.ref, d, {}}.PinnedRef()), c.want) << c.ref;
}

TEST(Records, JSONKeysAndLenientDecoding) {
  // The location's replies: unknown keys ignored, a missing created is the zero time.
  std::string reply = R"({"ref":"r.example/rel:1","digest":")" + digestOf('1') +
                      R"(","extra":true,"manifest":{"schemaVersion":1,"version":"1.0","future":[1],)"
                      R"("components":{"etcd":{"repository":"r.example/etcd","digest":")" +
                      digestOf('2') + R"(","type":"image","size":3}}}})";
  // The reply has an unknown key at each level: "extra" in the release, "future" in the manifest
  // and "size" in the component.
  auto p = rec::decodeLenient<Pinned>(reply);
  EXPECT_EQ(p.Ref, "r.example/rel:1");
  EXPECT_TRUE(p.Manifest.Created.IsZero());
  EXPECT_EQ(p.Manifest.Components.at("etcd").Type, "image");
  // Encoding again drops the unknown keys. The empty commit is left out, but the zero created time
  // is written, since only commit is declared with Omit::Empty.
  EXPECT_EQ(rec::encodeCompact(p),
            R"({"ref":"r.example/rel:1","digest":")" + digestOf('1') +
                R"(","manifest":{"schemaVersion":1,"version":"1.0","created":"0001-01-01T00:00:00Z",)"
                R"("components":{"etcd":{"repository":"r.example/etcd","digest":")" +
                digestOf('2') + R"(","type":"image"}}}})");

  // An empty components object decodes without complaint: decoding doesn't apply the rules of
  // Validate.
  auto m = rec::decodeLenient<Manifest>(
      R"({"schemaVersion":1,"version":"2.0","commit":"abc","created":"2026-11-09T02:00:00+01:00","components":{}})");
  // The offset +01:00 survives decoding and encoding; the time is not converted to UTC.
  EXPECT_EQ(m.Created.Format(go::kRFC3339), "2026-11-09T02:00:00+01:00");
  EXPECT_EQ(rec::encodeCompact(m),
            R"({"schemaVersion":1,"version":"2.0","commit":"abc","created":"2026-11-09T02:00:00+01:00",)"
            R"("components":{}})");
  // Lenient decoding forgives unknown keys, not a value that can't be read as a time.
  EXPECT_THROW(rec::decodeLenient<Manifest>(R"({"created":"yesterday"})"), go::Error);

  auto changes = rec::decodeLenient<std::vector<Change>>(
      R"([{"component":"etcd","from":"a@x","to":"b@y"},{"component":"ceph","to":"c@z"},{"component":"old"}])");
  // Fatal on a wrong size, because the next check indexes the vector.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[1].From, "");
  // A missing "from" or "to" became "" and is left out again, so the text comes back as it was,
  // even for the entry with neither.
  EXPECT_EQ(rec::encodeCompact(changes),
            R"([{"component":"etcd","from":"a@x","to":"b@y"},{"component":"ceph","to":"c@z"},{"component":"old"}])");
}

}  // namespace
}  // namespace vost::release
