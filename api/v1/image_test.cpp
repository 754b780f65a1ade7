/*
 * Pins down the image reference syntax, the Image spec rules and the location's image settings by
 * comparing complete error texts. The table tests pair an input with the message it must give, and
 * an empty message stands for accepted input. Small helpers turn a thrown exception into a string,
 * so passing and failing inputs go through the same comparison. Several rows break two rules at
 * once and thereby also fix the order of the checks.
 */
#include "api/v1/image.h"

#include <gtest/gtest.h>

#include <limits>

#include "api/v1/testspec.h"

namespace vost::api {
namespace {

// Turns the throw into a value: the message when the reference is rejected, "" when
// ValidateImageRef returns normally.
std::string refError(std::string_view ref) {
  try {
    ValidateImageRef(ref);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

using testspec::errorOf;

TEST(ValidateImageRef, Table) {
  // A digest of the full 64 digits, so the row using it passes while "app@sha256:abc" fails on
  // length alone.
  const std::string d = "sha256:" + std::string(64, 'a');
  // Wraps a reason in the text that quotes the reference. The empty reference is the one rejected
  // row that does without it, as there is nothing to quote.
  auto no = [](std::string_view ref, const std::string& reason) {
    return "image \"" + std::string(ref) + "\" is not an image reference: " + reason;
  };
  struct Case {
    std::string ref, want;
  };
  // 246 + 4 bytes. With "/abcd" the name is 250 + 5 = 255 bytes and passes, with "/abcde" it is
  // 256 and fails, so host, slash and path count together towards the limit.
  const std::string host250 = std::string(246, 'h') + ".com";  // 250 bytes
  // The 513-byte row is over the 255 limit for names as well, yet must report the 512 limit, so
  // the whole length is checked first. In "app:v1/x" the colon stands before the slash, which
  // makes "app:v1" a host and not a name with a tag.
  const Case cases[] = {
      {"nginx", ""},
      {"nginx:1.25", ""},
      {"localhost:5000/team/app:v2", ""},
      {"registry.example.com/app@" + d, ""},
      {"", "image is required"},
      {std::string(513, 'a'), no(std::string(513, 'a'), "longer than 512 characters")},
      {"-x", no("-x", "it starts with \"-\"")},
      {"https://registry.example.com/app",
       no("https://registry.example.com/app",
          "a registry image is named without a scheme (registry.example.com/acme/tools/app:1.4)")},
      {"docker-archive:/tmp/x.tar", no("docker-archive:/tmp/x.tar", "only registry images can be deployed")},
      {"app@sha256:abc", no("app@sha256:abc", "the digest is not sha256:<64 hex digits>")},
      {"Nginx",
       no("Nginx", "\"Nginx\" is not a path component (lowercase letters and digits, separated by '.', '_' or '-')")},
      {"nginx:", no("nginx:", "\"\" is not a tag")},
      {"app:v1/x", no("app:v1/x", "\"app:v1\" is not a registry host")},
      {"a//b", no("a//b", "\"\" is not a path component (lowercase letters and digits, separated by '.', '_' or '-')")},
      {host250 + "/abcde", no(host250 + "/abcde", "its name is longer than 255 characters")},
      {host250 + "/abcd", ""},
      {std::string(255, 'a'), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(refError(c.ref), c.want) << c.ref;
}

TEST(ImageSpec, Validate) {
  auto check = [](const std::string& spec) { return testspec::decodeError("Image", spec); };
  const std::string sha(64, 'a');
  struct Case {
    std::string spec, want;
  };
  // The "iso" row has no source either, so the format is reported before the source. The row with
  // both sources has an empty sha256, yet "not both" wins. 2199023255552 is kMaxImageBytes (2 <<
  // 40) and still passes; one more byte fails.
  const Case cases[] = {
      {R"({"format":"raw","source":{"upload":{"sizeBytes":10,"sha256":")" + sha + R"("}}})", ""},
      {R"({"format":"iso","source":{}})", "Image spec: format: \"iso\" is not one of qcow2, raw, vhdx, vmdk, vpc"},
      {R"({"format":"raw","source":{"registry":{"ref":"a","sizeBytes":1}}})",
       "Image spec: format: a disk artifact's disk is qcow2"},
      {R"({"format":"qcow2","source":{"registry":{"ref":"a","sizeBytes":1},"upload":{"sizeBytes":1,"sha256":""}}})",
       "Image spec: source: upload or registry, not both"},
      {R"({"format":"qcow2","source":{"registry":{"ref":"A","sizeBytes":1}}})",
       "Image spec: source.registry.ref: image \"A\" is not an image reference: \"A\" is not a path component "
       "(lowercase letters and digits, separated by '.', '_' or '-')"},
      {R"({"format":"qcow2","source":{"registry":{"ref":"a","sizeBytes":2199023255552}}})", ""},
      {R"({"format":"qcow2","source":{"registry":{"ref":"a","sizeBytes":2199023255553}}})",
       "Image spec: source.registry.sizeBytes: must be between 1 and 2199023255552 (vost image create --registry "
       "reads it from the artifact)"},
      {R"({"format":"qcow2","source":{}})", "Image spec: source: upload or registry is required"},
      {R"({"format":"raw","source":{"upload":{"sizeBytes":0,"sha256":")" + sha + R"("}}})",
       "Image spec: source.upload.sizeBytes: must be between 1 and 2199023255552"},
      {R"({"format":"raw","source":{"upload":{"sizeBytes":1,"sha256":")" + std::string(64, 'A') + R"("}}})",
       "Image spec: source.upload.sha256: must be 64 lowercase hex digits"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.spec), c.want) << c.spec;
  ImageSpec s;
  EXPECT_EQ(s.SourceBytes(), 0);
  // Only the registry source is set here, because an upload's size would take precedence over it.
  s.source.registry = ImageRegistry{"a", 7};
  EXPECT_EQ(s.SourceBytes(), 7);
}

TEST(ImageSettings, ValidateAndCredentials) {
  auto v = [](ImageSettings s) { return errorOf([&] { s.Validate(); }); };
  // 2048 GiB equals the 2 TiB of kMaxImageBytes, so the setting can lower the limit but not raise
  // it.
  EXPECT_EQ(v({{}, 2048}), "");
  EXPECT_EQ(v({{}, 2049}), "maxImageVirtualGiB: must be between 1 and 2048");
  EXPECT_EQ(v({{}, -1}), "maxImageVirtualGiB: must be between 1 and 2048");
  EXPECT_EQ(ImageSettings{}.MaxImageVirtualBytes(), int64_t{2} << 40);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((ImageSettings{{}, 3}.MaxImageVirtualBytes()), int64_t{3} << 30);
  // 2^40 GiB would be 2^70 bytes, which int64_t can't hold. The result must stop at the maximum
  // instead of wrapping, even for settings that Validate would reject.
  EXPECT_EQ((ImageSettings{{}, int64_t{1} << 40}.MaxImageVirtualBytes()), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(v({{"team/app"}, 0}),
            "locationCredentialRepositories: \"team/app\": name the registry too (registry.example.com/acme/images)");
  EXPECT_EQ(v({{"registry.example.com/app:1"}, 0}),
            "locationCredentialRepositories: \"registry.example.com/app:1\" is not a repository (host/path, without "
            "a tag or digest)");
  // Both spellings name the same repository, so duplicates are found on the canonical form, while
  // the message quotes the entry as it was written.
  EXPECT_EQ(v({{"docker.io/team", "index.docker.io/team"}, 0}),
            "locationCredentialRepositories: \"index.docker.io/team\" is listed twice");

  ImageSettings s{{"registry.example.com/team"}, 0};
  EXPECT_TRUE(s.AllowsLocationCredentials("registry.example.com/team:1"));
  EXPECT_TRUE(s.AllowsLocationCredentials("registry.example.com/team/app@sha256:" + std::string(64, 'b')));
  // "teamx" begins with the listed text but is a sibling of "team", not below it: a match has to
  // end at a path boundary.
  EXPECT_FALSE(s.AllowsLocationCredentials("registry.example.com/teamx/app"));
  EXPECT_FALSE(s.AllowsLocationCredentials("other.example.com/team/app"));
  // A malformed reference gives false here and doesn't throw.
  EXPECT_FALSE(s.AllowsLocationCredentials("not a ref"));
  EXPECT_FALSE(ImageSettings{}.AllowsLocationCredentials("registry.example.com/team"));
}

}  // namespace
}  // namespace vost::api
