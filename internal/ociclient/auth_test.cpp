// What a real registry won't show: token services, redirects, upload
// locations, replies that must be refused, and registries that aren't on
// this machine. The recording fake server plays the registry.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "internal/gocompat/format.h"
#include "internal/gocompat/urlescape.h"
#include "internal/ociclient/ociclient.h"
#include "testing/errors.h"
#include "testing/fake_server.h"

namespace vost::ociclient {
namespace {

using testing::errorOf;
using testing::FakeServer;
using testing::RecordedRequest;
using testing::Reply;

ociref::Reference parse(const std::string& text) {
  return ociref::parseReference(text);
}

const std::string kManifest = R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json"})";

// Header and body are computed from the same bytes, so this reply agrees with itself. The case of
// a false digest header below writes its headers by hand.
Reply manifestReply(const std::string& bytes = kManifest) {
  return Reply{.status = 200,
               .headers = {{"Content-Type", std::string(kOCIManifest)}, {"Docker-Content-Digest", sha256Digest(bytes)}},
               .body = bytes};
}

// The code and message in the body come back in the client's errors. The tests below look for "401
// Unauthorized: UNAUTHORIZED: authentication required", so a change here changes those strings
// too.
Reply challenge(const std::string& value) {
  return Reply{.status = 401,
               .headers = {{"WWW-Authenticate", value}, {"Content-Type", "application/json"}},
               .body = R"({"errors":[{"code":"UNAUTHORIZED","message":"authentication required"}]})"};
}

// Compares the path without its query, so each /token request counts whatever scope it asks for.
// Refused requests are included, and the recorded order is kept, which the uses of back() and [0]
// rely on.
std::vector<RecordedRequest> requestsTo(const FakeServer& s, const std::string& path) {
  std::vector<RecordedRequest> out;
  for (const auto& r : s.requests())
    if (r.path == path) out.push_back(r);
  return out;
}

TEST(Tokens, ScopeServiceAndLoginReachTheTokenService) {
  FakeServer s;
  std::string realm = s.url() + "/token";
  std::string bearer = "Bearer realm=\"" + realm + "\",service=\"fake registry\"";
  int issued = 0;
  s.on("GET", "/token").handle([&](const RecordedRequest&) {
    return Reply{.status = 200, .body = R"({"token":"T)" + std::to_string(++issued) + "\"}"};
  });
  s.on("POST", "/token").json(200, R"({"access_token":"FROM-REFRESH"})");
  // The registry takes only tokens it issued: T1 for pulls, T2 for pushes,
  // FROM-REFRESH and STATIC from the other logins.
  auto gate = [&](std::set<std::string> ok, Reply good) {
    // Copies what it needs, since the handler runs after gate has returned and its parameters are
    // gone. A wrong or missing token gets the full challenge again, as the client takes realm and
    // service from it.
    return [=](const RecordedRequest& r) { return ok.count(r.header("Authorization")) ? good : challenge(bearer); };
  };
  s.on("GET", "/v2/").handle([&](const RecordedRequest&) { return challenge(bearer); });
  s.on("GET", "/v2/team/app/manifests/v1")
      .handle(gate({"Bearer T1", "Bearer FROM-REFRESH", "Bearer STATIC"}, manifestReply()));
  // T1 is not accepted here, so the push passes only if the client asks for a second token with
  // the wider scope.
  s.on("PUT", "/v2/team/app/manifests/v2").handle(gate({"Bearer T2"}, Reply{.status = 201}));

  Options opts;
  opts.keychain = staticKeychain({{s.hostPort(), {"alice", "s3cret"}}});
  std::string host = s.hostPort();
  EXPECT_EQ(getManifest(parse(host + "/team/app:v1"), opts).bytes, kManifest);
  putManifest(parse(host + "/team/app:v2"), kManifest, kOCIManifest, opts);
  // Kept per scope: no new token for a second pull.
  EXPECT_EQ(getManifest(parse(host + "/team/app:v1"), opts).bytes, kManifest);

