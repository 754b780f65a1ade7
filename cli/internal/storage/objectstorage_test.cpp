// The object storage pieces that need no server: day counts, STORE/NAME
// arguments, paths, sizes and the four tables, in process.
#include "cli/internal/storage/objectstorage.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/core/usage_error.h"
#include "internal/gocompat/format.h"
#include "internal/record/record.h"
#include "vost_constants.h"

namespace vost::cli {
namespace {

// An empty spec or status leaves its key out altogether, which is how the tables are tested on
// objects that lack one. The texts are spliced in as raw JSON, so a test can also pass a status of
// the wrong shape.
api::Object obj(std::string_view name, std::string_view spec, std::string_view status) {
  std::string json = R"({"metadata":{"name":")" + std::string(name) + R"("})";
  if (!spec.empty()) json += R"(,"spec":)" + std::string(spec);
  if (!status.empty()) json += R"(,"status":)" + std::string(status);
  return rec::decodeLenient<api::Object>(json + "}");
}

// Prints into a string, so a test compares the header, the padding and the line ends as one text.
std::string table(const ObjectTable& t, const std::vector<api::Object>& items) {
  std::ostringstream out;
  printObjectTable(out, t, items);
  return out.str();
}

// The message of a usage error f throws ("" when it throws none, "plain: ..." for another error).
template <class F>
std::string usageMessage(F f) {
  // The usageError handler has to come first: a std::exception handler ahead of it would also
  // catch every type derived from that class, and the two kinds of error could not be told apart.
  try {
    f();
  } catch (const usageError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("plain: ") + e.what();
  }
  return "";
}

TEST(ParseDays, AcceptsWholeDaysAboveZero) {
  // "+7" and "007d" show that a sign is allowed and that leading zeros don't mean octal. 99999
  // passes because parseDays has no upper limit of its own; the limit of 36500 days belongs to the
  // lifecycle rule's check.
  struct Row {
    std::string_view text;
    int64_t days;
  } ok[] = {{"30", 30}, {"30d", 30}, {"1d", 1}, {"365d", 365}, {"+7", 7}, {"007d", 7}, {"99999", 99999}};
  for (const Row& r : ok) EXPECT_EQ(parseDays(r.text), r.days) << r.text;

  // Each entry fails in its own way: "30dd" loses just one "d", "d" and "" leave no digits, spaces
  // are not trimmed, "30D" has the wrong case, and the twenty nines don't fit into 64 bits.
  for (std::string_view bad :
       {"0", "0d", "-5", "-5d", "30x", "30dd", "d", "", " 30", "30 d", "30D", "3.5", "99999999999999999999", "1w"}) {
    // The message quotes the text as typed, with its "d": "-5d" is reported as "-5d", although
    // "-5" is what was parsed.
    EXPECT_EQ(usageMessage([&] { parseDays(bad); }), go::sprintf("%q: give days, as 30 or 30d", bad)) << bad;
  }
}

TEST(SplitStoreName, CutsAtTheFirstSlash) {
  EXPECT_EQ(splitStoreName("media/backups", "bucket"), std::make_pair(std::string("media"), std::string("backups")));
  // Later slashes stay in the second part, so splitStoreName alone doesn't promise a name without
  // them.
  EXPECT_EQ(splitStoreName("a/b/c", "secret"), std::make_pair(std::string("a"), std::string("b/c")));
  // "/" has its slash at 0 and is refused like "/backups"; the empty text has no slash at all. The
  // words passed as what appear unchanged in the message.
  for (std::string_view bad : {"media", "/backups", "media/", "/", ""})
    EXPECT_EQ(usageMessage([&] { splitStoreName(bad, "certificate's secret"); }),
              "give the certificate's secret as STORE/NAME")
        << bad;
}

TEST(ProjectPath, EscapesEverySegmentButThePlural) {
  EXPECT_EQ(projectPath("acme", "default", "buckets", ""), "/v1/projects/acme/default/buckets");
  EXPECT_EQ(projectPath("acme", "default", "buckets", "media.backups"),
            "/v1/projects/acme/default/buckets/media.backups");
  // A slash in the project or name becomes %2F and a question mark %3F, so neither can open a new
  // segment or start a query.
  EXPECT_EQ(projectPath("a b", "p/q", "objectstores", "x/y?z"), "/v1/projects/a%20b/p%2Fq/objectstores/x%2Fy%3Fz");
  // The "plain: " in front shows that a refused name is not a usageError, unlike the refusals of
  // splitStoreName and parseDays.
  EXPECT_EQ(usageMessage([] { projectPath("acme", "default", "buckets", ".."); }), R"(plain: invalid name "..")");
}

TEST(ClassSizes, AddsCapacityOnceItHoldsObjects) {
  using Classes = std::map<std::string, api::ObjectClassUsage>;
  // A class is written as its size in GiB, then its object count, so {3, 0} is 3 GiB without
  // objects and shows no capacity part. 12.345 has no exact double; the nearest one lies slightly
  // above it and rounds up to 12.35.
  struct Row {
    Classes classes;
    double total;
    std::string text;
  } rows[] = {
      {{}, 0, "0.00 GiB"},
      {{}, 12.345, "12.35 GiB"},
      {{{"standard", {12.5, 10}}}, 12.5, "12.50 GiB"},
      {{{"capacity", {3, 0}}}, 12.5, "12.50 GiB"},
      {{{"standard", {9.5, 10}}, {"capacity", {3, 4}}}, 12.5, "12.50 GiB (3.00 capacity)"},
      // An exact half rounds to even, as Go formats it.
      {{{"capacity", {1024.125, 1}}}, 1024.125, "1024.12 GiB (1024.12 capacity)"},
  };
  for (const Row& r : rows) EXPECT_EQ(classSizes(r.classes, r.total), r.text);
}

TEST(ReadyCell, FirstReadyCondition) {
  auto conds = [](std::string_view json) { return rec::decodeLenient<std::vector<api::Condition>>(json); };
  EXPECT_EQ(readyCell({}), "-");
  EXPECT_EQ(readyCell(conds(R"([{"type":"Synced","status":"True","reason":"Done"}])")), "-");
  EXPECT_EQ(readyCell(conds(R"([{"type":"Ready","status":"True","reason":"Serving"}])")), "Serving");
  // The first Ready condition wins even though a later one is True. As its status isn't "True",
  // the status is put in front of the reason.
  EXPECT_EQ(readyCell(conds(R"([{"type":"Ready","status":"False","reason":"QuotaFrozen"},
                                {"type":"Ready","status":"True","reason":"Later"}])")),
            "False QuotaFrozen");
}

TEST(ObjectStorageTables, ObjectStores) {
  // The domain is set at build time, so the expected text is put together from the constant
  // instead of spelling it out.
  std::string domain = build::kLocationInternalDomain;
  // The three rows cover a full object, one without spec and status, and one whose status has text
  // where a size belongs. The last column depends on the object's name alone and is filled in each
  // row. The long hostname list of "media" sets the column's width for the others.
  EXPECT_EQ(
      table(kObjectStoreTable,
            {obj("media", R"({"quotaGiB":2048,"hostnames":[{"name":"files.example.com","certificate":{}},
                                   {"name":"cdn.example.com","certificate":{}}],"defaultStorageClass":"capacity"})",
                 R"({"sizeGiB":12.5,"objects":1200,"buckets":3,
                           "classes":{"capacity":{"sizeGiB":2.25,"objects":7}},
                           "conditions":[{"type":"Ready","status":"True","reason":"Ready"}]})"),
             obj("new", "", ""),
             // A status that doesn't decode leaves its cells empty; the spec still shows.
             obj("odd", R"({"quotaGiB":5})", R"({"sizeGiB":"lots"})")}),
      "NAME   SIZE                       OBJECTS  BUCKETS  CLASS     QUOTA     HOSTNAMES                          "
      "READY  NAME IN NETWORKS\n"
      "media  12.50 GiB (2.25 capacity)  1200     3        capacity  2048 GiB  files.example.com,cdn.example.com  "
      "Ready  media.object-storage." +
          domain +
          "\n"
          "new    0.00 GiB                   0        0        standard  -         -                                  "
          "-      new.object-storage." +
          domain +
          "\n"
          "odd    0.00 GiB                   0        0        standard  5 GiB     -                                  "
          "-      odd.object-storage." +
          domain + "\n");
}

