// The registry client against a real docker-registry (anonymous, htpasswd,
// HTTPS) and against the recording fake server for what a real registry
// won't do (tokens, redirects, bad replies).
#include "testing/registry.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include "internal/gocompat/format.h"
#include "internal/ociclient/ociclient.h"
#include "testing/errors.h"
#include "testing/fake_server.h"

namespace vost::ociclient {
namespace {

using testing::errorOf;
using testing::FakeServer;
using testing::Registry;

ociref::Reference parse(const std::string& text) {
  return ociref::parseReference(text);
}

// Digest and size come from the same bytes, so an upload is consistent until a test changes one of
// its fields. Each call of the factory makes a new reader over the shared string, which the lambda
// keeps alive after this function returns.
BlobUpload bytesUpload(const std::string& bytes) {
  auto shared = std::make_shared<const std::string>(bytes);
  return BlobUpload{sha256Digest(bytes), static_cast<int64_t>(bytes.size()),
                    [shared] { return std::make_unique<httpx::StringReader>(shared); }, nullptr};
}

// Reads until read() returns 0, which marks the end; an empty blob thus gives "" without a single
// append.
std::string readAll(Blob& b) {
  std::string out;
  char buf[4096];
  while (size_t n = b.read(buf, sizeof buf)) out.append(buf, n);
  return out;
}

// Pushes a config, one layer and a manifest naming them; gives the manifest.
std::string pushImage(const std::string& repoRef, const Options& opts, const std::string& layer = "layer bytes") {
  auto r = parse(repoRef);
  // Both blobs go up before the manifest, since a registry may refuse a manifest that names blobs
  // it doesn't hold.
  uploadBlob(r.repository, bytesUpload("{}"), opts);
  uploadBlob(r.repository, bytesUpload(layer), opts);
  // The config is the two bytes "{}", hence the fixed "size":2; the layer's size and digest are
  // worked out from the argument. The text is returned exactly as sent, because the manifest's
  // digest covers its bytes and one more space would change it.
  std::string m = R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{)"
                  R"("mediaType":"application/vnd.oci.image.config.v1+json","size":2,"digest":")" +
                  sha256Digest("{}") + R"("},"layers":[{"mediaType":"application/octet-stream","size":)" +
                  std::to_string(layer.size()) + R"(,"digest":")" + sha256Digest(layer) + R"("}]})";
  putManifest(r, m, kOCIManifest, opts);
  return m;
}

class PlainRegistry : public ::testing::Test {
 protected:
  // Not owned by the fixture. What one test pushes can still be there for the next, so tests that
  // depend on a blob being new use a repository name of their own.
  Registry* reg_ = &testing::sharedRegistry();
};

TEST_F(PlainRegistry, ManifestsAndBlobsRoundTrip) {
  Options opts;
  std::string host = reg_->host();
  std::string m = pushImage(host + "/team/app:v1", opts);

  auto got = getManifest(parse(host + "/team/app:v1"), opts);
  EXPECT_EQ(got.bytes, m);
  EXPECT_EQ(got.descriptor.mediaType, kOCIManifest);
  EXPECT_EQ(got.descriptor.digest, sha256Digest(m));
  EXPECT_EQ(got.descriptor.size, static_cast<int64_t>(m.size()));

  // By digest, and by HEAD.
  EXPECT_EQ(getManifest(parse(host + "/team/app@" + sha256Digest(m)), opts).bytes, m);
  // A HEAD reply has no body, so digest and size have to come from its headers.
  Descriptor d = headManifest(parse(host + "/team/app:v1"), opts);
  EXPECT_EQ(d.digest, sha256Digest(m));
  EXPECT_EQ(d.size, static_cast<int64_t>(m.size()));

  // "layer bytes" is 5 + 1 + 5 = 11 characters, the size expected from both the stat and the
  // opened blob.
  EXPECT_EQ(statBlob(parse(host + "/team/app").repository, sha256Digest("layer bytes"), opts), 11);
  Blob b = openBlob(parse(host + "/team/app").repository, sha256Digest("layer bytes"), opts);
  EXPECT_EQ(b.size(), 11);
  EXPECT_EQ(readAll(b), "layer bytes");

  // A blob the registry has is not sent again; an empty one goes without a PATCH.
  EXPECT_FALSE(uploadBlob(parse(host + "/team/app").repository, bytesUpload("layer bytes"), opts));
  // True means that the content was sent: the empty blob is new to this repository, while
  // pushImage already sent the layer.
  EXPECT_TRUE(uploadBlob(parse(host + "/team/app").repository, bytesUpload(""), opts));
  Blob empty = openBlob(parse(host + "/team/app").repository, sha256Digest(""), opts);
  EXPECT_EQ(readAll(empty), "");
}

TEST_F(PlainRegistry, MissingContentIsA404RegistryError) {
  Options opts;
  std::string host = reg_->host();
  pushImage(host + "/team/missing:v1", opts);
  struct Case {
    std::string name;
    std::function<void()> call;
    // Empty where just the status is checked: a reply without a body can't carry an error code.
    std::string code;
  } cases[] = {
      {"blob", [&] { openBlob(parse(host + "/team/missing").repository, sha256Digest("nope"), opts); }, "BLOB_UNKNOWN"},
      {"stat", [&] { statBlob(parse(host + "/team/missing").repository, sha256Digest("nope"), opts); }, ""},
      {"tag", [&] { getManifest(parse(host + "/team/missing:nope"), opts); }, "MANIFEST_UNKNOWN"},
      {"repository", [&] { getManifest(parse(host + "/team/none:v1"), opts); }, "MANIFEST_UNKNOWN"},
  };
  for (const auto& c : cases) {
    // A call that doesn't throw is recorded and the loop goes on. An error of another type ends
    // the test, because the checks after it dereference re.
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const go::Error& e) {
      auto* re = go::as<RegistryError>(e);
      ASSERT_NE(re, nullptr) << c.name << ": " << e.what();
      EXPECT_EQ(re->status, 404) << c.name;
      if (!c.code.empty()) {
        EXPECT_TRUE(re->hasCode(c.code)) << c.name << ": " << e.what();
      }
      EXPECT_NE(std::string(e.what()).find("http://" + host + "/v2/team/"), std::string::npos) << e.what();
    }
  }
}