  auto tokens = requestsTo(s, "/token");
  // Three operations but two tokens: the pull gets T1, the push gets T2, and the second pull uses
  // T1 again. T2 would be refused by the gate on v1.
  ASSERT_EQ(tokens.size(), 2u);
  // The whole query is compared, so the order of the parameters is fixed as well as the escaping:
  // ':' is %3A, '/' is %2F and the space in the service name is '+'.
  EXPECT_EQ(tokens[0].query, "scope=repository%3Ateam%2Fapp%3Apull&service=fake+registry");
  EXPECT_EQ(tokens[1].query, "scope=repository%3Ateam%2Fapp%3Apull%2Cpush&service=fake+registry");
  EXPECT_EQ(tokens[0].header("Authorization"), "Basic YWxpY2U6czNjcmV0");

  // An identity token (a helper's "<token>" user) is exchanged by POST.
  Options refresh;
  Credential idt;
  idt.identityToken = "IDT";
  refresh.keychain = staticKeychain({{host, idt}});
  // The gate on v1 would take T1 as well, so success alone proves little. The POST checked below
  // shows that this login led to an exchange of its own.
  EXPECT_EQ(getManifest(parse(host + "/team/app:v1"), refresh).bytes, kManifest);
  auto posts = s.requests();
  // The last request is the manifest read with the new token, so the exchange is the one before
  // it.
  const RecordedRequest& post = posts[posts.size() - 2];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body,
            "grant_type=refresh_token&refresh_token=IDT&service=fake+registry&scope=repository%3Ateam%2Fapp%3Apull"
            "&client_id=vost");
  EXPECT_FALSE(post.has("Authorization"));

  // A registry token goes to the registry as it is, without the service.
  size_t before = requestsTo(s, "/token").size();
  Options fixed;
  Credential rt;
  rt.registryToken = "STATIC";
  fixed.keychain = staticKeychain({{host, rt}});
  EXPECT_EQ(getManifest(parse(host + "/team/app:v1"), fixed).bytes, kManifest);
  // GET and POST on /token are both counted, so an unchanged number shows that the registry token
  // was neither fetched nor exchanged there.
  EXPECT_EQ(requestsTo(s, "/token").size(), before);
}

// Fixes the retry rule: a refused token leads to one new token and one repeat per call, then the
// error is reported. Without that limit, a registry that refuses every token would keep the client
// asking forever.
TEST(Tokens, ARefusedTokenGetsOneNewChallenge) {
  FakeServer s;
  std::string bearer = "Bearer realm=\"" + s.url() + "/token\",service=\"r\"";
  int issued = 0;
  s.on("GET", "/token").handle([&](const RecordedRequest&) {
    return Reply{.status = 200, .body = R"({"token":"T)" + std::to_string(++issued) + "\"}"};
  });
  s.on("GET", "/v2/").handle([&](const RecordedRequest&) { return challenge(bearer); });
  // T1 works once, then only T2; T3 never.
  int served = 0;
  s.on("GET", "/v2/a/manifests/v1").handle([&](const RecordedRequest& r) {
    std::string a = r.header("Authorization");
    // served goes up with the first good answer, so T1 passes once and is refused afterwards, as
    // an expired token would be. T2 passes at any time.
    if ((a == "Bearer T1" && served == 0) || a == "Bearer T2") {
      served++;
      return manifestReply();
    }
    return challenge(bearer);
  });
  s.on("GET", "/v2/b/manifests/v1").handle([&](const RecordedRequest&) { return challenge(bearer); });
  Options opts;
  std::string host = s.hostPort();
  getManifest(parse(host + "/a:v1"), opts);
  getManifest(parse(host + "/a:v1"), opts);  // T1 refused: one new challenge gives T2
  EXPECT_EQ(issued, 2);
  // The three are T1 accepted, T1 refused and T2 accepted. No manifest request went out without a
  // token, because the challenge at /v2/ had already led to T1.
  EXPECT_EQ(requestsTo(s, "/v2/a/manifests/v1").size(), 3u);
  // Tokens are per repository: b gets its own, is refused, tries one more, and fails.
  std::string err = errorOf([&] { getManifest(parse(host + "/b:v1"), opts); });
  EXPECT_NE(err.find("401 Unauthorized: UNAUTHORIZED: authentication required"), std::string::npos) << err;
  // Repository a used T1 and T2; b adds T3 and T4, both refused, and no T5 follows.
  EXPECT_EQ(issued, 4);
  EXPECT_EQ(requestsTo(s, "/v2/b/manifests/v1").size(), 2u);
  EXPECT_EQ(requestsTo(s, "/token").back().query, "scope=repository%3Ab%3Apull&service=r");
}

