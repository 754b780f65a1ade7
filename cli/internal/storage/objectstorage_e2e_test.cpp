// The object-store, bucket, object-credential and endpoint commands run as
// the built binary against a recording fake location: the exact requests it
// receives and what the user reads.
#include <gtest/gtest.h>

#include "api/v1/kinds.h"
#include "testing/fake_location.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

// The account and project that the expected requests are addressed to, with the closing slash, so
// that a plural can follow directly.
constexpr const char* kProject = "/v1/projects/acme/default/";

// The rest is appended unescaped, so a caller writes it as it stands on the wire, such as
// "objectcredentials/a%2Fb" or "buckets?continue=p2".
std::string at(std::string_view rest) {
  return kProject + std::string(rest);
}

// The JSON of a new object up to its spec.
std::string head(std::string_view group, std::string_view kind, std::string_view name) {
  // The object is left open after "spec":, so a row adds its spec and one more closing brace: an
  // empty spec is written "{}}". The names are spliced in without JSON escaping and must not need
  // it.
  return R"({"apiVersion":")" + std::string(api::GroupAPIVersion(group)) + R"(","kind":")" + std::string(kind) +
         R"(","metadata":{"name":")" + std::string(name) + R"("},"spec":)";
}

// The arguments are taken by value, so a base command shared by several rows stays as it was.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A test first sets the replies on server, then runs commands through ok or fails, and last
// compares what server recorded. The recorded requests add up over a whole test, which is why the
// counts checked at the end cover all of its commands.
class ObjectStorageTest : public testing::FakeLocationTest {
 protected:
  // Runs a command that must succeed and returns its standard output.
  std::string ok(const std::vector<std::string>& args) {
    // The failure messages read args[0] and args[1], so a command needs at least two words. EXPECT
    // is used because GoogleTest's ASSERT macros return without a value and don't compile in a
    // function that returns one.
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 0) << args[0] << " " << args[1] << ": " << r.err;
    return r.out;
  }

  // Runs a command that must fail and returns its standard error.
  std::string fails(const std::vector<std::string>& args) {
    auto r = vost.run(args);
    EXPECT_EQ(r.exitCode, 1) << args[0] << " " << args[1];
    // Checked for each failing command, so a partly printed result before an error fails the test
    // too.
    EXPECT_EQ(r.out, "");
    return r.err;
  }

  testing::RecordedRequest last() {
    // Without a request an empty one is returned, so the caller's comparisons fail readably;
    // back() on an empty vector would be undefined.
    auto reqs = server.requests();
    return reqs.empty() ? testing::RecordedRequest{} : reqs.back();
  }

  // A keyed JSON write as the client sends it.
  void expectKeyed(const testing::RecordedRequest& q, std::string_view method, const std::string& target,
                   std::string_view body, std::string_view type = "application/json") {
    EXPECT_EQ(q.method, method);
    EXPECT_EQ(q.target, target);
    // The body is compared as text, not as parsed JSON: the order of the keys counts, and so does
    // leaving out a field that was not given.
    EXPECT_EQ(q.body, body);
    EXPECT_EQ(q.header("Content-Type"), type);
    // The presence of the key is checked, not its value.
    EXPECT_TRUE(q.has("Idempotency-Key")) << q.target;
    EXPECT_EQ(q.header("Authorization"), "Bearer t");
  }
};

