// The configuration file of contexts, and the location references by which a
// platform context names one of the locations it can reach.
//
// The file is read afresh by every caller and never cached. Changes go through
// updateConfig, which holds the file's lock, reloads it, lets the caller change
// only its own fields and writes it back atomically, so that two runs of vost
// that save at the same time keep each other's changes.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/v1/registeredlocation.h"
#include "internal/gocompat/time.h"
#include "internal/pseudonym/pseudonym.h"
#include "internal/record/record.h"

namespace vost::sdk {
class Client;
}

namespace vost::cli {

inline constexpr std::string_view kPlatformKind = "platform";
inline constexpr std::string_view kLocationKind = "location";

// One context: a platform or a location, with its credentials, defaults and
// trust settings.
struct Context {
  std::string Kind;    // "platform" or "location"
  std::string Server;  // https://host[:port]
  std::string Partition;
  std::string Token;
  std::string RefreshToken;
  bool Insecure = false;
  std::string CAFingerprint;
  std::vector<std::string> Endpoints;
  std::string Account;
  std::string Project;
  std::string Location;    // platform contexts: OWNER/NAME
  std::string LocationID;  // platform: the default location's ID; location: its own ID at the platform
  std::string LocalCredential;
  std::string KeyFile;
  std::string PlatformUser;
  std::optional<go::Time> TokenExpiresAt;
  std::string CAPinSource;  // "direct", "typed" or "platform"
  std::string Via;          // location contexts: the platform context to go through
  // Cached account-name maps: by location reference (platform contexts), "" (location contexts).
  std::map<std::string, pseudonym::NameMap> Names;

  // The key it is stored under; filled on loading, never written.
  std::string name;

  bool isPlatform() const { return Kind == kPlatformKind; }
  bool isLocation() const { return Kind == kLocationKind; }

  template <class S, class V>
  static void fields(S& s, V& v) {
    using rec::Omit;
    v("kind", s.Kind);
    v("server", s.Server);
    v("partition", s.Partition, Omit::Empty);
    v("token", s.Token);
    v("refreshToken", s.RefreshToken, Omit::Empty);
    v("insecure", s.Insecure, Omit::Empty);
    v("caFingerprint", s.CAFingerprint, Omit::Empty);
    v("endpoints", s.Endpoints, Omit::Empty);
    v("account", s.Account, Omit::Empty);
    v("project", s.Project, Omit::Empty);
    v("location", s.Location, Omit::Empty);
    v("locationID", s.LocationID, Omit::Empty);
    v("localCredential", s.LocalCredential, Omit::Empty);
    v("keyFile", s.KeyFile, Omit::Empty);
    v("platformUser", s.PlatformUser, Omit::Empty);
    v("tokenExpiresAt", s.TokenExpiresAt, Omit::Empty);
    v("caPinSource", s.CAPinSource, Omit::Empty);
    v("via", s.Via, Omit::Empty);
    v("names", s.Names, Omit::Empty);
  }
};

// The whole file.
struct Config {
  std::string Current;
  std::map<std::string, Context> Contexts;

  // The named context (empty: the current one) and the name used. Throws
  // "no context configured; ..." or "unknown context %q".
  std::pair<Context, std::string> Get(const std::string& name) const;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("current", s.Current);
    v("contexts", s.Contexts);
  }
};

// $VOST_CONFIG, else vost/config.json in the user's configuration folder.
std::string configPath();
// The folder of local-credential key files, beside the configuration file.
std::string keysDir();
// Creates dir and its missing parents, owner-only (mode 0700). Throws
// "mkdir DIR: ..." and, for a file in the way, "mkdir DIR: not a directory".
void mkdirAll(const std::string& dir);

// Reads the file; a missing file is an empty configuration.
Config LoadConfig();
// Writes the whole file, atomically and readable by its owner only.
void Save(const Config& cfg);

// Holds the file's lock, loads the file, calls change and, when it answers
// true, saves. change's exceptions end the update (nothing is saved) and are
// thrown on. change may be called twice (the first time on an empty
// configuration, when the folder does not exist yet), so it must work from the
// configuration it is given. Every change of the file goes through here.
void updateConfig(const std::function<bool(Config&)>& change);

// The first non-empty text, else "".
std::string firstOf(std::initializer_list<std::string_view> texts);
std::string firstOf(const std::vector<std::string>& texts);

// ---------------------------------------------------------------------------
// Location references: "OWNER/NAME", "NAME" or a location ID ("loc_...").

struct locationArg {
  std::string owner;
  std::string name;
  std::string id;

  // "id/ID", "OWNER/NAME" (the name escaped as one path segment), or "" for a
  // bare name, which needs a lookup.
  std::string path() const;
};

// Throws "location %q: name it as OWNER/NAME, NAME or its ID".
locationArg parseLocationArg(std::string_view text);

// The one location among those the user can use that the reference names.
api::RegisteredLocation findPlatformLocation(sdk::Client& platform, std::string_view ref);
// "/v1/locations/" and the location's path on the platform.
std::string platformLocationPath(sdk::Client& platform, std::string_view ref);
// The location part of a route through the platform ("id/ID" or "OWNER/NAME").
// A bare name is looked up on the platform (a renewed token lands in ctx).
std::string proxyLocation(Context& ctx, std::string_view ref);
// Gives a platform context that names its location by name alone the
// location's ID as well (in memory and in the file), with a notice on err.
void migrateContextLocation(const std::string& name, Context& ctx, std::ostream& err);
// Stores OWNER/NAME and the ID in the named context when its location is still
// `expected`; silent otherwise.
void saveContextLocation(const std::string& name, const std::string& expected, const std::string& id,
                         const std::string& locName, const std::string& owner);

}  // namespace vost::cli