// One server plays the registry and another the storage behind it. The blob takes two hops, a
// relative Location inside the registry and then an absolute one to the storage, so a single read
// shows both when the login is passed on and when it is held back.
TEST(Redirects, BlobReadsFollowWithoutCredentialsToAnotherHost) {
  FakeServer storage;
  storage.on("GET", "/store/blob").reply(200, "blob bytes");
  storage.on("GET", "/store/gone").reply(403, "<Error>signature expired</Error>");
  FakeServer reg;
  std::string host = reg.hostPort();
  reg.on("GET", "/v2/").handle([](const RecordedRequest&) { return challenge("Basic realm=\"r\""); });
  std::string digest = sha256Digest("blob bytes");
  // Guards the blob paths of the registry, the redirect target included. A login dropped on the
  // first hop would end in a 401 there instead of the second redirect.
  auto basicGate = [](Reply good) {
    return [good](const RecordedRequest& r) {
      return r.header("Authorization") == "Basic YWxpY2U6czNjcmV0" ? good : challenge("Basic realm=\"r\"");
    };
  };
  reg.on("GET", "/v2/a/blobs/" + digest)
      .handle(basicGate(Reply{.status = 307, .headers = {{"Location", "/v2/a/moved/" + digest}}}));
  reg.on("GET", "/v2/a/moved/" + digest)
      .handle(
          basicGate(Reply{.status = 302, .headers = {{"Location", storage.url() + "/store/blob?X-Signature=secret"}}}));
  std::string gone = sha256Digest("gone");
  reg.on("GET", "/v2/a/blobs/" + gone)
      .handle(
          basicGate(Reply{.status = 307, .headers = {{"Location", storage.url() + "/store/gone?X-Signature=secret"}}}));

  Options opts;
  opts.keychain = staticKeychain({{host, {"alice", "s3cret"}}});
  Blob b = openBlob(parse(host + "/a").repository, digest, opts);
  char buf[64];
  size_t n = b.read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "blob bytes");
  // Same registry, another path: the login goes along; another host: none.
  auto moved = requestsTo(reg, "/v2/a/moved/" + digest);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].header("Authorization"), "Basic YWxpY2U6czNjcmV0");
  auto stored = storage.requests();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0].has("Authorization"));
  EXPECT_EQ(stored[0].query, "X-Signature=secret");

  // The storage's refusal names its URL without the signature.
  std::string err = errorOf([&] { openBlob(parse(host + "/a").repository, gone, opts); });
  EXPECT_EQ(err, "GET " + storage.url() + "/store/gone: 403 Forbidden");
}

