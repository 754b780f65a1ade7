#include "internal/ociref/ociref.h"

#include <gtest/gtest.h>

#include "internal/gocompat/errors.h"

namespace vost::ociref {
namespace {

TEST(ParseReference, CanonicalForms) {
  struct Case {
    std::string in, want, registry, path, tag, digest;
  };
  const std::string d = "sha256:" + std::string(64, 'a');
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
  EXPECT_THROW(parseRepository("registry.example.com/team:1"), go::Error);
  EXPECT_THROW(parseRepository("registry.example.com/team@sha256:" + std::string(64, 'a')), go::Error);
}

}  // namespace
}  // namespace vost::ociref
