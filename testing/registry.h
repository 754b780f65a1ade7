// A real OCI registry for tests: Debian's docker-registry (distribution 2.8)
// on 127.0.0.1, a port the kernel picked, storage in a temporary folder,
// optionally HTTPS with a CA made at test time and htpasswd logins (bcrypt,
// made at test time). Also skopeo, the peer that checks what we push, and
// OCI image layouts written at test time for skopeo to push.
//
//   testing::Registry reg({.users = {{"alice", "s3cret"}}});
//   ... push to reg.host() + "/team/kit:1" ...
//   auto r = testing::skopeo({"inspect", "--raw", "--tls-verify=false",
//                             "--creds", "alice:s3cret", "docker://" + reg.host() + "/team/kit:1"});
//
//   testing::OCILayout layout(dir.mkdir("oci"));
//   auto cfg = layout.blob("{}", "application/vnd.oci.image.config.v1+json");
//   auto m = layout.manifest(cfg, {layout.blob("layer", "application/vnd.oci.image.layer.v1.tar")});
//   layout.tag("v1", m);
//   testing::skopeo({"copy", "--dest-tls-verify=false", "oci:" + layout.dir() + ":v1", "docker://..."});
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/certs.h"
#include "testing/runner.h"
#include "testing/tempdir.h"

namespace vost::testing {

struct RegistryOptions {
  // Serve HTTPS with a certificate for 127.0.0.1 and localhost issued by
  // this CA (one is made when absent).
  bool tls = false;
  std::optional<Cert> ca;
  // htpasswd logins (user, password); none: anonymous access.
  std::vector<std::pair<std::string, std::string>> users;
};

class Registry {
 public:
  // Starts the registry and returns once it answers (within a bound; throws
  // with the registry's log otherwise).
  explicit Registry(RegistryOptions opts = {});
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // "127.0.0.1:PORT": the registry part of a reference.
  std::string host() const;
  int port() const;
  // "http://127.0.0.1:PORT" or https.
  std::string url() const;
  // The CA of an HTTPS registry, and a folder holding it as ca.crt
  // (skopeo's --cert-dir).
  const Cert& ca() const;
  std::string certDir() const;
  // The CA's PEM file (SSL_CERT_FILE).
  std::string caFile() const;
  // The registry's storage folder.
  std::string storage() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> i_;
};

// An anonymous plain-HTTP registry shared by the tests of one program:
// started at first use, stopped at exit. Each test uses repositories of its own.
Registry& sharedRegistry();

// A bcrypt htpasswd line "user:$2y$..." (cost 4: fast, as tests want).
std::string htpasswdLine(const std::string& user, const std::string& password);

// Runs skopeo with a policy that accepts anything and a clean HOME (no
// logins of the machine's user); stdout, stderr and the exit status.
RunResult skopeo(const std::vector<std::string>& args);

// An OCI image layout (oci-layout, index.json, blobs/sha256/...) written at
// test time.
class OCILayout {
 public:
  struct Desc {
    std::string mediaType;
    std::string digest;
    int64_t size = 0;
    // Extra descriptor members, written as given (`"platform":{...}`).
    std::string extra;
    // `{"mediaType":...,"digest":...,"size":...}` with the extra members.
    std::string json() const;
  };

  explicit OCILayout(std::string dir);
  const std::string& dir() const { return dir_; }

  // Stores the bytes as a blob.
  Desc blob(std::string_view bytes, std::string mediaType);
  // Stores the bytes gzipped as an image layer ("...layer.v1.tar+gzip").
  // skopeo compresses an uncompressed layer as it pushes it, which changes
  // the digests of the layer and of every manifest above it; a compressed
  // one arrives unchanged, so the layout's digests are the registry's.
  Desc gzipLayer(std::string_view bytes);
  // An OCI image manifest of the config and layers, stored.
  Desc manifest(const Desc& config, const std::vector<Desc>& layers, std::string artifactType = "");
  // An OCI image index of the manifests, stored.
  Desc index(const std::vector<Desc>& manifests);
  // Names a manifest or index in index.json (org.opencontainers.image.ref.name).
  void tag(const std::string& name, const Desc& d);

 private:
  std::string dir_;
  std::vector<std::pair<std::string, Desc>> tags_;
};

// "sha256:" and the hex of the SHA-256 of the bytes.
std::string sha256Of(std::string_view bytes);

}  // namespace vost::testing