TEST_F(PlainRegistry, UploadStreamsAndChecksItsContent) {
  Options opts;
  auto repo = parse(reg_->host() + "/team/stream").repository;
  // A 3 MiB blob read in pieces; progress reaches the size.
  std::string big(3 << 20, 'x');
  // Marks the start of each 4096-byte block with its number, so neighbouring blocks differ and a
  // lost or swapped piece shows. There are 3 MiB / 4096 = 768 blocks; the cast to char makes the
  // marks repeat after 256 of them.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i / 4096);
  BlobUpload up = bytesUpload(big);
  int64_t last = 0;
  up.progress = [&](int64_t sent) { last = sent; };
  EXPECT_TRUE(uploadBlob(repo, up, opts));
  EXPECT_EQ(last, static_cast<int64_t>(big.size()));
  Blob b = openBlob(repo, up.digest, opts);
  EXPECT_EQ(readAll(b), big);

  // Content shorter than announced fails; content that doesn't hash to the
  // digest is refused by the registry.
  BlobUpload shortOne = bytesUpload("abc");
  // The reader still gives the 3 bytes of "abc" while size says 4. The digest is that of "abcd",
  // which this repository doesn't hold; with the digest of a blob already there, the content would
  // not be sent at all.
  shortOne.size = 4;
  shortOne.digest = sha256Digest("abcd");
  EXPECT_NE(errorOf([&] { uploadBlob(repo, shortOne, opts); }).find("the content ended after 3 of 4 bytes"),
            std::string::npos);
  BlobUpload wrong = bytesUpload("abcd");
  // The length is right here, 4 bytes, and just the digest is off, so the refusal comes from the
  // registry, with its code in the error text.
  wrong.digest = sha256Digest("abce");
  std::string err = errorOf([&] { uploadBlob(repo, wrong, opts); });
  EXPECT_NE(err.find("DIGEST_INVALID"), std::string::npos) << err;
}

