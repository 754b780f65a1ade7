/*
 * Tests how registry logins are found in credential files and helper programs, and where the list
 * of those files comes from. SetUp fills a temporary folder with shell scripts that act as
 * credential helpers; resolve writes the given JSON texts next to them, builds a file keychain
 * over both and flattens the Credential it gets into one string through show. Two tables drive
 * this, one of wanted logins and one of wanted error texts. The last test needs no fixture: it
 * sets environment variables and checks the sources derived from them.
 */
#include <gtest/gtest.h>

#include "internal/ociclient/ociclient.h"
#include "testing/errors.h"
#include "testing/tempdir.h"

namespace vost::ociclient {
namespace {

using testing::errorOf;
// "user:password", "token:IDT", "registry:RT" or "" for anonymous.
std::string show(const Credential& c) {
  // Tokens are tested before the user name, so a credential holding a token shows as that token
  // whatever its other fields say.
  if (!c.identityToken.empty()) return "token:" + c.identityToken;
  if (!c.registryToken.empty()) return "registry:" + c.registryToken;
  if (c.empty()) return "";
  return c.username + ":" + c.password;
}

class Keychains : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // The scripts have mode 0755 because they are run as programs. The pass script reads the server
  // name from standard input and knows the public registry only by its index URL, so
  // index.docker.io gives hub:hubpw only if the keychain asks with that URL.
  void SetUp() override {
    // A helper that knows one server, says "not found" for the rest, and
    // answers the identity-token form for another.
    dir_.write("bin/docker-credential-pass",
               "#!/bin/sh\nread server\ncase \"$server\" in\n"
               "  reg.example:5000) echo '{\"ServerURL\":\"reg.example:5000\",\"Username\":\"helper\","
               "\"Secret\":\"pw\"}' ;;\n"
               "  https://index.docker.io/v1/) echo '{\"Username\":\"hub\",\"Secret\":\"hubpw\"}' ;;\n"
               "  tok.example) echo '{\"Username\":\"<token>\",\"Secret\":\"IDT\"}' ;;\n"
               "  *) echo 'credentials not found in native keychain'; exit 1 ;;\nesac\n",
               0755);
    dir_.write("bin/docker-credential-broken", "#!/bin/sh\necho 'error getting credentials: dbus is down'\nexit 1\n",
               0755);
    // exec replaces the shell with sleep, so killing the helper ends the sleep itself and leaves
    // no child behind.
    dir_.write("bin/docker-credential-slow", "#!/bin/sh\nexec sleep 30\n", 0755);
    // 70000 bytes is just past the 65536 that the Failures table names as the limit.
    dir_.write("bin/docker-credential-chatty", "#!/bin/sh\nhead -c 70000 /dev/zero | tr '\\0' x\n", 0755);
  }
  // A helper is a shell script: on a busy machine it can take a while to
  // start, so only the time-out case itself waits briefly.
  std::string resolve(const std::vector<std::string>& files, const std::string& registry,
                      go::Duration helperTimeout = 10 * go::kSecond) {
    std::vector<std::string> paths;
    int n = 0;
    // The position in the list becomes the file name (f0.json, f1.json), and the keychain asks the
    // files in that order. The count restarts at each call, so a single file is f0.json, the name
    // the "not JSON" case looks for.
    for (const auto& f : files) paths.push_back(dir_.write("f" + std::to_string(n++) + ".json", f));
    // Helpers are searched in the test's bin folder alone, so none installed on the machine can
    // answer.
    auto k = fileKeychain({.files = paths, .path = dir_.file("bin"), .helperTimeout = helperTimeout});
    return show(k->resolve(registry));
  }
};

// The cases with two sources fix the precedence. When the helper in credsStore says "not found",
// the auths entry of the same file isn't used and the result is anonymous, but a second file is
// still asked and gives u:p.
TEST_F(Keychains, FilesKeysAndHelpers) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::string registry, want;
  } cases[] = {
      {"auth field", {R"({"auths":{"reg.example:5000":{"auth":"dTpw"}}})"}, "reg.example:5000", "u:p"},
      {"password holding a colon", {R"({"auths":{"r.io":{"auth":"dTpwOnc="}}})"}, "r.io", "u:p:w"},
      {"user and password fields", {R"({"auths":{"r.io":{"username":"u","password":"p"}}})"}, "r.io", "u:p"},
      {"URL key", {R"({"auths":{"https://r.io/v2/":{"auth":"dTpw"}}})"}, "r.io", "u:p"},
      {"key with another port", {R"({"auths":{"r.io:5000":{"auth":"dTpw"}}})"}, "r.io", ""},
      {"legacy index URL", {R"({"auths":{"https://index.docker.io/v1/":{"auth":"dTpw"}}})"}, "index.docker.io", "u:p"},
      {"docker.io", {R"({"auths":{"docker.io":{"auth":"dTpw"}}})"}, "index.docker.io", "u:p"},
      {"identity token", {R"({"auths":{"r.io":{"identitytoken":"IDT"}}})"}, "r.io", "token:IDT"},
      {"registry token", {R"({"auths":{"r.io":{"registrytoken":"RT"}}})"}, "r.io", "registry:RT"},
      {"no entry", {R"({"auths":{"other.io":{"auth":"dTpw"}}})"}, "r.io", ""},
      {"empty entry, next file", {R"({"auths":{"r.io":{}}})", R"({"auths":{"r.io":{"auth":"dTpw"}}})"}, "r.io", "u:p"},
      {"first file wins",
       {R"({"auths":{"r.io":{"auth":"YTpi"}}})", R"({"auths":{"r.io":{"auth":"dTpw"}}})"},
       "r.io",
       "a:b"},
      {"credHelpers over auths",
       {R"({"credHelpers":{"reg.example:5000":"pass"},"auths":{"reg.example:5000":{"auth":"dTpw"}}})"},
       "reg.example:5000",
       "helper:pw"},
      {"credsStore", {R"({"credsStore":"pass"})"}, "reg.example:5000", "helper:pw"},
      {"credsStore, public registry by its index URL", {R"({"credsStore":"pass"})"}, "index.docker.io", "hub:hubpw"},
      {"helper <token> user", {R"({"credsStore":"pass"})"}, "tok.example", "token:IDT"},
      {"helper not found: anonymous", {R"({"credsStore":"pass","auths":{"r.io":{"auth":"dTpw"}}})"}, "r.io", ""},
      {"helper not found: next file",
       {R"({"credsStore":"pass"})", R"({"auths":{"r.io":{"auth":"dTpw"}}})"},
       "r.io",
       "u:p"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.files, c.registry), c.want) << c.name;
  // No files at all: anonymous.
  EXPECT_EQ(show(fileKeychain({.files = {dir_.file("none.json")}})->resolve("r.io")), "");
}

TEST_F(Keychains, Failures) {
  struct Case {
    std::string name, file, want;
    // Only the slow helper overrides this, with a fifth of a second, which its wanted text shows
    // as 200ms.
    go::Duration helperTimeout = 10 * go::kSecond;
  } cases[] = {
      {"not JSON", "{", "f0.json: not a JSON object"},
      {"auth not base64", R"({"auths":{"r.io":{"auth":"%%%"}}})", "the login of r.io is not base64 user:password"},
      {"auth without a colon", R"({"auths":{"r.io":{"auth":"dXNlcg=="}}})", "the login of r.io is not user:password"},
      {"helper name with a folder", R"({"credsStore":"../../bin/sh"})", "\"../../bin/sh\" is not a credential helper"},
      {"helper missing", R"({"credsStore":"nothere"})", "docker-credential-nothere is not on PATH"},
      {"helper fails", R"({"credsStore":"broken"})", "get r.io: error getting credentials: dbus is down"},
      {"helper too slow", R"({"credsStore":"slow"})", "docker-credential-slow did not answer within 200ms",
       go::kSecond / 5},
      {"helper says too much", R"({"credsStore":"chatty"})", "docker-credential-chatty printed more than 65536 bytes"},
  };
  for (const auto& c : cases) {
    std::string err = errorOf([&] { resolve({c.file}, "r.io", c.helperTimeout); });
    // The wanted text is matched as a part of the message, since the full text can also hold the
    // path of the temporary folder, which changes between runs.
    EXPECT_NE(err.find(c.want), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(err.find("dTpw"), std::string::npos) << err;
  }
}

TEST(KeychainSourcesTest, FromTheEnvironment) {
  setenv("REGISTRY_AUTH_FILE", "/a/auth.json", 1);
  setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
  setenv("HOME", "/home/u", 1);
  setenv("PATH", "/usr/bin:/bin", 1);
  KeychainSources s = containerToolSources();
  // The order matters as well as the content: the first file that gives a login wins.
  EXPECT_EQ(s.files, (std::vector<std::string>{"/a/auth.json", "/run/user/7/containers/auth.json",
                                               "/home/u/.docker/config.json"}));
  EXPECT_EQ(s.path, "/usr/bin:/bin");
  // An unset variable must drop its entry altogether; an empty value joined to the rest would
  // leave a path such as /containers/auth.json in the list.
  unsetenv("REGISTRY_AUTH_FILE");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(containerToolSources().files, (std::vector<std::string>{"/home/u/.docker/config.json"}));
}

}  // namespace
}  // namespace vost::ociclient
