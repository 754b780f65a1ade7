/*
 * Checks the configuration file and the location references against real files in a temporary
 * folder and a fake platform server. The file tests share a fixture that points VOST_CONFIG into
 * folders that do not exist yet, so each test decides what is on disk before it calls the loading,
 * saving or updating functions. The platform tests build on that fixture and add a server that
 * lists three locations, which the lookups and the migration read through a client. Error texts
 * are compared word for word, since they tell the user which command to run next.
 */
#include "cli/internal/core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "cli/internal/core/context_testing.h"
#include "cli/internal/core/resolve.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "sdk/client.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"

namespace vost::cli {
namespace {

using testsupport::ScopedEnv;

// Keeps the setuid, setgid and sticky bits as well as the permission bits, so a stray special bit
// fails a comparison too. A failed stat gives 0, which equals none of the modes expected below, so
// a missing file shows up as a failure.
unsigned modeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Each case takes away one source of the path. VOST_CONFIG wins outright, but an empty one counts
// as unset; a relative XDG_CONFIG_HOME is passed over for HOME; a trailing slash on HOME does not
// double in the result; and with nothing set the path is relative to the working directory.
TEST(ConfigPathTest, EnvironmentDecides) {
  struct Case {
    std::optional<std::string> vostConfig, xdg, home;
    std::string want;
  } cases[] = {
      {"/x/c.json", "/xdg", "/home/u", "/x/c.json"},
      {"", "/xdg", "/home/u", "/xdg/vost/config.json"},
      {std::nullopt, "relative/dir", "/home/u", "/home/u/.config/vost/config.json"},
      {std::nullopt, std::nullopt, "/home/u/", "/home/u/.config/vost/config.json"},
      {std::nullopt, std::nullopt, std::nullopt, "vost/config.json"},  // "." joined and cleaned
  };
  for (const auto& c : cases) {
    // Each case decides all three variables, so the environment of the machine that runs the test
    // has no say in the result.
    ScopedEnv a("VOST_CONFIG", c.vostConfig), b("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(configPath(), c.want);
  }
  ScopedEnv a("VOST_CONFIG", "/x/c.json");
  // The key folder follows the configured file, not the default place: the last element of
  // /x/c.json is replaced, which gives /x/keys.
  EXPECT_EQ(keysDir(), "/x/keys");
}

class ConfigFileTest : public ::testing::Test {
 protected:
  // The order of these members matters: path is built from dir and env from path, and members are
  // initialized in the order they are declared.
  testing::TempDir dir;
  std::string path = dir.file("vost/sub/config.json");
  ScopedEnv env{"VOST_CONFIG", path};
};

TEST_F(ConfigFileTest, MissingFileIsEmptyAndGetSaysWhatToDo) {
  Config cfg = LoadConfig();
  EXPECT_EQ(cfg.Current, "");
  EXPECT_TRUE(cfg.Contexts.empty());
  // FAIL returns from the test when Get does not throw, so a lookup that wrongly succeeds cannot
  // pass by skipping the catch block.
  try {
    cfg.Get("");
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), "no context configured; run `vost setup` (location) or `vost login` (platform)");
  }
  try {
    cfg.Get("lab");
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), "unknown context \"lab\"");
  }
  // Looking is not changing: a change that saves nothing leaves no folder.
  updateConfig([](Config&) { return false; });
  EXPECT_FALSE(std::filesystem::exists(dir.file("vost")));
}