TEST_F(PlainRegistry, CancelledContextSendsNothing) {
  Options opts;
  opts.ctx = httpx::Context().withCancel();
  // Cancelled before the first request, so the error has to come from the context and not from a
  // reply.
  opts.ctx.cancel();
  std::string err = errorOf([&] { getManifest(parse(reg_->host() + "/team/app:v1"), opts); });
  EXPECT_NE(err.find("context canceled"), std::string::npos) << err;
}

TEST(RegistryTLS, VerifiedWithItsCAAndNeverInClearAfterACertificateFailure) {
  Registry reg({.tls = true});
  std::string host = reg.host();
  {
    // An unknown CA: a certificate error, not a fall-back to plain HTTP.
    Options opts;
    // Conn::base() may try a loopback registry over plain HTTP, but it rethrows a CertificateError
    // at once. The error therefore names the probe's URL, /v2/, and not the manifest's.
    std::string err = errorOf([&] { getManifest(parse(host + "/team/tls:v1"), opts); });
    EXPECT_NE(err.find("Get \"https://" + host + "/v2/\""), std::string::npos) << err;
    EXPECT_NE(err.find("certificate"), std::string::npos) << err;
  }
  httpx::TransportOptions to;
  // Throwing refuses the chain, returning accepts it. The empty check comes first, as back() on an
  // empty vector is undefined. X509_cmp gives 0 for equal certificates, so the last one in the
  // chain must be the test CA.
  to.tls.verify = [ca = reg.ca()](const std::vector<X509*>& chain, const std::string&) {
    if (chain.empty() || X509_cmp(chain.back(), ca.x509()) != 0) throw go::Error("not our CA");
  };
  Options opts;
  // A transport set in the options takes the place of the session's own in Conn::transport(),
  // which is how the custom check gets used.
  opts.transport = std::make_shared<httpx::Transport>(to);
  std::string m = pushImage(host + "/team/tls:v1", opts);
  EXPECT_EQ(getManifest(parse(host + "/team/tls:v1"), opts).bytes, m);
  // Another client reads the image as a cross-check: --raw prints the manifest unformatted, so the
  // output must equal m byte for byte.
  auto r = testing::skopeo({"inspect", "--raw", "--cert-dir", reg.certDir(), "docker://" + host + "/team/tls:v1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, m);
}

// Logins against a registry with htpasswd users over plain HTTP on loopback,
// as a new user has them: docker's config.json, podman's auth file, a
// credential helper.
class LoginRegistry : public ::testing::Test {
 protected:
  // googletest calls this once before the suite's first test, so the tests share one registry,
  // while each test gets a new fixture object and with it its own dir_.
  static void SetUpTestSuite() { reg_ = new Registry({.users = {{"alice", "s3cret"}}}); }
  static void TearDownTestSuite() {
    delete reg_;
    reg_ = nullptr;
  }
  static Registry* reg_;
  testing::TempDir dir_;
};
Registry* LoginRegistry::reg_ = nullptr;

TEST_F(LoginRegistry, CredentialsFromTheContainerToolsPass) {
  std::string host = reg_->host();
  std::string aliceB64 = "YWxpY2U6czNjcmV0";  // alice:s3cret
  // Follows docker's helper protocol: the server's name comes on stdin and the login goes out as
  // JSON. For another server it prints a message and exits with 1. Mode 0755 lets it run, and the
  // end of its name, "test", is what the cases refer to.
  dir_.write("bin/docker-credential-test",
             "#!/bin/sh\nread server\n"
             "if [ \"$server\" = \"" +
                 host +
                 "\" ]; then\n"
                 "  echo '{\"ServerURL\":\"" +
                 host +
                 "\",\"Username\":\"alice\",\"Secret\":\"s3cret\"}'\n"
                 "else\n  echo 'credentials not found in native keychain'; exit 1\nfi\n",
             0755);
  struct Case {
    std::string name;
    // In the credHelpers case the auths entry for the host is empty, so the login has to come from
    // the helper.
    std::string file;  // written as the only credential file
  } cases[] = {
      {"auths", R"({"auths":{")" + host + R"(":{"auth":")" + aliceB64 + R"("}}})"},
      {"auths URL key", R"({"auths":{"http://)" + host + R"(/v1/":{"username":"alice","password":"s3cret"}}})"},
      {"credHelpers", R"({"credHelpers":{")" + host + R"(":"test"},"auths":{")" + host + R"(":{}}})"},
      {"credsStore", R"({"credsStore":"test"})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string file = dir_.write("auth" + std::to_string(n) + ".json", c.file, 0600);
    Options opts;
    // The absent file comes first to show that a missing one is passed over; path is where the
    // helper is looked up.
    opts.keychain = fileKeychain({.files = {dir_.file("absent.json"), file}, .path = dir_.file("bin")});
    // Raises n after the file name has used it, so auth0.json goes with login0. A repository per
    // case makes each one push afresh.
    std::string repo = host + "/team/login" + std::to_string(n++);
    std::string m;
    ASSERT_NO_THROW(m = pushImage(repo + ":v1", opts)) << c.name;
    EXPECT_EQ(getManifest(parse(repo + ":v1"), opts).bytes, m) << c.name;
  }

  // REGISTRY_AUTH_FILE, as podman sets it, through the default keychain.
  std::string file = dir_.write("podman.json", R"({"auths":{")" + host + R"(":{"auth":")" + aliceB64 + R"("}}})");
  std::string home = dir_.mkdir("home");
  setenv("REGISTRY_AUTH_FILE", file.c_str(), 1);
  // An empty home and no runtime directory keep the credential files of the user running the test
  // out of the result.
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  Options opts;
  opts.keychain = defaultKeychain();
  EXPECT_NO_THROW(pushImage(host + "/team/podman:v1", opts));
  unsetenv("REGISTRY_AUTH_FILE");
}

TEST_F(LoginRegistry, RefusedWithoutOrWithAWrongLogin) {
  std::string host = reg_->host();
  struct Case {
    std::string name;
    std::shared_ptr<const Keychain> keychain;
    // Text the error must contain; empty means that it must not speak of a missing login at all,
    // since one was found and refused.
    std::string hint;
  } cases[] = {
      {"anonymous", nullptr, "(no login for " + host + ": docker login or podman login keeps one)"},
      {"another registry's login", staticKeychain({{"other:5000", {"alice", "s3cret"}}}), "(no login for"},
      {"wrong password", staticKeychain({{host, {"alice", "wrong"}}}), ""},
  };
  for (const auto& c : cases) {
    Options opts;
    opts.keychain = c.keychain;
    try {
      getManifest(parse(host + "/team/x:v1"), opts);
      ADD_FAILURE() << c.name;
    } catch (const go::Error& e) {
      auto* re = go::as<RegistryError>(e);
      ASSERT_NE(re, nullptr) << c.name << ": " << e.what();
      EXPECT_EQ(re->status, 401) << c.name;
      std::string text = e.what();
      // rfind with position 0 matches at the start or not at all, so this is a prefix check.
      EXPECT_EQ(text.rfind("GET http://" + host + "/v2/team/x/manifests/v1: 401 Unauthorized: UNAUTHORIZED: ", 0), 0u)
          << text;
      if (c.hint.empty())
        EXPECT_EQ(text.find("(no login"), std::string::npos) << text;
      else
        EXPECT_NE(text.find(c.hint), std::string::npos) << text;
      // Neither the right password nor the wrong one may show up in the message.
      EXPECT_EQ(text.find("s3cret"), std::string::npos);
      EXPECT_EQ(text.find("wrong"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vost::ociclient