TEST(ObjectStorageTables, Buckets) {
  // The first bucket takes its class from the status. The second has none there and shows
  // "standard", though its classes list holds capacity objects: the column doesn't follow the
  // usage. Its size still gets the capacity part, from the 1 object counted there.
  EXPECT_EQ(
      table(kBucketTable,
            {obj("media.backups", R"({"store":"media","name":"backups","publicRead":true})",
                 R"({"url":"https://media.object-storage.x/backups","sizeGiB":3,"objects":40,"storageClass":"capacity",
                     "classes":{"capacity":{"sizeGiB":0,"objects":0}},
                     "conditions":[{"type":"Ready","status":"False","reason":"Creating"}]})"),
             obj("logs", R"({"store":"media"})", R"({"sizeGiB":1.5,"objects":2,
                     "classes":{"standard":{"sizeGiB":1,"objects":1},"capacity":{"sizeGiB":0.5,"objects":1}}})")}),
      "NAME           STORE  BUCKET   CLASS     SIZE                      OBJECTS  PUBLIC  READY           URL\n"
      "media.backups  media  backups  capacity  3.00 GiB                  40       true    False Creating  "
      "https://media.object-storage.x/backups\n"
      "logs           media  logs     standard  1.50 GiB (0.50 capacity)  2        false   -               \n");
}

