#include "api/v1/backuprepo.h"

#include <gtest/gtest.h>

#include <limits>

#include "api/v1/testspec.h"

namespace vost::api {
namespace {

std::string check(const std::string& spec) {
  return testspec::decodeError("BackupRepository", spec);
}

template <class T>
std::string validate(const T& v) {
  try {
    v.Validate();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

const char* kCert = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUEXAMPLE=\n-----END CERTIFICATE-----\n";
const char* kKey = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n";

TEST(BackupRepositorySpec, Validate) {
  auto s3 = [](const std::string& fields) {
    return R"({"type":"s3","passphraseSecret":"pp","s3":{"bucket":"b","region":"r","credentialsSecret":"c",)" + fields +
           "}}";
  };
  auto disk = [](const std::string& fields) {
    return R"({"type":"node-disk","passphraseSecret":"pp","nodeDisk":{"node":"n1")" + fields + "}}";
  };
  struct Case {
    std::string spec, want;
  };
  const std::string p = "BackupRepository spec: ";
  const Case cases[] = {
      {R"({"type":"s3","s3":{"local":true}})",
       p + "passphraseSecret is required: the name of a location secret with the key passphrase"},
      {R"({"type":"s3","s3":{"local":true},"holds":["volumes"]})", ""},
      {R"({"type":"s3","s3":{"local":true},"passphraseSecret":"pp","holds":["database","database"]})",
       p + "holds: database is listed twice"},
      {R"({"type":"s3","s3":{"local":true},"passphraseSecret":"pp","holds":["Database"]})",
       p + "holds: \"Database\" is not database or volumes"},
      {R"({"type":"s3","s3":{"local":true},"passphraseSecret":"pp","holds":["database"],"volumes":{"maxGiB":100}})",
       p + "volumes.maxGiB: a repository that holds volumes can limit their share (0 or more GiB)"},
      {R"({"type":"nodeDisk","passphraseSecret":"pp"})", p + "type must be node-disk or s3"},
      {R"({"type":"s3","s3":{"local":true,"bucket":"b"},"passphraseSecret":"pp"})",
       p + "s3.local: the location's own object storage: endpoint, bucket, region, uriStyle, credentials and CA are "
           "locald's (leave them out)"},
      {R"({"type":"s3","s3":{"local":true,"connectTo":"x"},"passphraseSecret":"pp"})",
       p + "s3.connectTo is locald's (a local repository's)"},
      {R"({"type":"s3","nodeDisk":{"node":"n"},"s3":{"local":true},"passphraseSecret":"pp"})",
       p + "an s3 repository has s3 and no nodeDisk"},
      {disk(R"(,"diskSerial":"S1","path":"/var/lib/vostrel/backup/dirs/a")"),
       p + "nodeDisk needs diskSerial or path, not both"},
      {disk(""), p + "nodeDisk needs diskSerial or path, not both"},
      {disk(R"(,"path":"/var/lib/vostrel/backup/dirs/a","wipe":true)"),
       p + "nodeDisk.wipe needs diskSerial: only a whole disk is wiped"},
      {disk(R"(,"path":"/var/lib/vostrel/backup/dirs/a/b")"),
       p + "nodeDisk.path must be /var/lib/vostrel/backup/dirs/<name>: a directory the agent creates for the "
           "repository"},
      {disk(R"(,"path":"/var/lib/vostrel/backup/dirs/nightly")"), ""},
      {disk(R"(,"diskSerial":"WD 123")"), p + "nodeDisk.diskSerial \"WD 123\" is not a disk serial number"},
      {disk(R"(,"diskSerial":"WD-123_a.b","wipe":true)"), ""},
      {R"({"type":"node-disk","passphraseSecret":"pp","nodeDisk":{"node":"","diskSerial":"x"}})",
       p + "nodeDisk.node is required"},
      {s3(R"("endpoint":"https://store1")"), p + "s3.endpoint must be a host or host:port, without a scheme"},
      {s3(R"("endpoint":"")"), p + "s3.endpoint must be a host or host:port, without a scheme"},
      {s3(R"("endpoint":"store1:0")"), p + "s3.endpoint has an invalid port"},
      {s3(R"("endpoint":"store1:")"), ""},
      {s3(R"("endpoint":"[fd00::1]:9000")"), ""},
      {s3(R"("endpoint":"s","uriStyle":"virtual")"), p + "s3.uriStyle must be host or path"},
      {s3(R"("endpoint":"s","path":"/a/../b")"), p + "s3.path must be a clean absolute path in the bucket"},
      {s3(R"("endpoint":"s","path":"/a/")"), p + "s3.path must be a clean absolute path in the bucket"},
      {s3(R"("endpoint":"s","path":"/")"), ""},
      {s3(R"("endpoint":"s","path":"/backups/loc1")"), ""},
      {R"({"type":"s3","passphraseSecret":"pp","s3":{"endpoint":"s","bucket":"b","region":"","credentialsSecret":"c"}})",
       p + "s3.region is required"},
      {R"({"type":"s3","passphraseSecret":"p p","s3":{"local":true}})", p + "passphraseSecret is not a secret name"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.spec), c.want) << c.spec;

  // The first PEM block must be a certificate.
  BackupRepositorySpec r;
  r.type = "s3";
  r.passphraseSecret = "pp";
  r.s3 = S3Repository{};
  r.s3->endpoint = "s3.example.com";
  r.s3->bucket = "b";
  r.s3->region = "r";
  r.s3->credentialsSecret = "c";
  r.s3->caCert = kKey;
  EXPECT_EQ(validate(r), "s3.caCert must be a PEM certificate");
  r.s3->caCert = "not pem";
  EXPECT_EQ(validate(r), "s3.caCert must be a PEM certificate");
  r.s3->caCert = std::string("comment first\n") + kCert;
  EXPECT_EQ(validate(r), "");
}

TEST(BackupRepository, Readers) {
  EXPECT_EQ(NodeDiskDirName("/var/lib/vostrel/backup/dirs/nightly"), "nightly");
  EXPECT_EQ(NodeDiskDirName("/var/lib/vostrel/backup/dirs/nightly/"), "");
  EXPECT_EQ(NodeDiskDirName("/var/lib/vostrel/backup/dirs/a/b"), "");
  EXPECT_EQ(NodeDiskDirName("/var/lib/vostrel/backup/dirsx/a"), "");
  EXPECT_EQ(S3Repository{}.RepositoryPath(), "/vostrel");

  BackupRepositoryStatus st;
  EXPECT_FALSE(st.Latest(""));
  for (auto [label, type, delta] :
       {std::tuple{"A", "full", 10}, {"B", "diff", 1}, {"C", "full", 12}, {"D", "diff", 2}}) {
    BackupInfo b;
    b.label = label;
    b.type = type;
    b.repoDeltaBytes = delta;
    st.backups.push_back(b);
  }
  EXPECT_EQ(st.Latest("full")->label, "C");
  EXPECT_EQ(st.Latest("")->label, "D");
  EXPECT_FALSE(st.Latest("incr"));
  EXPECT_EQ(st.SizeBytes(), 25);
  // Sizes a location reports are summed without overflowing.
  st.backups[0].repoDeltaBytes = st.backups[2].repoDeltaBytes = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(st.SizeBytes(), std::numeric_limits<int64_t>::max());

  BackupRepositorySpec r;
  EXPECT_TRUE(r.HoldsDatabase());
  EXPECT_FALSE(r.HoldsVolumes());
  r.holds = {"volumes"};
  EXPECT_FALSE(r.HoldsDatabase());
  EXPECT_TRUE(r.HoldsVolumes());
}

TEST(DatabaseBackupPolicy, DefaultsAndValidate) {
  DatabaseBackupPolicy d = DatabaseBackupPolicy{}.WithDefaults();
  EXPECT_EQ(
      rec::encodeCompact(d),
      R"({"startTime":"","fullInterval":"168h","diffInterval":"24h","retentionFull":2,"restoreTestInterval":"720h"})");
  EXPECT_EQ(validate(d), "");
  auto with = [&](auto edit) {
    DatabaseBackupPolicy p = d;
    edit(p);
    return validate(p);
  };
  EXPECT_EQ(with([](auto& p) {
              p.fullInterval = "24h";
              p.diffInterval = "48h";
            }),
            "diffInterval must be a duration from 1m to fullInterval");
  EXPECT_EQ(with([](auto& p) { p.restoreTestInterval = "30m"; }),
            "restoreTestInterval must be a duration of at least 1h, or 0s");
  EXPECT_EQ(with([](auto& p) { p.restoreTestInterval = "0s"; }), "");
  EXPECT_EQ(with([](auto& p) { p.retentionFull = 100; }), "retentionFull must be from 1 to 99");
  EXPECT_EQ(with([](auto& p) { p.startTime = "7:05"; }), "");
  EXPECT_EQ(with([](auto& p) { p.startTime = "24:00"; }), "startTime must be HH:MM (UTC)");
  EXPECT_EQ(with([](auto& p) { p.fullInterval = "30s"; }), "fullInterval must be a duration of at least 1m");
  EXPECT_EQ(validate(DatabaseBackupPolicy{}), "fullInterval must be a duration of at least 1m");
  auto iv = d.Intervals();
  EXPECT_EQ(iv.full, 168 * go::kHour);
  EXPECT_EQ(DatabaseBackupPolicy{}.Intervals().full, go::Duration(0));
}

TEST(Checklist, SummaryAndSettings) {
  EXPECT_EQ((ChecklistSummary{3, 2, 1, 0, 0}.Line()), "3 of 6 done, 1 skipped, 2 open");
  EXPECT_EQ((ChecklistSummary{4, 0, 0, 5, 1}.Line()), "4 of 4 done");
  EXPECT_EQ(ChecklistItemList(),
            "machines, node-addresses, address-ranges, control-plane, platform, offline-access, upgrades, backups, "
            "alert-channel, recovery, power");
  auto skip = [](std::string id, std::string reason) {
    ChecklistSettings s;
    s.skipped[id].reason = reason;
    return validate(s);
  };
  EXPECT_EQ(skip("power", "  "), "skipped.power: give a reason");
  EXPECT_EQ(skip("power", std::string(200, 'x')), "");
  EXPECT_EQ(skip("power", std::string(201, 'x')),
            "skipped.power: the reason must be one line of at most 200 characters");
  EXPECT_EQ(skip("power", "a\tb"), "skipped.power: the reason must be one line of at most 200 characters");
  EXPECT_EQ(skip("backup", "r"), "skipped: \"backup\" is not a checklist item (" + ChecklistItemList() + ")");
  ChecklistSettings c;
  c.confirmed["recovery-material"] = {"k1", 0, "", std::nullopt};
  EXPECT_EQ(validate(c),
            "confirmed.recovery-material: give the locationKeyID and consoleCodeGeneration that were saved");
  c.confirmed["recovery-material"].consoleCodeGeneration = 1;
  EXPECT_EQ(validate(c), "");
  c.confirmed["other"] = {"k1", 1, "", std::nullopt};
  EXPECT_EQ(validate(c), "confirmed: \"other\" can't be confirmed (only recovery-material)");
}

}  // namespace
}  // namespace vost::api
