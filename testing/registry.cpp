/*
 * Starts docker-registry on a local port and writes OCI image layouts that skopeo can push to it.
 * The Registry constructor first writes the certificates and logins, then repeats three steps
 * until the server answers: pick a port, write the configuration, spawn the process. Impl holds
 * the folder, port and pid these steps share. In a layout, blob is the base of everything: layers,
 * manifests and indexes are stored through it and return descriptors, which the next level embeds
 * and tag finally lists in index.json.
 */
#include "testing/registry.h"

#include <crypt.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/fake_server.h"

namespace vost::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::string sha256Of(std::string_view bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "sha256:";
  for (unsigned char c : md) {
    // Each byte gives two digits, high half first: 0xaf gives index 10, "a", then index 15, "f".
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string htpasswdLine(const std::string& user, const std::string& password) {
  // With a null pointer and length 0 the library draws the random bytes itself. The salt it
  // returns is allocated and belongs to the caller.
  const char* salt = crypt_gensalt_ra("$2y$", 4, nullptr, 0);
  if (!salt) throw std::runtime_error("htpasswd: bcrypt is not available");
  crypt_data data{};
  const char* hash = crypt_r(password.c_str(), salt, &data);
  // Freed before the check so that the throw leaks nothing; hash points into data, not into the
  // salt.
  std::free(const_cast<char*>(salt));
  if (!hash || hash[0] == '*') throw std::runtime_error("htpasswd: bcrypt failed");
  return user + ":" + hash;
}

namespace {

// A file that cannot be opened gives an empty string, so an error message can be built even when
// there is no log.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A GET of /v2/ that a docker registry answers with its API version header;
// false on anything else (nothing listening yet, another program on the port).
bool answersAsRegistry(int port, bool tls) {
  try {
    asio::io_context ioc;
    beast::tcp_stream tcp(ioc);
    tcp.expires_after(std::chrono::seconds(2));
    tcp.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    http::request<http::empty_body> req{http::verb::get, "/v2/", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::connection, "close");
    http::response<http::string_body> res;
    beast::flat_buffer buf;
    if (tls) {
      asio::ssl::context ctx(asio::ssl::context::tls_client);
      // The probe asks only whether a registry is listening, so it accepts whatever certificate is
      // presented.
      ctx.set_verify_mode(asio::ssl::verify_none);
      beast::ssl_stream<beast::tcp_stream&> s(tcp, ctx);
      s.handshake(asio::ssl::stream_base::client);
      http::write(s, req);
      http::read(s, buf, res);
    } else {
      http::write(tcp, req);
      http::read(tcp, buf, res);
    }
    // The status is not looked at: a registry with logins answers 401 here, and that counts as
    // ready too.
    return res.count("Docker-Distribution-Api-Version") > 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

struct Registry::Impl {
  TempDir dir;
  RegistryOptions opts;
  std::optional<Cert> ca;
  int port = 0;
  pid_t pid = -1;

  void writeConfig() {
    std::string cfg =
        "version: 0.1\n"
        "log:\n  level: error\n  accesslog:\n    disabled: true\n"
        "storage:\n  filesystem:\n    rootdirectory: " +
        dir.file("storage") +
        "\n  delete:\n    enabled: true\n"
        "http:\n  addr: 127.0.0.1:" +
        std::to_string(port) + "\n  secret: test-secret\n";
    // These lines are indented by two spaces and so belong to the http block, which must still be
    // the last one written; auth starts a new top-level block and has to follow.
    if (opts.tls) cfg += "  tls:\n    certificate: " + dir.file("tls.crt") + "\n    key: " + dir.file("tls.key") + "\n";
    if (!opts.users.empty()) cfg += "auth:\n  htpasswd:\n    realm: test\n    path: " + dir.file("htpasswd") + "\n";
    dir.write("config.yml", cfg);
  }

  void spawn() {
    // O_TRUNC empties the log at each attempt, so an error quotes the last attempt only. The
    // copies made by dup2 stay open in the child although this descriptor is O_CLOEXEC.
    int log = ::open(dir.file("registry.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, log, 1);
    posix_spawn_file_actions_adddup2(&fa, log, 2);
    std::string prog = "/usr/bin/docker-registry", serve = "serve", cfg = dir.file("config.yml");
    char* argv[] = {prog.data(), serve.data(), cfg.data(), nullptr};
    std::string path = "PATH=/usr/bin:/bin";
    char* envp[] = {path.data(), nullptr};
    int rc = ::posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&fa);
    ::close(log);
    // posix_spawn returns the error number itself instead of setting errno.
    if (rc != 0) throw std::runtime_error("cannot start docker-registry: " + std::string(std::strerror(rc)));
  }

  // True once it answers; false when it ended (its port was taken).
  bool waitReady() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // Tested before the probe: once this child has ended, a registry of some other program on
      // the same port must not be taken for it.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      if (answersAsRegistry(port, opts.tls)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The throw leaves the constructor, so ~Registry will not run and the process has to be ended
    // here.
    stop();
    throw std::runtime_error("docker-registry did not answer within 30 s:\n" + readFile(dir.file("registry.log")));
  }

  // May be called again: after the first time pid is -1 and it returns at once. The process is
  // reaped as well as killed, so no zombie remains.
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
  }
};

Registry::Registry(RegistryOptions opts) : i_(std::make_unique<Impl>()) {
  i_->opts = std::move(opts);
  i_->dir.mkdir("storage");
  if (i_->opts.tls) {
    i_->ca = i_->opts.ca ? *i_->opts.ca : Cert::authority("Registry Test CA");
    Cert leaf = i_->ca->serving();
    // The server's own certificate must come first in the file, followed by the one that issued
    // it.
    i_->dir.write("tls.crt", leaf.pem() + i_->ca->pem());
    i_->dir.write("tls.key", leaf.keyPem(), 0600);
    i_->dir.write("certs/ca.crt", i_->ca->pem());
  }
  if (!i_->opts.users.empty()) {
    std::string lines;
    for (const auto& [u, p] : i_->opts.users) lines += htpasswdLine(u, p) + "\n";
    i_->dir.write("htpasswd", lines);
  }
  // The kernel picks a free port; docker-registry can only be told one, so a
  // port taken in between makes it end, and another is picked.
  for (int attempt = 0; attempt < 5; attempt++) {
    i_->port = closedPort();
    i_->writeConfig();
    i_->spawn();
    // Only a registry that ended early leads to another attempt; one that runs without answering
    // makes waitReady throw.
    if (i_->waitReady()) return;
  }
  throw std::runtime_error("docker-registry did not start:\n" + readFile(i_->dir.file("registry.log")));
}

Registry::~Registry() {
  i_->stop();
}

std::string Registry::host() const {
  return "127.0.0.1:" + std::to_string(i_->port);
}

int Registry::port() const {
  return i_->port;
}

std::string Registry::url() const {
  return (i_->opts.tls ? "https://" : "http://") + host();
}

const Cert& Registry::ca() const {
  if (!i_->ca) throw std::logic_error("the registry serves plain HTTP: it has no CA");
  return *i_->ca;
}

// The constructor fills this folder only when tls is set.
std::string Registry::certDir() const {
  return i_->dir.file("certs");
}

std::string Registry::caFile() const {
  return i_->dir.file("certs/ca.crt");
}

std::string Registry::storage() const {
  return i_->dir.file("storage");
}

// The static is built once even if threads race to the first call; if the constructor throws, the
// next call tries again.
Registry& sharedRegistry() {
  static Registry reg;
  return reg;
}

// ---- skopeo ----

RunResult skopeo(const std::vector<std::string>& args) {
  // home is declared before policy because policy is a file in it; both are shared by all calls in
  // the program.
  static TempDir home;
  static const std::string policy = home.write("policy.json", R"({"default":[{"type":"insecureAcceptAnything"}]})");
  RunSpec spec;
  spec.program = "/usr/bin/skopeo";
  // --policy is a global option of skopeo, so it goes before the subcommand that args begins with.
  spec.args = {"--policy", policy};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}, {"TMPDIR", home.path().string()}};
  spec.timeout = std::chrono::seconds(300);
  return runProgram(spec);
}

// ---- OCI image layouts ----

std::string OCILayout::Desc::json() const {
  // The strings go in without JSON escaping, so they must not hold quotes or backslashes that need
  // it.
  std::string out =
      R"({"mediaType":")" + mediaType + R"(","digest":")" + digest + R"(","size":)" + std::to_string(size);
  if (!extra.empty()) out += "," + extra;
  return out + "}";
}

// Starts with an empty index.json, replacing one already in the folder, so a layout opened again
// loses its earlier tags.
OCILayout::OCILayout(std::string dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_ + "/blobs/sha256");
  std::ofstream(dir_ + "/oci-layout") << R"({"imageLayoutVersion":"1.0.0"})";
  std::ofstream(dir_ + "/index.json") << R"({"schemaVersion":2,"manifests":[]})";
}

OCILayout::Desc OCILayout::blob(std::string_view bytes, std::string mediaType) {
  Desc d{std::move(mediaType), sha256Of(bytes), static_cast<int64_t>(bytes.size()), ""};
  // substr(7) drops "sha256:", leaving the 64 hex digits that name the file. Equal bytes get the
  // same name, so storing them twice leaves one blob.
  std::ofstream(dir_ + "/blobs/sha256/" + d.digest.substr(7), std::ios::binary)
      .write(bytes.data(), std::streamsize(bytes.size()));
  return d;
}

OCILayout::Desc OCILayout::gzipLayer(std::string_view bytes) {
  z_stream z{};
  // 16 + 15: a gzip member with the largest window.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound gives the largest size the output can reach, so one deflate call with Z_FINISH is
  // enough and no loop is needed.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return blob(out, "application/vnd.oci.image.layer.v1.tar+gzip");
}

// Embeds descriptors without storing what they describe, so the config and layers should already
// have gone through blob or gzipLayer.
OCILayout::Desc OCILayout::manifest(const Desc& config, const std::vector<Desc>& layers, std::string artifactType) {
  std::string m = R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":)" +
                  config.json() + R"(,"layers":[)";
  for (size_t i = 0; i < layers.size(); i++) m += (i ? "," : "") + layers[i].json();
  m += "]";
  if (!artifactType.empty()) m += R"(,"artifactType":")" + artifactType + "\"";
  m += "}";
  return blob(m, "application/vnd.oci.image.manifest.v1+json");
}

OCILayout::Desc OCILayout::index(const std::vector<Desc>& manifests) {
  std::string m = R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[)";
  for (size_t i = 0; i < manifests.size(); i++) m += (i ? "," : "") + manifests[i].json();
  m += "]}";
  return blob(m, "application/vnd.oci.image.index.v1+json");
}

// Rewrites index.json from all tags so far. A name used twice is listed twice, as earlier entries
// are not replaced.
void OCILayout::tag(const std::string& name, const Desc& d) {
  tags_.emplace_back(name, d);
  std::string idx = R"({"schemaVersion":2,"manifests":[)";
  for (size_t i = 0; i < tags_.size(); i++) {
    Desc t = tags_[i].second;
    // Works on a copy, so the stored descriptor stays as given. An extra of "platform":{...}
    // becomes "platform":{...},"annotations":{...}; it should hold no annotations of its own, or
    // the member would appear twice.
    t.extra = (t.extra.empty() ? "" : t.extra + ",") + R"("annotations":{"org.opencontainers.image.ref.name":")" +
              tags_[i].first + "\"}";
    idx += (i ? "," : "") + t.json();
  }
  idx += "]}";
  std::ofstream(dir_ + "/index.json", std::ios::trunc) << idx;
}

}  // namespace vost::testing
