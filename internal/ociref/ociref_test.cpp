/*
 * Checks the reading of references from three sides: a table of accepted texts with every field
 * they yield, a list of texts that must throw go::Error, and random damage to good references. The
 * tables pin the defaults and the split between host, path, tag and digest. The damage loop looks
 * for broken round trips and for error texts of more than one line.
 */
#include "internal/ociref/ociref.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/gocompat/errors.h"
#include "testing/mutate.h"

namespace vost::ociref {
namespace {

TEST(ParseReference, CanonicalForms) {
  struct Case {
    std::string in, want, registry, path, tag, digest;
  };
  const std::string d = "sha256:" + std::string(64, 'a');
  // The rows cover each default: "nginx" gets registry, "library/" and tag, while
  // "registry.example.com/a" stays a one-part path because its registry isn't the default one. A
  // digest alone leaves the tag empty; a tag beside a digest is kept. In "[fd00::1]:5000/a" the
  // last colon stands before the slash, so it is a port and the tag is "latest".
  const Case cases[] = {
      {"nginx", "index.docker.io/library/nginx:latest", "index.docker.io", "library/nginx", "latest", ""},
      {"docker.io/team/app:1.2", "index.docker.io/team/app:1.2", "index.docker.io", "team/app", "1.2", ""},
      {"team/app", "index.docker.io/team/app:latest", "index.docker.io", "team/app", "latest", ""},
      {"localhost:5000/a/b:v1", "localhost:5000/a/b:v1", "localhost:5000", "a/b", "v1", ""},
      {"registry.example.com/a@" + d, "registry.example.com/a@" + d, "registry.example.com", "a", "", d},
      {"r.example.com/a:t@" + d, "r.example.com/a:t@" + d, "r.example.com", "a", "t", d},
      {"[fd00::1]:5000/a", "[fd00::1]:5000/a:latest", "[fd00::1]:5000", "a", "latest", ""},
  };
  for (const auto& c : cases) {
    Reference r = parseReference(c.in);
    EXPECT_EQ(r.String(), c.want);
    EXPECT_EQ(r.repository.registry, c.registry);
    EXPECT_EQ(r.repository.path, c.path);
    EXPECT_EQ(r.tag, c.tag);
    EXPECT_EQ(r.digest, c.digest);
  }
}

TEST(ParseReference, Refusals) {
  // Each text fails at a different point. "a:" has an empty tag, "a:b/c:d" loses the tag "d" and
  // then has "a:b" as a host with no numeric port, and "re g/x" fails as a path part since nothing
  // marks "re g" as a host. The port of "host:99999999/a" has more than five digits, and 300
  // letters pass the 255 limit.
  const std::string bad[] = {"",
                             "Nginx",
                             "a//b",
                             "a:",
                             "a@sha256:12",
                             "a:b/c:d",
                             "-x",
                             "re g/x",
                             "a/b@sha256:" + std::string(64, 'A'),
                             "host:99999999/a",
                             std::string(300, 'a')};
  for (const auto& b : bad) EXPECT_THROW(parseReference(b), go::Error) << b;
}

TEST(ParseRepository, Forms) {
  EXPECT_EQ(parseRepository("registry.example.com/team").String(), "registry.example.com/team");
  EXPECT_EQ(parseRepository("localhost:5000/x").String(), "localhost:5000/x");
  // The colon is in the last part, so it is taken as a tag and not as a port.
  EXPECT_THROW(parseRepository("registry.example.com/team:1"), go::Error);
  EXPECT_THROW(parseRepository("registry.example.com/team@sha256:" + std::string(64, 'a')), go::Error);
}

// Damaged references are refused with one error; accepted ones print a
// canonical form that reads back to itself.
TEST(Fuzz, DamagedReferences) {
  // The fixed seed repeats the same number sequence in every run.
  std::mt19937 rng(13);
  const std::string pieces[] = {"/",
                                ":",
                                "@",
                                ".",
                                "-",
                                "_",
                                "__",
                                "sha256:",
                                "[",
                                "]",
                                "::1",
                                "localhost",
                                "0123456789abcdef",
                                "A",
                                " ",
                                "\n",
                                "\xc3\xa9",
                                "%",
                                "docker.io/",
                                "library/"};
  const std::string seeds[] = {"registry.example.com:5000/team/app:1.0",
                               "app@sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                               "[::1]:5000/a/b", "localhost/x:y", "nginx"};
  for (int n = 0; n < 5000; n++) {
    std::string s = testing::mutate(rng, seeds[rng() % std::size(seeds)], pieces);
    try {
      Reference r = parseReference(s);
      // Printing fills in the defaults, so the comparison is between two canonical forms and not
      // with s.
      ASSERT_EQ(parseReference(r.String()).String(), r.String()) << s;
    } catch (const go::Error& e) {
      ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << s;
    }
    try {
      parseRepository(s);
    } catch (const go::Error& e) {
      ASSERT_EQ(std::string(e.what()).find('\n'), std::string::npos) << s;
    }
  }
}

}  // namespace
}  // namespace vost::ociref