// Context b is null and disappears on loading, the unknown key "extra" is ignored, and a gets its
// name from the map key, as the file holds no such field.
TEST_F(ConfigFileTest, LoadingDropsNullContextsAndNamesTheOthers) {
  dir.write(
      "vost/sub/config.json",
      R"({"current":"gone","contexts":{"a":{"kind":"location","server":"https://a","token":"t","extra":1},"b":null}})");
  Config cfg = LoadConfig();
  ASSERT_EQ(cfg.Contexts.size(), 1u);
  EXPECT_EQ(cfg.Contexts.at("a").name, "a");
  EXPECT_EQ(cfg.Contexts.at("a").Token, "t");
  // An empty name stands for the current context, here "gone". Loading accepts a current name
  // without a context behind it; the error comes only when Get looks it up.
  try {
    cfg.Get("");
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_STREQ(e.what(), "unknown context \"gone\"");
  }
  dir.write("vost/sub/config.json", R"({"current":"","contexts":null})");
  EXPECT_TRUE(LoadConfig().Contexts.empty());
}

// The value 3 is valid JSON but has the wrong type for the field. The message starts with the
// file's path, so the user knows which file to mend.
TEST_F(ConfigFileTest, BadJSONNamesTheFile) {
  dir.write("vost/sub/config.json", "{\"current\": 3}");
  try {
    LoadConfig();
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_EQ(e.message(), path + ": json: cannot unmarshal number into Go struct field Config.current of type string");
  }
}

TEST_F(ConfigFileTest, SavedFileIsTheGoldenOwnerOnlyAndAtomic) {
  Config cfg;
  cfg.Current = "lab";
  Context lab;
  lab.Kind = "location";
  lab.Server = "https://10.0.0.1:8443";
  lab.CAFingerprint = "sha256:ab";
  lab.Endpoints = {"https://10.0.0.2:8443"};
  lab.Account = "acme<&>";
  lab.TokenExpiresAt = go::parse(go::kRFC3339, "2026-11-09T12:00:00Z");
  // Set on purpose although it must not be saved: the expected text below has no "name" key inside
  // lab.
  lab.name = "lab";
  pseudonym::NameMap m;
  // Given in reverse order; the map sorts its keys, so alpha is written before zeta.
  m.Names = {{"zeta", "z1"}, {"alpha", "a1"}};
  m.Pseudonymous = true;
  m.FetchedAt = go::parse(go::kRFC3339Nano, "2026-11-09T12:00:00.5Z");
  Context cloud;
  cloud.Kind = "platform";
  cloud.Server = "https://platform.example";
  cloud.RefreshToken = "r";
  cloud.Names = {{"acme/lab", m}};
  cfg.Contexts = {{"lab", lab}, {"cloud", cloud}};
  // A file that was readable by others is replaced by an owner-only one.
  dir.write("vost/sub/config.json", "{}", 0644);
  Save(cfg);
  // Compared byte for byte. Fields come in the order Context::fields visits them and contexts in
  // key order, so cloud precedes lab although lab was listed first. An empty token is still
  // written because its field carries no Omit, while empty fields such as partition vanish. The
  // text ends without a newline.
  EXPECT_EQ(dir.read("vost/sub/config.json"), R"({
  "current": "lab",
  "contexts": {
    "cloud": {
      "kind": "platform",
      "server": "https://platform.example",
      "token": "",
      "refreshToken": "r",
      "names": {
        "acme/lab": {
          "names": {
            "alpha": "a1",
            "zeta": "z1"
          },
          "pseudonymous": true,
          "fetchedAt": "2026-11-09T12:00:00.5Z"
        }
      }
    },
    "lab": {
      "kind": "location",
      "server": "https://10.0.0.1:8443",
      "token": "",
      "caFingerprint": "sha256:ab",
      "endpoints": [
        "https://10.0.0.2:8443"
      ],
      "account": "acme\u003c\u0026\u003e",
      "tokenExpiresAt": "2026-11-09T12:00:00Z"
    }
  }
})");
  EXPECT_EQ(modeOf(path), 0600u);
  // Nothing but the file (and the lock of later changes) is left in the folder.
  for (const auto& e : std::filesystem::directory_iterator(dir.file("vost/sub")))
    EXPECT_EQ(e.path().filename(), "config.json");
  // Round trip.
  Config back = LoadConfig();
  // The name that was left out of the file is back after loading, filled from the key.
  EXPECT_EQ(back.Contexts.at("cloud").Names.at("acme/lab").Names.at("zeta"), "z1");
  EXPECT_EQ(back.Contexts.at("lab").name, "lab");
}

TEST_F(ConfigFileTest, NewFoldersAreOwnerOnlyAndExistingOnesAreLeftAlone) {
  std::string shared = dir.mkdir("shared");
  ::chmod(shared.c_str(), 0755);
  // Overrides the fixture's VOST_CONFIG. Two folder levels are missing below shared, so the test
  // sees that each created level gets mode 0700, not just the last.
  ScopedEnv env2("VOST_CONFIG", dir.file("shared/new/deeper/config.json"));
  Save(Config{});
  EXPECT_EQ(modeOf(dir.file("shared/new")), 0700u);
  EXPECT_EQ(modeOf(dir.file("shared/new/deeper")), 0700u);
  EXPECT_EQ(modeOf(shared), 0755u);
  // Even an empty configuration has both keys, as neither field of Config is omitted when empty.
  EXPECT_EQ(dir.read("shared/new/deeper/config.json"), "{\n  \"current\": \"\",\n  \"contexts\": {}\n}");
}

TEST_F(ConfigFileTest, FailedSaveLeavesNoTemporaryFile) {
  // The first save creates the folders, so that the second one gets as far as the rename before it
  // fails.
  Save(Config{});
  // The file's place is taken by a folder with something in it: the rename fails.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path + "/x");
  EXPECT_THROW(Save(Config{}), go::Error);
  for (const auto& e : std::filesystem::directory_iterator(dir.file("vost/sub")))
    EXPECT_FALSE(e.path().filename().string().starts_with(".config.json.tmp")) << e.path();
}

