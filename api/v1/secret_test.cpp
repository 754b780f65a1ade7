/*
 * Checks the error texts that validation gives for secret store specs, for the secrets of a
 * container and for secret file paths. Each check turns a call into a string, the message of the
 * error or an empty string when there is none, and compares it with the text expected. Store specs
 * go in as JSON through testspec::decodeError, so a decoding failure such as an unknown field is
 * covered beside the rule checks. Container secrets and paths go straight to
 * validateContainerSecrets and ValidSecretPath, whose exceptions are caught here.
 */
#include "api/v1/secret.h"

#include <gtest/gtest.h>

#include "api/v1/testspec.h"

namespace vost::api {
namespace {

// The whole message is compared, not a part of it, so rewording an error in the validator means
// changing its row here.
struct Case {
  std::string spec;
  std::string err;  // "" when the spec passes
};

std::string decodeError(std::string_view spec) {
  return testspec::decodeError("SecretStore", spec);
}

// Joins n copies of item with commas and adds no brackets, so the caller writes those: list("a",
// 3) gives a,a,a. With n at 0 the result is empty.
std::string list(const std::string& item, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += (i ? "," : "") + item;
  return out;
}

// Limits are tried one step past their edge: 1025 characters, 21 versions, 65 readers, 65
// revealers. The 65 readers all carry the same identity, yet the count is the error expected, so
// the validator has to count before it looks for duplicates.
TEST(SecretStore, Validate) {
  // Becomes "s0","s1" and so on to "s64", quotes included. The names are valid and distinct, which
  // leaves their number as the one thing to refuse.
  std::string names65;
  for (int i = 0; i < 65; i++) names65 += (i ? ",\"s" : "\"s") + std::to_string(i) + "\"";
  const Case cases[] = {
      {"", ""},
      {R"({"sealing":"location","keepVersions":20,"readers":[{"identity":"web"},{"identity":"db","secrets":["pw"]}],
           "revealers":[{"role":"owner"},{"user":"ana"}],"notifier":{"secrets":["smtp"],"location":true},
           "objectGateway":{"secrets":["k"]},"loadBalancers":{"names":["lb1","lb2"]}})",
       ""},
      {R"({"description":")" + std::string(1025, 'x') + R"("})",
       "SecretStore spec: description is at most 1024 characters"},
      {R"({"sealing":"customer"})",
       "SecretStore spec: sealing: customer: stores sealed with your own keys aren't available yet; use location"},
      {R"({"sealing":"Location"})", "SecretStore spec: sealing must be location"},
      {R"({"protected":true})", "SecretStore spec: protected: protected stores aren't available yet"},
      {R"({"keepVersions":0})", ""},
      {R"({"keepVersions":21})", "SecretStore spec: keepVersions is between 1 and 20 (default 5)"},
      {R"({"keepVersions":-1})", "SecretStore spec: keepVersions is between 1 and 20 (default 5)"},
      {R"({"readers":[)" + list(R"({"identity":"a"})", 65) + "]}", "SecretStore spec: at most 64 readers"},
      {R"({"readers":[{"identity":"Web"}]})", "SecretStore spec: readers[0]: \"Web\" is not a valid identity name"},
      {R"({"readers":[{"identity":"web"},{"identity":"web","secrets":["a"]}]})",
       "SecretStore spec: readers[1]: identity web is listed twice"},
      {R"({"readers":[{"identity":"web","secrets":["ok","Not Ok"]}]})",
       "SecretStore spec: readers[0]: \"Not Ok\" is not a valid secret name"},
      {R"({"notifier":{"secrets":[]}})", "SecretStore spec: notifier.secrets lists 1 to 64 secrets"},
      {R"({"notifier":{"secrets":["A"]}})", "SecretStore spec: notifier.secrets: \"A\" is not a valid secret name"},
      {R"({"objectGateway":{}})", "SecretStore spec: objectGateway.secrets lists 1 to 64 secrets"},
      {R"({"objectGateway":{"secrets":[)" + names65 + "]}}",
       "SecretStore spec: objectGateway.secrets lists 1 to 64 secrets"},
      {R"({"objectGateway":{"secrets":["_"]}})",
       "SecretStore spec: objectGateway.secrets: \"_\" is not a valid secret name"},
      {R"({"loadBalancers":{"names":[]}})", "SecretStore spec: loadBalancers.names lists 1 to 64 load balancers"},
      {R"({"loadBalancers":{"names":["lb","LB"]}})",
       "SecretStore spec: loadBalancers.names: \"LB\" is not a valid load balancer name"},
      {R"({"loadBalancers":{"names":["lb","lb"]}})", "SecretStore spec: loadBalancers.names: lb is listed twice"},
      {R"({"revealers":[)" + list(R"({"role":"admin"})", 65) + "]}", "SecretStore spec: at most 64 revealers"},
      {R"({"revealers":[{"role":"admin","user":"ana"}]})", "SecretStore spec: revealers[0]: give a role or a user"},
      {R"({"revealers":[{"role":"admin"},{}]})", "SecretStore spec: revealers[1]: give a role or a user"},
      {R"({"revealers":[{"role":"root"}]})",
       "SecretStore spec: revealers[0]: role must be owner, admin, member or viewer"},
      {R"({"revealers":[{"user":"ana\tlima"}]})", "SecretStore spec: revealers[0]: \"ana\\tlima\" is not a user"},
      {R"({"readers":[{"identity":"web","secret":"x"}]})", "SecretStore spec: json: unknown field \"secret\""},
  };
  // The rows have no names, so the spec is printed with a failure to tell which one it was.
  // EXPECT_EQ lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(decodeError(c.spec), c.err) << c.spec;
}