TEST(Uploads, LocationsRelativeAbsoluteAndWithAQuery) {
  FakeServer s;
  std::string host = s.hostPort();
  std::string content = "upload me";
  std::string digest = sha256Digest(content);
  s.on("GET", "/v2/").reply(200, "{}");
  s.on("HEAD", "/v2/team/up/blobs/" + digest).reply(404);
  // The two _state values differ so that the checks can tell which reply's Location a request
  // followed: the PATCH must carry a, the PUT must carry b.
  s.on("POST", "/v2/team/up/blobs/uploads/").reply(202, "", {{"Location", "/v2/team/up/blobs/uploads/u1?_state=a"}});
  s.on("PATCH", "/v2/team/up/blobs/uploads/u1")
      .reply(202, "", {{"Location", s.url() + "/v2/team/up/blobs/uploads/u1?_state=b"}});
  s.on("PUT", "/v2/team/up/blobs/uploads/u1").reply(201);
  auto shared = std::make_shared<const std::string>(content);
  // The 9 is the length of "upload me" and comes back as the Content-Length below. The result is
  // true because the HEAD said 404 and the blob really had to be sent.
  EXPECT_TRUE(uploadBlob(parse(host + "/team/up").repository,
                         {digest, 9, [shared] { return std::make_unique<httpx::StringReader>(shared); }, nullptr},
                         Options{}));
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[3].method, "PATCH");
  EXPECT_EQ(reqs[3].target, "/v2/team/up/blobs/uploads/u1?_state=a");
  EXPECT_EQ(reqs[3].body, content);
  EXPECT_EQ(reqs[3].header("Content-Length"), "9");
  EXPECT_EQ(reqs[3].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(reqs[4].method, "PUT");
  // The Location already has a query, so the digest is joined with '&' rather than '?', and its
  // ':' is escaped.
  EXPECT_EQ(reqs[4].target, "/v2/team/up/blobs/uploads/u1?_state=b&digest=" + go::queryEscape(digest));
  EXPECT_EQ(reqs[4].body, "");
}

TEST(Manifests, RepliesThatAreRefused) {
  FakeServer s;
  std::string host = s.hostPort();
  s.on("GET", "/v2/").reply(200, "{}");
  std::string big(5 << 20, ' ');
  s.on("GET", "/v2/a/manifests/big").reply(200, big, {{"Content-Type", std::string(kOCIManifest)}});
  // A chunked reply doesn't announce its length: the first 3 MiB pass and the limit is crossed
  // inside the next 2 MiB. The error can therefore say just "more than 4194304 bytes", while the
  // plain 5 MiB reply is reported with its exact size.
  s.on("GET", "/v2/a/manifests/chunked")
      .chunked(200, {std::string(3 << 20, ' '), std::string(2 << 20, ' ')},
               {{"Content-Type", std::string(kOCIManifest)}});
  s.on("GET", "/v2/a/manifests/liar")
      .reply(200, kManifest,
             {{"Content-Type", std::string(kOCIManifest)}, {"Docker-Content-Digest", sha256Digest("other")}});
  std::string asked = sha256Digest("what was asked");
  // Header and body agree in this reply, so it is caught only by comparing it with the digest in
  // the reference.
  s.on("GET", "/v2/a/manifests/" + asked).then(manifestReply());
  s.on("GET", "/v2/a/manifests/json")
      .reply(200, R"({"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[]})",
             {{"Content-Type", "application/json"}});
  // Exactly 4194304 bytes, the largest size that passes: a check with >= in place of > would
  // refuse it.
  s.on("GET", "/v2/a/manifests/exact").reply(200, std::string(4 << 20, ' '), {{"Content-Type", "text/plain"}});

  struct Case {
    std::string name, ref, want;
  } cases[] = {
      {"5 MiB", "/a:big", host + "/a:big: the manifest is 5242880 bytes, more than 4194304"},
      {"5 MiB chunked", "/a:chunked", host + "/a:chunked: the manifest is more than 4194304 bytes"},
      {"another digest said", "/a:liar",
       host + "/a:liar: the registry returned manifest " + sha256Digest(kManifest) + " as " + sha256Digest("other")},
      {"another manifest by digest", "/a@" + asked,
       host + "/a@" + asked + ": the registry returned manifest " + sha256Digest(kManifest)},
  };
  Options opts;
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { getManifest(parse(host + c.ref), opts); }), c.want) << c.name;

  // application/json: the document's own media type; 4 MiB exactly is read.
  EXPECT_EQ(getManifest(parse(host + "/a:json"), opts).descriptor.mediaType, kOCIIndex);
  EXPECT_EQ(getManifest(parse(host + "/a:exact"), opts).descriptor.size, 4 << 20);
  auto accept = requestsTo(s, "/v2/a/manifests/json")[0].header("Accept");
  EXPECT_EQ(accept,
            "application/vnd.oci.image.manifest.v1+json, application/vnd.oci.image.index.v1+json, "
            "application/vnd.docker.distribution.manifest.v2+json, "
            "application/vnd.docker.distribution.manifest.list.v2+json");
}