TEST_F(ConfigFileTest, ALinkedFileIsWrittenWhereTheLinkPoints) {
  std::string real = dir.write("dotfiles/vost.json", "{}", 0644);
  std::filesystem::create_directories(dir.file("vost/sub"));
  std::filesystem::create_symlink(real, path);
  Config cfg;
  cfg.Current = "x";
  Save(cfg);
  // A rename onto the link's own path would have put a plain file here and left the target with
  // its old content.
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(LoadConfig().Current, "x");
  // The link's target started as 0644, so the tightening to owner-only reaches the real file.
  EXPECT_EQ(modeOf(real), 0600u);
}

// Eight threads make twenty updates each, 160 in all, and every update rewrites the whole file.
// Unless the lock covers both the load and the save, one thread would write back another's older
// token, and some context would end with less than t19.
TEST_F(ConfigFileTest, ConcurrentUpdatesKeepEachOthersFields) {
  Config cfg;
  for (int i = 0; i < 8; i++) cfg.Contexts["c" + std::to_string(i)].Kind = "location";
  Save(cfg);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([i] {
      for (int round = 0; round < 20; round++) {
        updateConfig([&](Config& c) {
          c.Contexts["c" + std::to_string(i)].Token = "t" + std::to_string(round);
          return true;
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  Config after = LoadConfig();
  for (int i = 0; i < 8; i++) EXPECT_EQ(after.Contexts["c" + std::to_string(i)].Token, "t19") << i;
}

TEST(FirstOfTest, FirstNonEmpty) {
  // The braced literals go to the initializer_list overload, the explicit vectors below to the
  // other one, so both are covered.
  EXPECT_EQ(firstOf({"", "b", "c"}), "b");
  EXPECT_EQ(firstOf({"", ""}), "");
  EXPECT_EQ(firstOf(std::vector<std::string>{}), "");
  EXPECT_EQ(firstOf(std::vector<std::string>{"", "x"}), "x");
}

// The prefix loc_ decides before any slash does: "loc_a b/c" is an ID, not an owner and a name,
// and its path escapes the slash as %2F so that it stays one segment. A bare name parses but has
// an empty path, since its owner is not known yet.
TEST(LocationArgTest, ParseAndPath) {
  struct Case {
    std::string text;
    std::string owner, name, id, path;
    bool ok = true;
  } cases[] = {
      {"acme/lab", "acme", "lab", "", "acme/lab"},
      {"lab", "", "lab", "", ""},
      {"loc_", "", "", "loc_", "id/loc_"},
      {"loc_a b/c", "", "", "loc_a b/c", "id/loc_a%20b%2Fc"},
      {"acme/lab/x", "", "", "", "", false},
      {"/lab", "", "", "", "", false},
      {"acme/", "", "", "", "", false},
      {"Bad Name", "", "", "", "", false},
      {"", "", "", "", "", false},
  };
  for (const auto& c : cases) {
    if (!c.ok) {
      try {
        parseLocationArg(c.text);
        ADD_FAILURE() << c.text;
      } catch (const go::Error& e) {
        EXPECT_EQ(e.message(), "location " + go::quote(c.text) + ": name it as OWNER/NAME, NAME or its ID");
      }
      continue;
    }
    locationArg a = parseLocationArg(c.text);
    EXPECT_EQ(a.owner, c.owner) << c.text;
    EXPECT_EQ(a.name, c.name) << c.text;
    EXPECT_EQ(a.id, c.id) << c.text;
    EXPECT_EQ(a.path(), c.path) << c.text;
  }
}

// Two locations are called lab, under acme and beta, and one is called edge. So "edge" is clear by
// itself, while "lab" needs its owner.
class PlatformLocationsTest : public ConfigFileTest {
 protected:
  testing::FakeServer platform;
  void SetUp() override {
    platform.on("GET", "/v1/locations")
        .json(200, R"({"items":[{"id":"loc_1","name":"lab","owner":"acme"},{"id":"loc_2","name":"lab","owner":"beta"},)"
                   R"({"id":"loc_3","name":"edge","owner":"acme"}]})");
  }
  sdk::Client client() {
    sdk::Options o;
    o.Server = platform.url();
    o.Platform = true;
    return sdk::New(o);
  }
};

TEST_F(PlatformLocationsTest, FindOneNoneOrSeveral) {
  sdk::Client c = client();
  EXPECT_EQ(findPlatformLocation(c, "edge").ID, "loc_3");
  EXPECT_EQ(findPlatformLocation(c, "beta/lab").ID, "loc_2");
  EXPECT_EQ(findPlatformLocation(c, "loc_2").String(), "beta/lab");
  struct Case {
    std::string ref, want;
  } cases[] = {
      {"lab", "several locations you can use are named lab: name the owner too (acme/lab, beta/lab)"},
      {"acme/nope", "no location acme/nope among those you can use (vost location list)"},
      {"loc_9", "no location loc_9 among those you can use (vost location list)"},
  };
  // The client is shared by the failing lookups: an ambiguous name lists its candidates, whereas
  // an unknown reference is repeated in the message.
  for (const auto& k : cases) {
    try {
      findPlatformLocation(c, k.ref);
      ADD_FAILURE() << k.ref;
    } catch (const go::Error& e) {
      EXPECT_EQ(e.message(), k.want);
    }
  }
  // A bare name gains its owner from the lookup, so edge becomes acme/edge. loc_7 is not in the
  // list and still gets a path, so an ID is not checked here.
  EXPECT_EQ(platformLocationPath(c, "acme/lab"), "/v1/locations/acme/lab");
  EXPECT_EQ(platformLocationPath(c, "edge"), "/v1/locations/acme/edge");
  EXPECT_EQ(platformLocationPath(c, "loc_7"), "/v1/locations/id/loc_7");
}

TEST_F(PlatformLocationsTest, ProxyLocationAndMigration) {
  Context ctx;
  ctx.Kind = "platform";
  ctx.Server = platform.url();
  // The inner block checks the text and throws on, so that the outer macro can check that an
  // exception of this type came at all.
  EXPECT_THROW(
      {
        try {
          proxyLocation(ctx, "");
        } catch (const go::Error& e) {
          EXPECT_STREQ(e.what(), "no location selected: pass --location or set one with `vost context set-location`");
          throw;
        }
      },
      go::Error);
  // With no reference given, the context's own location is used. A bare name from the caller turns
  // into the ID form, edge into id/loc_3.
  ctx.Location = "acme/lab";
  EXPECT_EQ(proxyLocation(ctx, ""), "acme/lab");
  EXPECT_EQ(proxyLocation(ctx, "edge"), "id/loc_3");
  // Once the context has an ID, it is preferred over the stored OWNER/NAME, but only when the
  // caller names no location: beta/lab is still taken as given.
  ctx.LocationID = "loc_1";
  EXPECT_EQ(proxyLocation(ctx, ""), "id/loc_1");
  EXPECT_EQ(proxyLocation(ctx, "beta/lab"), "beta/lab");

  // An older context that names its location by name alone gets its ID.
  Context old;
  old.Kind = "platform";
  old.Server = platform.url();
  old.Location = "edge";
  Config cfg;
  cfg.Contexts["cloud"] = old;
  // The context is saved first because the migration must update the stored copy as well as the
  // one in memory; both are checked below.
  Save(cfg);
  std::ostringstream err;
  migrateContextLocation("cloud", old, err);
  EXPECT_EQ(err.str(), "Context \"cloud\" now names its location acme/edge (loc_3).\n");
  EXPECT_EQ(old.Location, "acme/edge");
  EXPECT_EQ(old.LocationID, "loc_3");
  EXPECT_EQ(LoadConfig().Contexts["cloud"].LocationID, "loc_3");

  // The ID has to be cleared as well, since the migration concerns contexts that have a name
  // alone.
  Context ambiguous = old;
  ambiguous.Location = "lab";
  ambiguous.LocationID = "";
  try {
    migrateContextLocation("cloud", ambiguous, err);
    FAIL();
  } catch (const go::Error& e) {
    EXPECT_EQ(e.message(),
              "context \"cloud\": several locations you can use are named lab: name the owner too (acme/lab, "
              "beta/lab); choose one with `vost context set-location OWNER/NAME`");
  }
}

// Three calls, of which only the last may write: the first expects another location than the
// stored one, and the second names a context that does not exist and must not be created by the
// attempt.
TEST_F(ConfigFileTest, SaveContextLocationOnlyWhenUnchanged) {
  Config cfg;
  cfg.Contexts["cloud"].Kind = "platform";
  cfg.Contexts["cloud"].Location = "lab";
  Save(cfg);
  saveContextLocation("cloud", "other", "loc_1", "lab", "acme");
  EXPECT_EQ(LoadConfig().Contexts["cloud"].Location, "lab");
  saveContextLocation("gone", "lab", "loc_1", "lab", "acme");
  EXPECT_EQ(LoadConfig().Contexts.count("gone"), 0u);
  saveContextLocation("cloud", "lab", "loc_1", "lab", "acme");
  EXPECT_EQ(LoadConfig().Contexts["cloud"].Location, "acme/lab");
  EXPECT_EQ(LoadConfig().Contexts["cloud"].LocationID, "loc_1");
}

}  // namespace
}  // namespace vost::cli
