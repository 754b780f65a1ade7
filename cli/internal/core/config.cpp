#include "cli/internal/core/config.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "api/v1/kinds.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/escape.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/io.h"
#include "internal/gocompat/path.h"
#include "internal/gocompat/urlescape.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {

namespace {

namespace onfile {
// The file as written, before null contexts are dropped. Named as the record
// it stands for, since decoding errors name it.
struct Config {
  std::string current;
  std::optional<std::map<std::string, std::optional<Context>>> contexts;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("current", s.current);
    v("contexts", s.contexts);
  }
};
}  // namespace onfile

using go::pathError;

std::string getenvString(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The file's lock: one process (and one thread of it) changes the file at a
// time, from its reload to its save.
class ConfigLock {
 public:
  explicit ConfigLock(const std::string& path) : inProcess_(mu()) {
    std::string lockPath = path + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw pathError("open", lockPath, errno);
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd_);
      throw pathError("lock", lockPath, e);
    }
  }
  ~ConfigLock() { ::close(fd_); }  // closing releases the lock
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> inProcess_;
  int fd_ = -1;
};

// The file a configuration path stands for: the path itself, or where its
// symbolic links lead, also when the last one points at nothing yet (the
// file is then made there, as a link to an existing file is written through).
std::string throughLinks(std::string path) {
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) throw pathError("readlink", path, errno);
    target.resize(static_cast<size_t>(n));
    path = target.starts_with('/') ? go::cleanPath(target) : go::joinPath({go::dirPath(path), target});
  }
  throw pathError("open", path, ELOOP);
}