// A connection to the fake server whatever host the URL names.
std::function<int()> dialTo(int port) {
  // The port is captured by value, so the function can outlive this call. Its caller receives the
  // open descriptor; after a failed connect it is closed here before the throw.
  return [port] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      throw go::Error("connect: connection refused");
    }
    return fd;
  };
}

// The registry's name is not a loopback one, though the dial function leads to the fake server.
// With insecure off, the plain server must not see a single request; with it on, the request goes
// out but the login stays behind.
TEST(PlainHTTP, NoCredentialsInClearToARegistryElsewhere) {
  for (bool insecure : {false, true}) {
    FakeServer s;
    s.on("GET", "/v2/").handle([](const RecordedRequest&) { return challenge("Basic realm=\"r\""); });
    s.on("GET", "/v2/a/manifests/v1").handle([](const RecordedRequest&) { return challenge("Basic realm=\"r\""); });
    httpx::TransportOptions to;
    to.dial = dialTo(s.port());
    Options opts;
    opts.transport = std::make_shared<httpx::Transport>(to);
    opts.insecure = insecure;
    // A login for exactly this host is at hand, so a missing Authorization header means that it
    // was withheld, not that none was found.
    opts.keychain = staticKeychain({{"registry.example:5000", {"alice", "s3cret"}}});
    std::string err = errorOf([&] { getManifest(parse("registry.example:5000/a:v1"), opts); });
    if (insecure) {
      EXPECT_EQ(err,
                "GET http://registry.example:5000/v2/a/manifests/v1: 401 Unauthorized: UNAUTHORIZED: authentication "
                "required (credentials are not sent to registry.example:5000 over plain HTTP)");
      EXPECT_EQ(requestsTo(s, "/v2/a/manifests/v1").size(), 1u);
    } else {
      // rfind at position 0 tests for a prefix; what follows "tls: " is left open.
      EXPECT_EQ(err.rfind("Get \"https://registry.example:5000/v2/a/manifests/v1\": tls: ", 0), 0u) << err;
      EXPECT_EQ(s.requestCount(), 0u);
    }
    for (const auto& r : s.requests()) EXPECT_FALSE(r.has("Authorization")) << r.target;
  }
}

// insecure is not set here: a loopback address alone allows plain HTTP. The first server is used
// in clear since it doesn't speak TLS; the second does speak it, so its certificate error must
// stand.
TEST(PlainHTTP, LoopbackRegistriesFallBackOnlyWhenTheyDontSpeakTLS) {
  FakeServer plain;
  plain.on("GET", "/v2/").reply(200, "{}");
  plain.on("GET", "/v2/a/manifests/v1").then(manifestReply());
  Options opts;
  EXPECT_EQ(getManifest(parse(plain.hostPort() + "/a:v1"), opts).bytes, kManifest);
  // The scheme is kept: one probe per session.
  EXPECT_EQ(getManifest(parse(plain.hostPort() + "/a:v1"), opts).bytes, kManifest);
  EXPECT_EQ(requestsTo(plain, "/v2/").size(), 1u);

  // HTTPS with a certificate nobody trusts: refused, never asked in clear.
  auto ca = testing::Cert::authority();
  // The authority is made on the spot and not handed to the client, which runs with default
  // Options.
  FakeServer tls({.tls = testing::TLSChain{ca.serving(), {ca}}});
  tls.on("GET", "/v2/a/manifests/v1").then(manifestReply());
  std::string err = errorOf([&] { getManifest(parse(tls.hostPort() + "/a:v1"), Options{}); });
  EXPECT_NE(err.find("certificate"), std::string::npos) << err;
  EXPECT_EQ(tls.requestCount(), 0u);
}

}  // namespace
}  // namespace vost::ociclient