// Starts with "error: MSG" and the command's usage text.
::testing::AssertionResult isUsageError(const std::string& err, const std::string& msg, std::string_view use) {
  // The newline and "Usage:" after the message pin where the message ends; the usage text beyond
  // the command's own line is left open.
  std::string want = "error: " + msg + "\nUsage: vost " + std::string(use);
  if (err.starts_with(want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "want a start of\n" << want << "\ngot\n" << err;
}

// ---------------------------------------------------------------- create

TEST_F(ObjectStorageTest, CreatesSendTheirSpecKeyed) {
  // The replies name the object "ignored" while the rows expect the typed name, which shows that
  // the printed line doesn't come from the reply.
  for (const char* plural : {"objectstores", "buckets", "objectcredentials", "privateendpoints"})
    server.on("POST", at(plural)).json(201, R"({"metadata":{"name":"ignored"}})");
  // A bucket's object is named STORE.BUCKET, as media.backups, unless --resource-name gives
  // another name; the spec keeps store and name apart either way. Sizes are sent in GiB, so 500G
  // is 500 and 2T is 2 * 1024 = 2048. Flags that were not given are missing from the body, except
  // that an endpoint's service and address are sent with their defaults. Hostnames and stores may
  // be split at commas, repeated or both, and keep their order.
  struct Row {
    std::vector<std::string> args;
    std::string plural, body, out;
  } rows[] = {
      {{"bucket", "create", "media/backups", "--quota", "500G", "--public-read"},
       "buckets",
       head("storage", "Bucket", "media.backups") +
           R"({"store":"media","name":"backups","quotaGiB":500,"publicRead":true}})",
       "bucket/media.backups created\n"},
      {{"bucket", "create", "media/backups", "--resource-name", "logs", "--versioning", "--storage-class", "capacity"},
       "buckets",
       head("storage", "Bucket", "logs") +
           R"({"store":"media","name":"backups","versioning":true,"storageClass":"capacity"}})",
       "bucket/logs created\n"},
      {{"object-store", "create", "media", "--quota", "2T", "--default-storage-class", "capacity"},
       "objectstores",
       head("storage", "ObjectStore", "media") + R"({"quotaGiB":2048,"defaultStorageClass":"capacity"}})",
       "objectstore/media created\n"},
      // Without a hostname the serving flags are not looked at.
      {{"object-store", "create", "media", "--served-by", "lb", "--certificate-secret", "nonsense"},
       "objectstores",
       head("storage", "ObjectStore", "media") + "{}}",
       "objectstore/media created\n"},
      {{"object-store", "create", "media", "--hostname", "files.example.com,cdn.example.com", "--served-by",
        "loadBalancer", "--certificate-secret", "certs/files"},
       "objectstores",
       head("storage", "ObjectStore", "media") +
           R"({"hostnames":[{"name":"files.example.com","servedBy":"loadBalancer","certificate":{}},)"
           R"({"name":"cdn.example.com","servedBy":"loadBalancer","certificate":{}}]}})",
       "objectstore/media created\n"},
      {{"object-store", "create", "media", "--hostname", "files.example.com", "--certificate-secret", "certs/files",
        "--serving-certificate", "files"},
       "objectstores",
       head("storage", "ObjectStore", "media") +
           R"({"hostnames":[{"name":"files.example.com","certificate":{"secret":{"secretStore":"certs","secret":"files"}}}]}})",
       "objectstore/media created\n"},
      {{"object-store", "create", "media", "--hostname", "files.example.com", "--hostname", "cdn.example.com",
        "--serving-certificate", "files"},
       "objectstores",
       head("storage", "ObjectStore", "media") +
           R"({"hostnames":[{"name":"files.example.com","certificate":{"servingCertificate":"files"}},)"
           R"({"name":"cdn.example.com","certificate":{"servingCertificate":"files"}}]}})",
       "objectstore/media created\n"},
      {{"object-credential", "create", "media/app", "--bucket", "backups:readwrite:app/", "--secret", "keys/app-s3"},
       "objectcredentials",
       head("storage", "ObjectCredential", "app") +
           R"({"store":"media","access":[{"bucket":"backups","permission":"readwrite","prefix":"app/"}],)"
           R"("writeSecretTo":{"secretStore":"keys","secret":"app-s3"}}})",
       "objectcredential/app created\n"},
      {{"object-credential", "create", "media/ci", "--bucket", "backups:read", "--bucket", "logs:write:ci/a/"},
       "objectcredentials",
       head("storage", "ObjectCredential", "ci") +
           R"({"store":"media","access":[{"bucket":"backups","permission":"read"},)"
           R"({"bucket":"logs","permission":"write","prefix":"ci/a/"}]}})",
       "objectcredential/ci created\n"},
      {{"endpoint", "create", "s3", "--network", "default"},
       "privateendpoints",
       head("infra", "PrivateEndpoint", "s3") +
           R"({"network":"default","service":"object-storage","address":"shared"}})",
       "privateendpoint/s3 created\n"},
      {{"endpoint", "create", "s3", "--network", "lab", "--store", "media,logs", "--store", "archive"},
       "privateendpoints",
       head("infra", "PrivateEndpoint", "s3") +
           R"({"network":"lab","service":"object-storage","address":"shared","stores":["media","logs","archive"]}})",
       "privateendpoint/s3 created\n"},
  };
  // The rows run in sequence against the same server, so last() right after a command is that
  // row's request.
  for (const Row& row : rows) {
    EXPECT_EQ(ok(row.args), row.out) << row.args[0];
    expectKeyed(last(), "POST", at(row.plural), row.body);
  }
  // One request for each row: a create doesn't look anything up first and doesn't read the object
  // back.
  EXPECT_EQ(server.requestCount(), std::size(rows));
}

TEST_F(ObjectStorageTest, CreatesRefuseBadInputBeforeSending) {
  // The message for a hostname given without either source of a certificate; it is long enough to
  // be kept out of the table.
  const std::string hostname =
      "--hostname needs --certificate-secret STORE/SECRET (the PEM chain and key) or --serving-certificate NAME";
  // The common beginnings of the commands; each row adds what makes it wrong. The bucket and
  // credential ones stop before the STORE/NAME argument, because some rows get that argument
  // itself wrong.
  const std::vector<std::string> store = {"object-store", "create", "media"};
  const std::vector<std::string> bucket = {"bucket", "create"};
  const std::vector<std::string> cred = {"object-credential", "create"};
  // Two stages refuse here. Messages about flags and arguments come from reading the command line;
  // those that begin with a kind and "spec:" come from the object model's check of the finished
  // spec. The second stage still runs ahead of the POST, so neither kind reaches the server.
  struct Row {
    std::vector<std::string> args;
    std::string err, use;  // use empty: a plain error, without the usage text
  } rows[] = {
      {with(store, {"--hostname", "files.example.com"}), hostname, "object-store create NAME"},
      {with(store, {"--hostname", "files.example.com", "--served-by", "lb", "--certificate-secret", "certs/files"}),
       "--served-by is loadBalancer", "object-store create NAME"},
      {with(store, {"--hostname", "files.example.com", "--certificate-secret", "files"}),
       "give the certificate's secret as STORE/NAME", "object-store create NAME"},
      {with(store, {"--hostname", "files.example.com", "--serving-certificate", "Files"}),
       R"(ObjectStore spec: hostnames[0]: certificate.servingCertificate "Files" is not a valid name)",
       "object-store create NAME"},
      {with(store, {"--quota", "2P"}), R"("2P": a size is a whole number of GiB or TiB, as 200G or 1T)", ""},
      {with(bucket, {"media"}), "give the bucket as STORE/NAME", "bucket create STORE/BUCKET"},
      {with(bucket, {"media/"}), "give the bucket as STORE/NAME", "bucket create STORE/BUCKET"},
      {with(bucket, {"media/Backups"}),
       R"(Bucket spec: name "Backups": a bucket's name is 3 to 63 lower-case letters, digits and single hyphens)",
       "bucket create STORE/BUCKET"},
      {with(bucket, {"media/backups", "--quota", "500"}),
       R"("500": a size is a whole number of GiB or TiB, as 200G or 1T)", ""},
      {with(cred, {"media/app", "--bucket", "backups"}), "--bucket backups: give BUCKET:read|write|readwrite[:PREFIX]",
       "object-credential create STORE/NAME"},
      // An empty prefix (an empty $PREFIX) would widen the grant to the whole bucket.
      {with(cred, {"media/app", "--bucket", "backups:read:"}),
       "--bucket backups:read:: give a prefix after the second ':' or leave the ':' out",
       "object-credential create STORE/NAME"},
      {with(cred, {"app", "--bucket", "backups:read"}), "give the credential as STORE/NAME",
       "object-credential create STORE/NAME"},
      {with(cred, {"media/app", "--bucket", "backups:read", "--secret", "app-s3"}), "give the secret as STORE/NAME",
       "object-credential create STORE/NAME"},
      {with(cred, {"media/app", "--bucket", "backups:admin"}),
       "ObjectCredential spec: access[0]: permission must be read, write or readwrite",
       "object-credential create STORE/NAME"},
      // The third part keeps every further ":", and a value is never split at commas: both reach the model whole.
      {with(cred, {"media/app", "--bucket", "backups:read:x:y"}),
       R"(ObjectCredential spec: access[0]: prefix "x:y" has characters a key prefix can't have)",
       "object-credential create STORE/NAME"},
      {with(cred, {"media/app", "--bucket", "backups:read:a,logs:write"}),
       R"(ObjectCredential spec: access[0]: prefix "a,logs:write" has characters a key prefix can't have)",
       "object-credential create STORE/NAME"},
      {{"endpoint", "create", "s3", "--network", "default", "--store", "media,media"},
       R"(PrivateEndpoint spec: stores[1]: "media" is not a store name, or is listed twice)",
       "endpoint create NAME"},
      {{"endpoint", "create", "s3", "--network", "default", "--service", "dns"},
       R"(PrivateEndpoint spec: service "dns": the services are [workload-identity metrics logging object-storage])",
       "endpoint create NAME"},
  };
  for (const Row& row : rows) {
    std::string err = fails(row.args);
    if (row.use.empty()) {
      // A plain error is compared whole, so usage text after it would fail the row.
      EXPECT_EQ(err, "error: " + row.err + "\n");
    } else {
      EXPECT_TRUE(isUsageError(err, row.err, row.use));
    }
  }
  // Counted once after the whole table: a single request from any row would show here.
  EXPECT_EQ(server.requestCount(), 0u);

  // A missing required flag is the parser's.
  EXPECT_TRUE(fails(with(cred, {"media/app"})).starts_with("error: required flag(s) \"bucket\" not set\n"));
  // The message is matched by its start, up to and including the newline, so what the parser
  // prints below it is left open.
  EXPECT_TRUE(fails({"endpoint", "create", "s3"}).starts_with("error: required flag(s) \"network\" not set\n"));
}

// ---------------------------------------------------------------- bucket lifecycle

TEST_F(ObjectStorageTest, LifecycleSetsOneRuleOrClears) {
  // The command takes the object's name, media.backups, and not the STORE/BUCKET form that create
  // takes.
  const std::string target = at("buckets/media.backups");
  server.on("PATCH", target).json(200, R"({"metadata":{"name":"media.backups"}})");
  // The list in the patch holds one rule with the flags that were given. A JSON merge patch
  // replaces an array as a whole, so setting a rule drops the earlier ones, and null removes the
  // field. Days are sent as numbers, whether typed "30d" or "7".
  struct Row {
    std::vector<std::string> flags;
    std::string body, out;
  } rows[] = {
      {{"--transition", "30d", "--expire", "365d"},
       R"({"spec":{"lifecycle":[{"transitionAfterDays":30,"expireAfterDays":365}]}})",
       "bucket/media.backups: lifecycle set\n"},
      {{"--abort-uploads", "7", "--prefix", "tmp/"},
       R"({"spec":{"lifecycle":[{"prefix":"tmp/","abortIncompleteUploadsAfterDays":7}]}})",
       "bucket/media.backups: lifecycle set\n"},
      {{"--clear"}, R"({"spec":{"lifecycle":null}})", "bucket/media.backups: lifecycle cleared\n"},
      // The prefix means nothing without a rule.
      {{"--clear", "--prefix", "tmp/"}, R"({"spec":{"lifecycle":null}})", "bucket/media.backups: lifecycle cleared\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ok(with({"bucket", "lifecycle", "media.backups"}, row.flags)), row.out);
    // The content type is part of the meaning: null stands for removal under the merge patch
    // rules, not in plain JSON.
    expectKeyed(last(), "PATCH", target, row.body, "application/merge-patch+json");
  }
}

TEST_F(ObjectStorageTest, LifecycleRefusesBadRulesBeforeSending) {
  const std::string use = "bucket lifecycle NAME";
  // The same message answers three cases: --clear together with a rule, no flag at all, and a
  // prefix without a rule to apply to.
  const std::string which = "give --transition, --expire or --abort-uploads, or --clear";
  // The first rows fail while a day count is read, and quote it as typed. Those that begin with
  // "lifecycle[0]" read well but break a rule's own limits: 30 and 30 is refused because the
  // expiry must be later than the transition, not equal to it, and 400000 because it is above
  // 36500. "-5" also shows that a value with a leading dash is taken as the flag's value.
  struct Row {
    std::vector<std::string> flags;
    std::string err;
  } rows[] = {
      {{"--transition", "0d"}, R"("0d": give days, as 30 or 30d)"},
      {{"--transition", "-5"}, R"("-5": give days, as 30 or 30d)"},
      {{"--transition", "30x"}, R"("30x": give days, as 30 or 30d)"},
      // The flags are read in their own order, not the command line's.
      {{"--abort-uploads", "x", "--transition", "y"}, R"("y": give days, as 30 or 30d)"},
      {{"--expire", "30", "--transition", "30"}, "lifecycle[0]: expireAfterDays must come after transitionAfterDays"},
      {{"--expire", "400000"}, "lifecycle[0]: days are 1 to 36500"},
      {{"--expire", "30", "--prefix", "a b"}, R"(lifecycle[0]: prefix "a b" has characters a key prefix can't have)"},
      {{"--clear", "--expire", "30"}, which},
      {{}, which},
      {{"--prefix", "tmp/"}, which},
  };
  for (const Row& row : rows)
    EXPECT_TRUE(isUsageError(fails(with({"bucket", "lifecycle", "media.backups"}, row.flags)), row.err, use));
  // No row may have sent its PATCH, including those whose day counts were readable and whose rule
  // was refused afterwards.
  EXPECT_EQ(server.requestCount(), 0u);
}

// ---------------------------------------------------------------- object-credential rotate

TEST_F(ObjectStorageTest, RotateBumpsTheGenerationOnTheVersionRead) {
  // Two credentials, one with a readable rotation and one without, so that both starting points of
  // the generation are covered.
  const std::string app = at("objectcredentials/app"), ci = at("objectcredentials/ci");
  server.on("GET", app).json(200, R"({"kind":"ObjectCredential","metadata":{"name":"app","resourceVersion":42},
      "spec":{"store":"media","access":[{"bucket":"backups","permission":"read"}],"rotation":{"generation":3},
              "newerKey":true}})");
  // An unreadable spec counts as never rotated.
  server.on("GET", ci).json(200, R"({"metadata":{"name":"ci","resourceVersion":7},"spec":{"rotation":"soon"}})");
  // The replies are given in order: the first rotate of app gets the 200, the later one the 409.
  // The GET has a single reply, which serves both of them.
  server.on("PATCH", app)
      .json(200, "{}")
      .json(409, R"({"code":"conflict","message":"objectcredential app was changed"})");
  server.on("PATCH", ci).json(200, "{}");

  // The generation read is 3, so 3 + 1 = 4 is sent and printed.
  EXPECT_EQ(ok({"object-credential", "rotate", "app", "--now"}), "objectcredential/app rotates (generation 4)\n");
  auto reqs = server.requests();
  // ASSERT stops the test here, since indexing reqs below would otherwise run past the end when a
  // request is missing.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  // The read changes nothing and goes out without a key; the write that follows has one.
  EXPECT_FALSE(reqs[0].has("Idempotency-Key"));
  // Only the rotation is sent, not the spec as read: a merge patch leaves absent fields alone, so
  // store, access and the unknown newerKey survive. The resourceVersion ties the write to the
  // version the generation was counted from.
  expectKeyed(reqs[1], "PATCH", app,
              R"({"metadata":{"resourceVersion":42},"spec":{"rotation":{"generation":4,"now":true}}})",
              "application/merge-patch+json");

  // The rotation here is the text "soon", so counting starts from 0 and gives 1. The version 7 is
  // still taken from the metadata, and without --now the patch has no "now" field.
  EXPECT_EQ(ok({"object-credential", "rotate", "ci"}), "objectcredential/ci rotates (generation 1)\n");
  expectKeyed(last(), "PATCH", ci, R"({"metadata":{"resourceVersion":7},"spec":{"rotation":{"generation":1}}})",
              "application/merge-patch+json");

  // A credential changed since it was read is the location's to refuse; nothing is tried again.
  std::string err = fails({"object-credential", "rotate", "app"});
  // The location's message has to reach the user; the words around it are left open.
  EXPECT_NE(err.find("objectcredential app was changed"), std::string::npos) << err;
  // Three rotates with one GET and one PATCH each make 6. A retry after the 409 would raise the
  // count.
  EXPECT_EQ(server.requestCount(), 6u);
}

// ---------------------------------------------------------------- list, get, delete

TEST_F(ObjectStorageTest, ListsFollowEveryPage) {
  // The query tells the pages apart: the first request has none and gets the page with the
  // "continue" token, the next one gets the page without a token, which ends the list.
  server.on("GET", at("buckets")).handle([](const testing::RecordedRequest& q) {
    testing::Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    // The two buckets differ on purpose. The first has a capacity class with 0 objects, so its
    // size stands alone, and no storage class, shown as "standard". The second has no name in its
    // spec, so BUCKET falls back to the object's name, and no conditions, so READY is "-".
    r.body = q.query.empty() ? R"({"items":[{"kind":"Bucket","metadata":{"name":"media.backups"},
                        "spec":{"store":"media","name":"backups","publicRead":true},
                        "status":{"url":"https://media.object-storage.x/backups","sizeGiB":3,"objects":40,
                                  "classes":{"capacity":{"sizeGiB":0,"objects":0}},
                                  "conditions":[{"type":"Ready","status":"True","reason":"Ready"}]}}],
                       "metadata":{"continue":"p2"}})"
                             : R"({"items":[{"kind":"Bucket","metadata":{"name":"logs"},"spec":{"store":"media"},
                        "status":{"sizeGiB":1.5,"objects":2,"storageClass":"capacity",
                                  "classes":{"capacity":{"sizeGiB":0.5,"objects":1}}}}]})";
    return r;
  });
  // One header and one set of column widths span both pages: the SIZE column of the first page's
  // row is as wide as "1.50 GiB (0.50 capacity)" from the second. The last row has an empty URL,
  // which leaves the padding after READY at its end.
  EXPECT_EQ(ok({"bucket", "list"}),
            "NAME           STORE  BUCKET   CLASS     SIZE                      OBJECTS  PUBLIC  READY  URL\n"
            "media.backups  media  backups  standard  3.00 GiB                  40       true    Ready  "
            "https://media.object-storage.x/backups\n"
            "logs           media  logs     capacity  1.50 GiB (0.50 capacity)  2        false   -      \n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The token goes back as the "continue" query parameter on the same collection path.
  EXPECT_EQ(reqs[1].target, at("buckets?continue=p2"));
  EXPECT_FALSE(reqs[0].has("Idempotency-Key"));

  server.on("GET", at("objectcredentials")).json(200, R"({"items":[{"metadata":{"name":"app"},"spec":{"store":"media",
          "access":[{"bucket":"backups","permission":"readwrite","prefix":"app/"}],
          "writeSecretTo":{"secretStore":"keys","secret":"app-s3"}},"status":{"accessKeyID":"AK1"}}]})");
  // The access key ID comes from the status, while store, access and secret come from the spec.
  // This reply has no conditions, hence the "-" under READY.
  EXPECT_EQ(ok({"object-credential", "list"}),
            "NAME  STORE  ACCESS KEY ID  ACCESS                  SECRET       READY\n"
            "app   media  AK1            backups:readwrite:app/  keys/app-s3  -\n");

  server.on("GET", at("objectstores")).json(200, R"({"items":[{"metadata":{"name":"media"}}]})");
  // An object with neither spec nor status still gets a full row: zero counts, the "standard"
  // class, and "-" for quota, hostnames and readiness. The name in networks is made from the
  // object's name and the domain set at build time, so the test takes the domain from the same
  // constant.
  EXPECT_EQ(ok({"object-store", "list"}),
            "NAME   SIZE      OBJECTS  BUCKETS  CLASS     QUOTA  HOSTNAMES  READY  NAME IN NETWORKS\n"
            "media  0.00 GiB  0        0        standard  -      -          -      media.object-storage." +
                std::string(build::kLocationInternalDomain) + "\n");

  // A page that fails leaves nothing printed but the error.
  server.on("GET", at("privateendpoints"))
      .json(200, R"({"items":[{"metadata":{"name":"s3"}}],"metadata":{"continue":"x"}})")
      .json(500, R"({"message":"down"})");
  // The first page holds s3 and is read without trouble, yet fails() demands an empty standard
  // output, so rows can't be printed page by page.
  std::string err = fails({"endpoint", "list"});
  EXPECT_NE(err.find("down"), std::string::npos) << err;
}