TEST(ObjectStorageTables, Credentials) {
  // Each grant is shown as BUCKET:PERMISSION, with :PREFIX when there is one, the form the
  // --bucket flag takes, and grants are joined by commas. The prefix "x:y" keeps its own colon.
  // Without a status the access key ID is "-".
  EXPECT_EQ(table(kObjectCredentialTable,
                  {obj("app",
                       R"({"store":"media","access":[{"bucket":"backups","permission":"readwrite","prefix":"app/"},
                                                     {"bucket":"logs","permission":"read"}],
                           "writeSecretTo":{"secretStore":"keys","secret":"app-s3"}})",
                       R"({"accessKeyID":"AK1","conditions":[{"type":"Ready","status":"True","reason":"Issued"}]})"),
                   obj("ci", R"({"store":"media","access":[{"bucket":"a","permission":"read","prefix":"x:y"}]})", "")}),
            "NAME  STORE  ACCESS KEY ID  ACCESS                            SECRET       READY\n"
            "app   media  AK1            backups:readwrite:app/,logs:read  keys/app-s3  Issued\n"
            "ci    media  -              a:read:x:y                        -            -\n");
}

TEST(ObjectStorageTables, Endpoints) {
  // NAMES starts with the status's dns name and goes on with its names. Without a status, SOURCE,
  // STATE and NAMES stay blank, while ADDRESSES shows "-"; the blank last column leaves the
  // padding at the end of the "bare" row.
  EXPECT_EQ(table(kEndpointTable, {obj("s3", R"({"network":"default","service":"object-storage","address":"shared"})",
                                       R"({"source":"shared","state":"Ready","addresses":["10.0.0.5","fd00::5"],
                           "dns":"s3.default.internal","names":["media.object-storage.internal","logs.object-storage.internal"]})"),
                                   // Not in DNS yet: the names alone, without a stray comma.
                                   obj("pending", R"({"network":"lab","service":"object-storage"})",
                                       R"({"names":["media.object-storage.internal"]})"),
                                   obj("bare", R"({"network":"lab","service":"object-storage"})", "")}),
            "NAME     NETWORK  SERVICE         SOURCE  STATE  ADDRESSES         NAMES\n"
            "s3       default  object-storage  shared  Ready  10.0.0.5,fd00::5  "
            "s3.default.internal,media.object-storage.internal,logs.object-storage.internal\n"
            "pending  lab      object-storage                 -                 media.object-storage.internal\n"
            "bare     lab      object-storage                 -                 \n");
}

}  // namespace
}  // namespace vost::cli