// The defaults, an empty environment and the identity web, are valid, so a case spells out just
// what it is about.
std::string containerError(const std::vector<ContainerSecret>& secrets, std::map<std::string, std::string> env = {},
                           std::string identity = "web") {
  try {
    validateContainerSecrets(secrets, env, identity);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ContainerSecrets, Validate) {
  // With neither path nor env this secret takes the default file /run/secrets/db-password. The
  // duplicate cases further down rely on that.
  ContainerSecret db{"vault", "db-password", 0, "", ""};
  // The identity is required once there are secrets to read; an empty list passes without one.
  EXPECT_EQ(containerError({}, {}, ""), "");
  EXPECT_EQ(containerError({db}, {}, ""), "secrets: a container reads secrets as its service identity: set identity");
  EXPECT_EQ(containerError({db}), "");
  // The 65 copies would also share one file, but the count is checked first and is what gets
  // reported.
  EXPECT_EQ(containerError(std::vector<ContainerSecret>(65, db)), "at most 64 secrets");
  EXPECT_EQ(containerError({{"Vault", "x", 0, "", ""}}), "secrets[0]: store and secret are names");
  // The first entry is valid, which shows that the index counts from 0 and points at the entry at
  // fault.
  EXPECT_EQ(containerError({db, {"vault", "x", -1, "", ""}}), "secrets[1]: version must not be negative");
  EXPECT_EQ(containerError({{"vault", "x", 0, "/run/secrets/x", "X"}}), "secrets[0]: give a path or env, not both");
  EXPECT_EQ(containerError({{"vault", "x", 0, "", "1X"}}), "secrets[0]: \"1X\" is not an environment variable name");
  // Each character is allowed in a variable name; the length of 256 is what fails.
  EXPECT_EQ(containerError({{"vault", "x", 0, "", std::string(256, 'X')}}),
            "secrets[0]: \"" + std::string(256, 'X') + "\" is not an environment variable name");
  // An underscore may come first, and digits may follow, unlike the leading digit of 1X above.
  EXPECT_EQ(containerError({{"vault", "x", 0, "", "_DB_1"}}), "");
  // A secret's variable can clash with the container's own environment, as here, or with another
  // secret's variable, as in the next case.
  EXPECT_EQ(containerError({{"vault", "x", 0, "", "DB"}}, {{"DB", "set"}}),
            "secrets[0]: environment variable DB is set twice");
  EXPECT_EQ(containerError({{"vault", "x", 0, "", "DB"}, {"other", "y", 0, "", "DB"}}),
            "secrets[1]: environment variable DB is set twice");
  // The same secret name from two stores lands in the same default file.
  EXPECT_EQ(containerError({db, {"other", "db-password", 0, "", ""}}),
            "secrets[1]: file /run/secrets/db-password is listed twice");
  // Duplicates are found by the resulting file: a path written out clashes with the same path
  // taken by default.
  EXPECT_EQ(containerError({db, {"other", "y", 0, "/run/secrets/db-password", ""}}),
            "secrets[1]: file /run/secrets/db-password is listed twice");
  EXPECT_EQ(containerError({{"vault", "x", 0, "/etc/x", ""}}),
            "secrets[0]: path \"/etc/x\" must be a file under /run/secrets/");
  // A file that is also the directory of another file, in either order.
  EXPECT_EQ(containerError({{"vault", "a", 0, "/run/secrets/app", ""}, {"vault", "b", 0, "/run/secrets/app/key", ""}}),
            "secrets: /run/secrets/app is a file and a directory");
  // The key lies two levels below app, so looking at a file's direct parent alone would miss this
  // clash.
  EXPECT_EQ(
      containerError({{"vault", "b", 0, "/run/secrets/app/tls/key", ""}, {"vault", "a", 0, "/run/secrets/app", ""}}),
      "secrets: /run/secrets/app is a file and a directory");
  // Sharing a directory is fine as long as no entry uses that directory as its file.
  EXPECT_EQ(containerError({{"vault", "a", 0, "/run/secrets/app/a", ""}, {"vault", "b", 0, "/run/secrets/app/b", ""}}),
            "");
  // As text, app is a prefix of apps/b, but it is no directory above it. A comparison that ignored
  // the slash would refuse this pair.
  EXPECT_EQ(containerError({{"vault", "a", 0, "/run/secrets/app", ""}, {"vault", "b", 0, "/run/secrets/apps/b", ""}}),
            "");
}

TEST(SecretPath, Validate) {
  // There are two kinds of refusal: a path of the wrong shape or length must be "a file under
  // /run/secrets/", while a bad name within a well-formed path is quoted by itself. The prefix
  // takes 13 bytes, so a name of 242 reaches the limit of 255 and one of 243 exceeds it. The path
  // with a NUL byte is built with its length, 16, because the string would otherwise end at the
  // NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"/run/secrets/db", ""},
      {"/run/secrets/app/tls/key.pem", ""},
      {"/run/secrets/", "path \"/run/secrets/\" must be a file under /run/secrets/"},
      {"/run/secrets", "path \"/run/secrets\" must be a file under /run/secrets/"},
      {"/run/secrets//db", "path \"/run/secrets//db\" must be a file under /run/secrets/"},
      {"/run/secrets/a/../b", "path \"/run/secrets/a/../b\" must be a file under /run/secrets/"},
      {"/run/secrets/a/./b", "path \"/run/secrets/a/./b\" must be a file under /run/secrets/"},
      {"/run/secrets/db/", "path \"/run/secrets/db/\" must be a file under /run/secrets/"},
      {"/run/secretsx/db", "path \"/run/secretsx/db\" must be a file under /run/secrets/"},
      {"/etc/passwd", "path \"/etc/passwd\" must be a file under /run/secrets/"},
      {"/run/secrets/" + std::string(242, 'x'), ""},  // 255 bytes
      {"/run/secrets/" + std::string(243, 'x'),
       "path \"/run/secrets/" + std::string(243, 'x') + "\" must be a file under /run/secrets/"},
      {"/run/secrets/.env", "path \"/run/secrets/.env\": \".env\" is not a file name (names don't start with a dot)"},
      {"/run/secrets/app/.hidden",
       "path \"/run/secrets/app/.hidden\": \".hidden\" is not a file name (names don't start with a dot)"},
      {"/run/secrets/a\\b",
       "path \"/run/secrets/a\\\\b\": \"a\\\\b\" is not a file name (names don't start with a dot)"},
      {std::string("/run/secrets/a\0b", 16),
       "path \"/run/secrets/a\\x00b\": \"a\\x00b\" is not a file name (names don't start with a dot)"},
  };
  for (const auto& [path, want] : cases) {
    // Declared inside the loop so that the message of one path can't carry over to the next, which
    // may expect none.
    std::string got;
    try {
      ValidSecretPath(path);
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, want) << path;
  }
}

}  // namespace
}  // namespace vost::api