TEST_F(ObjectStorageTest, GetAndDeleteOne) {
  // The reply is small and its apiVersion is made up, which shows that the values are printed as
  // received.
  server.on("GET", at("privateendpoints/s3"))
      .json(200, R"({"apiVersion":"infra.x/v1","kind":"PrivateEndpoint","metadata":{"name":"s3"},
                     "spec":{"network":"default"}})");
  // Compared whole: two spaces of indent, the fields in this order, and no empty status or other
  // field added to what the reply held.
  EXPECT_EQ(ok({"endpoint", "get", "s3"}),
            "{\n"
            "  \"apiVersion\": \"infra.x/v1\",\n"
            "  \"kind\": \"PrivateEndpoint\",\n"
            "  \"metadata\": {\n"
            "    \"name\": \"s3\"\n"
            "  },\n"
            "  \"spec\": {\n"
            "    \"network\": \"default\"\n"
            "  }\n"
            "}\n");
  EXPECT_FALSE(last().has("Idempotency-Key"));

  // The 204 has no body to read, so the printed line is made from the kind and the name given.
  server.on("DELETE", at("buckets/media.backups")).reply(204);
  EXPECT_EQ(ok({"bucket", "delete", "media.backups"}), "bucket/media.backups deleted\n");
  // The fields are checked one by one because expectKeyed would compare the Content-Type too,
  // which is left open for a request without a body.
  auto q = last();
  EXPECT_EQ(q.method, "DELETE");
  EXPECT_EQ(q.body, "");
  EXPECT_TRUE(q.has("Idempotency-Key"));

  server.on("DELETE", at("objectstores/media"))
      .json(409, R"({"code":"conflict","message":"objectstore media still holds buckets"})");
  // The conflict reply ends the command with exit code 1, and its message tells the user why the
  // store stays.
  std::string err = fails({"object-store", "delete", "media"});
  EXPECT_NE(err.find("objectstore media still holds buckets"), std::string::npos) << err;
}