// Removes the temporary files that saves in dir left when they were killed
// (a kill -9, a power cut): each is a full copy of every token. A live save
// holds a lock on its own file, so only the abandoned ones go.
void removeStaleTemporaries(const std::string& dir, const std::string& prefix) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  while (const struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    std::string file = go::joinPath({dir, name});
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(file.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace

// Folders that exist are left as they are: the configuration may live in a
// folder others share.
void mkdirAll(const std::string& dir) {
  if (dir.empty() || dir == "." || dir == "/") return;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw go::errorf("mkdir %s: not a directory", dir);
    return;
  }
  mkdirAll(go::dirPath(dir));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw pathError("mkdir", dir, errno);
}

std::pair<Context, std::string> Config::Get(const std::string& name) const {
  std::string n = name.empty() ? Current : name;
  auto it = Contexts.find(n);
  if (it != Contexts.end()) return {it->second, n};
  if (n.empty()) throw go::Error("no context configured; run `vost setup` (location) or `vost login` (platform)");
  throw go::errorf("unknown context %q", n);
}

std::string configPath() {
  if (std::string p = getenvString("VOST_CONFIG"); !p.empty()) return p;
  std::string dir = getenvString("XDG_CONFIG_HOME");
  if (dir.empty() || dir[0] != '/') {
    std::string home = getenvString("HOME");
    dir = home.empty() ? "." : home + "/.config";
  }
  return go::joinPath({dir, "vost", "config.json"});
}

std::string keysDir() {
  return go::joinPath({go::dirPath(configPath()), "keys"});
}

Config LoadConfig() {
  Config cfg;
  std::string path = configPath();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return cfg;
    throw pathError("open", path, errno);
  }
  std::string data;
  try {
    // Contexts and their cached name maps fit in far less; the bound keeps a
    // file that is no configuration from filling memory.
    data = readAllFrom(fd, path, {size_t{16} << 20, "the configuration"});
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  onfile::Config f;
  try {
    rec::decodeInto(data, f);
  } catch (const std::exception& e) {
    throw go::errorf("%s: %w", path, e);
  }
  cfg.Current = f.current;
  if (f.contexts) {
    for (auto& [name, ctx] : *f.contexts) {
      if (!ctx) continue;  // a null entry is no context
      ctx->name = name;
      cfg.Contexts.emplace(name, std::move(*ctx));
    }
  }
  return cfg;
}

void Save(const Config& cfg) {
  // A configuration kept elsewhere behind a symbolic link is written where
  // the link points, and the link stays.
  std::string path = throughLinks(configPath());
  std::string dir = go::dirPath(path);
  mkdirAll(dir);
  std::string data = rec::encodeJSON(cfg);
  // A new owner-only file beside the old one, renamed over it once it is
  // complete on disk: a crash leaves the old file or the new one, never a
  // half-written one, and a file that was readable by others is replaced.
  std::string prefix = "." + go::basePath(path) + ".tmp-";
  removeStaleTemporaries(dir, prefix);
  std::string tmp = go::joinPath({dir, prefix + "XXXXXX"});
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) throw pathError("open", tmp.substr(0, tmp.size() - 6) + "*", errno);
  // Locked until the file is renamed or removed (through a second descriptor,
  // which outlives the checked close of the first): a save that finds the
  // file is told that its writer is alive.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct Held {
    int fd;
    ~Held() {
      if (fd >= 0) ::close(fd);
    }
  } held{::fcntl(fd, F_DUPFD_CLOEXEC, 0)};
  try {
    if (::fchmod(fd, 0600) != 0) throw pathError("chmod", tmp, errno);
    writeAll(fd, data, tmp);
    if (::fsync(fd) != 0) throw pathError("sync", tmp, errno);
    if (::close(fd) != 0) {
      fd = -1;
      throw pathError("close", tmp, errno);
    }
    fd = -1;
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw pathError("rename", path, errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    throw;  // cleaned up, the error goes on
  }
  // The rename itself reaches the disk with the folder.
  if (int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void updateConfig(const std::function<bool(Config&)>& change) {
  std::string path = configPath();
  std::string dir = go::dirPath(path);
  if (struct stat st; ::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) {
    // No folder yet, so no file: a change that saves nothing leaves no folder behind.
    Config empty = LoadConfig();
    if (!change(empty)) return;
    mkdirAll(dir);
  }
  ConfigLock lock(path);
  Config cfg = LoadConfig();
  if (change(cfg)) Save(cfg);
}

std::string firstOf(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts)
    if (!t.empty()) return std::string(t);
  return "";
}

std::string firstOf(const std::vector<std::string>& texts) {
  for (const std::string& t : texts)
    if (!t.empty()) return t;
  return "";
}

// ---------------------------------------------------------------------------

std::string locationArg::path() const {
  if (!id.empty()) return "id/" + go::pathEscape(id);
  if (!owner.empty()) return go::pathEscape(owner) + "/" + go::pathEscape(name);
  return "";
}

locationArg parseLocationArg(std::string_view text) {
  locationArg a;
  if (text.starts_with("loc_")) {
    a.id = std::string(text);
    return a;
  }
  if (size_t slash = text.find('/'); slash != std::string_view::npos) {
    std::string_view owner = text.substr(0, slash), name = text.substr(slash + 1);
    if (api::ValidName(owner) && api::ValidName(name)) {
      a.owner = std::string(owner);
      a.name = std::string(name);
      return a;
    }
  } else if (api::ValidName(text)) {
    a.name = std::string(text);
    return a;
  }
  throw go::errorf("location %q: name it as OWNER/NAME, NAME or its ID", text);
}

api::RegisteredLocation findPlatformLocation(sdk::Client& platform, std::string_view ref) {
  locationArg a = parseLocationArg(ref);
  // Every page: a namesake on any page makes the name ambiguous.
  auto items = platform.ListItems<api::RegisteredLocation>(httpx::Context::background(), sdk::paths::kLocations);
  std::vector<api::RegisteredLocation> found;
  for (const api::RegisteredLocation& l : items.value_or(std::vector<api::RegisteredLocation>{})) {
    bool match = !a.id.empty() ? l.ID == a.id : (l.Name == a.name && (a.owner.empty() || l.Owner == a.owner));
    if (match) found.push_back(l);
  }
  if (found.size() == 1) return found[0];
  if (found.empty()) throw go::errorf("no location %s among those you can use (vost location list)", ref);
  std::string names;
  for (size_t i = 0; i < found.size(); i++) names += (i ? ", " : "") + found[i].String();
  throw go::errorf("several locations you can use are named %s: name the owner too (%s)", ref, names);
}

std::string platformLocationPath(sdk::Client& platform, std::string_view ref) {
  locationArg a = parseLocationArg(ref);
  if (std::string p = a.path(); !p.empty()) return "/v1/locations/" + p;
  api::RegisteredLocation l = findPlatformLocation(platform, ref);
  return "/v1/locations/" + go::pathEscape(l.Owner) + "/" + go::pathEscape(l.Name);
}

std::string proxyLocation(Context& ctx, std::string_view ref) {
  if (ref.empty() && !ctx.LocationID.empty()) return "id/" + go::pathEscape(ctx.LocationID);
  std::string text = firstOf({ref, ctx.Location});
  if (text.empty())
    throw go::Error("no location selected: pass --location or set one with `vost context set-location`");
  locationArg a = parseLocationArg(text);
  if (std::string p = a.path(); !p.empty()) return p;
  sdk::Client platform = newClient(ctx, "-", false);
  return "id/" + go::pathEscape(findPlatformLocation(platform, text).ID);
}

void migrateContextLocation(const std::string& name, Context& ctx, std::ostream& err) {
  if (!ctx.isPlatform() || ctx.Location.empty() || !ctx.LocationID.empty()) return;
  api::RegisteredLocation found;
  try {
    sdk::Client platform = newClient(ctx, "-", false);
    found = findPlatformLocation(platform, ctx.Location);
  } catch (const std::exception& e) {
    throw go::errorf("context %q: %w; choose one with `vost context set-location OWNER/NAME`", name, e);
  }
  std::string expected = ctx.Location;
  ctx.Location = found.String();
  ctx.LocationID = found.ID;
  saveContextLocation(name, expected, found.ID, found.Name, found.Owner);
  err << go::sprintf("Context %q now names its location %s (%s).\n", name, go::escapeControls(found.String(), "\t"),
                     go::escapeControls(found.ID, "\t"));
}

void saveContextLocation(const std::string& name, const std::string& expected, const std::string& id,
                         const std::string& locName, const std::string& owner) {
  updateConfig([&](Config& cfg) {
    auto it = cfg.Contexts.find(name);
    if (it == cfg.Contexts.end() || it->second.Location != expected) return false;
    it->second.Location = owner + "/" + locName;
    it->second.LocationID = id;
    return true;
  });
}

}  // namespace vost::cli
