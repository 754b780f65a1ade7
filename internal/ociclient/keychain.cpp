// Registry logins as the container tools keep them: docker's config.json,
// podman's auth.json (the same form) and docker-credential-NAME helpers. Read
// only; nothing here writes a credential anywhere.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "internal/gocompat/format.h"
#include "internal/gocompat/io.h"
#include "internal/gocompat/regexp.h"
#include "internal/ociclient/ociclient.h"

extern char** environ;

namespace vost::ociclient {
namespace {

using json = nlohmann::json;

// What a helper may print; more is refused rather than held.
constexpr size_t kMaxHelperOutput = 64 << 10;
constexpr size_t kMaxCredentialFile = 16 << 20;

// clear() alone sets the length to zero and leaves the bytes in memory. They are overwritten
// first, by a call that the compiler won't drop as a useless write.
void wipeString(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

std::string lowerASCII(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "https://host:port/v1/" -> "host:port"; "host:port" stays.
std::string hostOfKey(std::string_view key) {
  for (std::string_view scheme : {"https://", "http://"})
    if (key.substr(0, scheme.size()) == scheme) key.remove_prefix(scheme.size());
  return lowerASCII(std::string(key.substr(0, key.find('/'))));
}

bool isDefaultRegistry(const std::string& registry) {
  return registry == ociref::kDefaultRegistry;
}

// Whether a key of a credential file names the registry.
bool keyNames(const std::string& key, const std::string& registry) {
  std::string host = hostOfKey(key);
  if (host == lowerASCII(registry)) return true;
  return isDefaultRegistry(registry) && host == ociref::kDefaultRegistryShort;
}

// The server URL a helper knows the registry under (the public registry by
// its legacy index URL, as docker stores it).
std::string helperServer(const std::string& registry) {
  return isDefaultRegistry(registry) ? "https://index.docker.io/v1/" : registry;
}

// The member of an object whose key names the registry: an exact key first.
const json* findEntry(const json& obj, const std::string& registry) {
  if (!obj.is_object()) return nullptr;
  // The order matters: the exact key, then the legacy index URL for the default registry, then a
  // key whose host matches. In that last step the first match in the object's sorted key order
  // wins. The pointer leads into obj and is good only while obj lives.
  if (auto it = obj.find(registry); it != obj.end()) return &*it;
  if (isDefaultRegistry(registry))
    if (auto it = obj.find("https://index.docker.io/v1/"); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (keyNames(it.key(), registry)) return &*it;
  return nullptr;
}

std::string base64Decode(std::string_view in) {
  std::string out((in.size() / 4 + 1) * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0 || in.size() % 4 != 0) throw go::Error("not base64");
  // EVP_DecodeBlock counts the padding as decoded bytes. Eight characters ending in one '=' give n
  // = 6, of which 5 bytes are real.
  size_t pad = 0;
  if (!in.empty() && in.back() == '=') pad++;
  if (in.size() > 1 && in[in.size() - 2] == '=') pad++;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string stringMember(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One auths entry: "auth" (base64 of user:password) or its parts, or tokens.
Credential fromAuthEntry(const json& e, const std::string& file, const std::string& registry) {
  Credential c;
  if (!e.is_object()) return c;
  if (std::string auth = stringMember(e, "auth"); !auth.empty()) {
    std::string plain;
    try {
      plain = base64Decode(auth);
    } catch (const go::Error&) {
      wipeString(auth);
      throw go::errorf("reading %s: the login of %s is not base64 user:password", file, registry);
    }
    wipeString(auth);
    // Splits at the first colon, so a password may contain more of them: "a:b:c" is user a with
    // password b:c.
    auto colon = plain.find(':');
    if (colon == std::string::npos) {
      wipeString(plain);
      throw go::errorf("reading %s: the login of %s is not user:password", file, registry);
    }
    c.username = plain.substr(0, colon);
    c.password = plain.substr(colon + 1);
    wipeString(plain);
  } else {
    c.username = stringMember(e, "username");
    c.password = stringMember(e, "password");
  }
  c.identityToken = stringMember(e, "identitytoken");
  c.registryToken = stringMember(e, "registrytoken");
  // A token wins over a user name kept beside it.
  if (!c.identityToken.empty() || !c.registryToken.empty()) {
    wipeString(c.username);
    wipeString(c.password);
  }
  return c;
}

std::string findHelper(const std::string& name, const std::string& path) {
  std::string prog = "docker-credential-" + name;
  size_t start = 0;
  // start may equal path.size(), which is the empty entry after a trailing colon. After the last
  // entry it is one more and the loop ends: "/a:/b" has size 5 and gives start 0, 3 and 6.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    // An empty entry would mean the working folder: never run a program from there.
    if (dir.empty() || dir[0] != '/') continue;
    std::string full = dir + "/" + prog;
    struct stat st;
    // The file must be a regular one as well as executable, since folders can pass the X_OK test
    // too. The first hit in PATH order wins.
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
  }
  throw go::errorf("%s is not on PATH", prog);
}

// One line of a helper's complaint, fit for an error message.
std::string firstLine(std::string_view s) {
  s = s.substr(0, s.find('\n'));
  std::string out;
  // Control bytes become '?', so a helper can't put terminal codes into the message; at most 200
  // bytes are taken.
  for (char c : s.substr(0, 200)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return out;
}

// The output may hold a password, so the destructor wipes it however the holder's scope ends, by
// return or by exception.
struct HelperResult {
  std::string out;
  int status = -1;
  ~HelperResult() { wipeString(out); }
};

// Runs PROG get with the server on standard input; its standard output, at
// most kMaxHelperOutput bytes, within the time-out.
HelperResult runHelper(const std::string& prog, const std::string& server, go::Duration timeout) {
  // Standard input is a socket: a helper that ends without reading it makes
  // the write fail (MSG_NOSIGNAL) instead of raising SIGPIPE in this process.
  int in[2], out[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
    throw go::errorf("running %s: %s", prog, go::errnoText(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    throw go::errorf("running %s: %s", prog, go::errnoText(e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Both pairs are close-on-exec. The copies that dup2 makes on 0 and 1 don't have that flag, so
  // the child keeps these and loses the originals.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string arg0 = prog, arg1 = "get";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw go::errorf("running %s: %s", prog, go::errnoText(rc));
  }
  // The server name is short: it fits the socket's buffer at once.
  std::string line = server + "\n";
  // A failed write is not an error here: the helper may have ended without reading, and its output
  // and exit status decide. Closing the socket afterwards gives it the end of its input.
  [[maybe_unused]] ssize_t w = ::send(in[1], line.data(), line.size(), MSG_NOSIGNAL);
  ::close(in[1]);

  HelperResult r;
  // One deadline covers the whole answer, on a clock that doesn't jump with the system time. A
  // helper that trickles out bytes can't extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeout.Nanoseconds());
  bool timedOut = false, tooLong = false;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    // The remaining time is cut to whole milliseconds, so 1 is added to avoid waking just before
    // the deadline: 2.7 ms count as 2 and wait 3. A single wait is capped at 1000 ms, then the
    // loop checks the deadline again.
    int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    ssize_t k = ::read(out[0], buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    // Zero is the end of the file. It can arrive because this process closed its own copy of
    // out[1] after the spawn; with that still open, the loop would run on to the deadline.
    if (k <= 0) break;
    // Checked before appending, so r.out never grows past 65536 bytes; exactly 65536 are still
    // accepted.
    if (r.out.size() + static_cast<size_t>(k) > kMaxHelperOutput) {
      tooLong = true;
      break;
    }
    r.out.append(buf, static_cast<size_t>(k));
  }
  OPENSSL_cleanse(buf, sizeof buf);
  ::close(out[0]);
  // Must come before waitpid, which would otherwise wait for a helper that may never end. The
  // killed child is still collected below, so no zombie is left.
  if (timedOut || tooLong) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) throw go::errorf("%s did not answer within %v", prog, timeout);
  if (tooLong) throw go::errorf("%s printed more than %d bytes", prog, kMaxHelperOutput);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The whole file; false when it doesn't exist. Credential files are small:
// a larger one is refused rather than held.
bool readFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A path that runs through something other than a folder also counts as a missing file. Other
    // failures, such as a lack of permission, are thrown, so that a login that can't be read isn't
    // mistaken for no login.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw go::errorf("reading %s: %s", path, go::errnoText(errno));
  }
  char buf[8192];
  for (;;) {
    ssize_t k = ::read(fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      int e = errno;
      ::close(fd);
      wipeString(out);
      throw go::errorf("reading %s: %s", path, go::errnoText(e));
    }
    if (k == 0) break;
    out.append(buf, static_cast<size_t>(k));
    if (out.size() > kMaxCredentialFile) {
      ::close(fd);
      wipeString(out);
      throw go::errorf("reading %s: more than %d bytes", path, kMaxCredentialFile);
    }
  }
  OPENSSL_cleanse(buf, sizeof buf);
  ::close(fd);
  return true;
}

// Asks the files in the given order, and the first that yields a credential wins. A file that is
// absent or has no login for the registry is skipped, but an unreadable or malformed one throws
// and the later files aren't tried.
class FileKeychain : public Keychain {
 public:
  explicit FileKeychain(KeychainSources s) : s_(std::move(s)) {}

  Credential resolve(const std::string& registry) const override {
    for (const auto& file : s_.files) {
      std::string text;
      if (!readFile(file, text)) continue;
      json doc = json::parse(text, nullptr, false);
      wipeString(text);
      if (doc.is_discarded() || !doc.is_object()) throw go::errorf("reading %s: not a JSON object", file);
      Credential c = fromFile(doc, file, registry);
      wipeJSON(doc);
      if (!c.empty()) return c;
    }
    return {};
  }

 private:
  KeychainSources s_;

  // Looks in one file for a helper named for this registry, then for the general credsStore, then
  // in auths. Once a helper is named, its answer is final for this file: an auths entry beside it
  // isn't read, even if the helper has no login.
  Credential fromFile(const json& doc, const std::string& file, const std::string& registry) const {
    std::string helper;
    if (auto it = doc.find("credHelpers"); it != doc.end())
      if (const json* e = findEntry(*it, registry); e && e->is_string()) helper = e->get<std::string>();
    if (helper.empty()) helper = stringMember(doc, "credsStore");
    if (!helper.empty()) return fromHelper(helper, file, registry);
    if (auto it = doc.find("auths"); it != doc.end())
      if (const json* e = findEntry(*it, registry)) return fromAuthEntry(*e, file, registry);
    return {};
  }

  Credential fromHelper(const std::string& name, const std::string& file, const std::string& registry) const {
    // The name becomes part of a program path: a name with a folder in it
    // would run any program.
    static const go::Regexp nameRe("[A-Za-z0-9][A-Za-z0-9._-]*");
    if (!nameRe.match(name)) throw go::errorf("reading %s: %q is not a credential helper name", file, name);
    std::string prog = findHelper(name, s_.path);
    HelperResult r = runHelper(prog, helperServer(registry), s_.helperTimeout);
    if (r.status != 0) {
      // A helper that has no login fails with this text. That is no error here: the empty
      // credential lets resolve go on to the next file.
      if (r.out.find("credentials not found") != std::string::npos) return {};
      throw go::errorf("%s get %s: %s", prog, helperServer(registry),
                       r.out.empty() ? go::sprintf("exit status %d", r.status) : firstLine(r.out));
    }
    json doc = json::parse(r.out, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
      throw go::errorf("%s get %s: the answer is not a JSON object", prog, helperServer(registry));
    Credential c;
    std::string user = stringMember(doc, "Username"), secret = stringMember(doc, "Secret");
    if (user == "<token>") {
      c.identityToken = std::move(secret);
    } else {
      c.username = std::move(user);
      c.password = std::move(secret);
    }
    wipeJSON(doc);
    return c;
  }

  // Overwrites the strings of a parsed document that may hold secrets.
  static void wipeJSON(json& j) {
    if (j.is_string()) {
      wipeString(j.get_ref<std::string&>());
    } else if (j.is_structured()) {
      for (auto& v : j) wipeJSON(v);
    }
  }
};

// Compares the registry name exactly, without the lower-casing and scheme removal of the file
// lookup. Of duplicate names the first wins.
class StaticKeychain : public Keychain {
 public:
  explicit StaticKeychain(std::vector<std::pair<std::string, Credential>> m) : m_(std::move(m)) {}
  Credential resolve(const std::string& registry) const override {
    for (const auto& [k, c] : m_)
      if (k == registry) return c;
    return {};
  }

 private:
  std::vector<std::pair<std::string, Credential>> m_;
};

}  // namespace

void Credential::wipe() {
  wipeString(username);
  wipeString(password);
  wipeString(identityToken);
  wipeString(registryToken);
}

KeychainSources containerToolSources() {
  KeychainSources s;
  auto env = [](const char* name) {
    // getenv gives null for an unset variable, and a string can't be built from null. Unset and
    // empty therefore look the same to the code below.
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  // The order of these lines is the order in which resolve asks the files. An unset variable adds
  // no file; with none added, each registry resolves to an empty credential.
  if (std::string f = env("REGISTRY_AUTH_FILE"); !f.empty()) s.files.push_back(f);
  if (std::string d = env("XDG_RUNTIME_DIR"); !d.empty()) s.files.push_back(d + "/containers/auth.json");
  if (std::string h = env("HOME"); !h.empty()) s.files.push_back(h + "/.docker/config.json");
  s.path = env("PATH");
  return s;
}

std::shared_ptr<const Keychain> fileKeychain(KeychainSources sources) {
  return std::make_shared<FileKeychain>(std::move(sources));
}

namespace {
class EnvKeychain : public Keychain {
 public:
  // Reads the environment at each call, so a change made after the keychain was created is seen. A
  // keychain from fileKeychain keeps the sources it was given.
  Credential resolve(const std::string& registry) const override {
    return FileKeychain(containerToolSources()).resolve(registry);
  }
};
}  // namespace

std::shared_ptr<const Keychain> defaultKeychain() {
  return std::make_shared<EnvKeychain>();
}

std::shared_ptr<const Keychain> staticKeychain(std::vector<std::pair<std::string, Credential>> byRegistry) {
  return std::make_shared<StaticKeychain>(std::move(byRegistry));
}

}  // namespace vost::ociclient