TEST_F(ObjectStorageTest, NamesStayInsideTheirPathSegment) {
  // The slash has to arrive as %2F. Sent as it is, it would split the name into two segments and
  // address a different path.
  server.on("DELETE", at("objectcredentials/a%2Fb")).reply(204);
  // The name is escaped for the path alone; the user reads it as typed.
  EXPECT_EQ(ok({"object-credential", "delete", "a/b"}), "objectcredential/a/b deleted\n");
  EXPECT_EQ(last().target, at("objectcredentials/a%2Fb"));
  // Escaping can't help with "." and "..": dots are unreserved in URLs, and such segments are
  // resolved away when a path is normalized. They are refused instead, for the name in get,
  // delete, lifecycle and rotate, and for the project given with -p.
  for (const auto& args :
       {std::vector<std::string>{"bucket", "get", ".."}, std::vector<std::string>{"endpoint", "delete", "."},
        std::vector<std::string>{"bucket", "lifecycle", "..", "--clear"},
        std::vector<std::string>{"object-credential", "rotate", ".."},
        std::vector<std::string>{"object-store", "list", "-p", ".."}}) {
    EXPECT_TRUE(fails(args).starts_with("error: invalid name \"")) << args[0];
  }
  // The one request is the delete of a/b above, so none of the refused names was sent.
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace vost::cli
