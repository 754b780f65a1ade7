/*
 * Pins the exact error texts and the order of the checks. Most specs go in as JSON through
 * decodeError, which yields an empty text for an accepted spec and otherwise a message that starts
 * with the kind. The volume lists of containers and VMs have no spec of their own here, so their
 * validators are called directly and the exception text is caught. The last test covers records
 * that are not validated: how a status is read and how a restore request is written.
 */
#include "api/v1/volume.h"

#include <gtest/gtest.h>

#include "api/v1/testspec.h"
#include "internal/gocompat/time.h"

namespace vost::api {
namespace {

struct Case {
  const char* spec;
  const char* err;  // "" when the spec passes
};

using testspec::decodeError;

// EXPECT_EQ lets the remaining cases run after a mismatch, and the kind and spec printed with it
// tell which case failed.
void run(std::string_view kind, std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(decodeError(kind, c.spec), c.err) << kind << " " << c.spec;
}

TEST(Volume, Validate) {
  // Both ends of the size range pass, and the values just outside fail. An empty spec text fails
  // too, because sizeGiB keeps its initial 0.
  run("Volume",
      {
          {R"({"sizeGiB":65536})", ""},
          {R"({"sizeGiB":1,"backend":"local","node":"n1","onNodeLoss":"restore","backup":{"policy":"daily"}})", ""},
          {R"({"sizeGiB":0})", "Volume spec: sizeGiB must be between 1 and 65536"},
          {R"({"sizeGiB":65537})", "Volume spec: sizeGiB must be between 1 and 65536"},
          {R"({"sizeGiB":-1})", "Volume spec: sizeGiB must be between 1 and 65536"},
          {"", "Volume spec: sizeGiB must be between 1 and 65536"},
          {R"({"sizeGiB":1,"backend":"ceph"})",
           "Volume spec: backend: ceph volumes aren't available at this location; use local"},
          {R"({"sizeGiB":1,"backend":"nfs"})", "Volume spec: backend: \"nfs\" is not local"},
          {R"({"sizeGiB":1,"node":"Node_1"})", "Volume spec: node \"Node_1\" is not a valid name"},
          {R"({"sizeGiB":1,"onNodeLoss":"panic"})", "Volume spec: onNodeLoss: \"panic\" is not wait or restore"},
          {R"({"sizeGiB":1,"backup":{}})",
           "Volume spec: backup.policy: the name of a BackupPolicy of the project is required"},
          {R"({"sizeGiB":1,"sizegib":2})", ""},  // a key in another case still matches
      });
  // Only a part of the message is compared here. "size" differs from "sizeGiB" by more than case,
  // so it is refused as unknown.
  EXPECT_NE(decodeError("Volume", R"({"sizeGiB":1,"size":2})").find("unknown field \"size\""), std::string::npos);
  VolumeSpec v;
  EXPECT_EQ(v.BackendOrDefault(), "local");
  EXPECT_EQ(v.OnNodeLossOrDefault(), "wait");
}

TEST(Volume, ContainerVolumes) {
  struct VCase {
    std::vector<ContainerVolume> volumes;
    const char* err;
  };
  // The case with two volumes also has a bad name, which shows that the count is checked first.
  // "/run" would cover both /run/vostrel and /run/secrets, and the error names the one that comes
  // first in the validator's list.
  const VCase cases[] = {
      {{}, ""},
      {{{"data", "/data", false}}, ""},
      {{{"data", "/etc/hostsfile", false}}, ""},
      {{{"data", "/data", false}, {"Bad", "/x", false}}, "volumes: a container can mount at most 1 volume"},
      {{{"Bad", "/data", false}}, "volumes[0].volume \"Bad\" is not a valid name"},
      {{{"data", "/data/", false}}, "volumes[0].path must be an absolute, clean path other than /"},
      {{{"data", "/a/../b", false}}, "volumes[0].path must be an absolute, clean path other than /"},
      {{{"data", "/a//b", false}}, "volumes[0].path must be an absolute, clean path other than /"},
      {{{"data", "data", false}}, "volumes[0].path must be an absolute, clean path other than /"},
      {{{"data", "/", false}}, "volumes[0].path must be an absolute, clean path other than /"},
      {{{"data", "/etc", false}}, "volumes[0].path: /etc/resolv.conf is the container runtime's"},
      {{{"data", "/run", false}}, "volumes[0].path: /run/vostrel is the container runtime's"},
      {{{"data", "/dev/shm", false}}, "volumes[0].path: /dev is the container runtime's"},
      {{{"data", "/run/secrets", false}}, "volumes[0].path: /run/secrets is the container runtime's"},
  };
  for (const auto& c : cases) {
    // Stays empty when nothing is thrown, which is what the passing cases expect.
    std::string got;
    try {
      validateContainerVolumes(c.volumes);
    } catch (const std::exception& e) {
      got = e.what();
    }
    // The first case has no volumes, so the path is read only after the emptiness test; indexing
    // an empty vector is undefined.
    EXPECT_EQ(got, c.err) << (c.volumes.empty() ? "" : c.volumes[0].path);
  }
}

TEST(Volume, VMVolumes) {
  // Builds a list from bare names and gives the error text, or an empty string when the list
  // passes.
  auto err = [](std::vector<std::string> names) -> std::string {
    std::vector<VMVolume> vs;
    for (auto& n : names) vs.push_back({n});
    try {
      validateVMVolumes(vs);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(err({"a", "b", "c", "d", "e", "f", "g", "h"}), "");
  EXPECT_EQ(err({"a", "b", "c", "d", "e", "f", "g", "h", "i"}), "volumes: a VM can have at most 8 volumes");
  // The index is that of the repeated entry, 2, not that of the first "a".
  EXPECT_EQ(err({"a", "b", "a"}), "volumes[2]: volume \"a\" is listed twice");
  EXPECT_EQ(err({"a", "B"}), "volumes[1].volume \"B\" is not a valid name");
}

TEST(BackupPolicy, Validate) {
  // Validate asks for the next firing after go::now(), so the clock is set to keep the result
  // independent of the day the test runs. From March 2027 the next 29 February is in 2028, so that
  // schedule passes, while 30 February never comes.
  go::ScopedClock clock(go::parse(go::kRFC3339, "2027-03-01T10:00:00+02:00"));
  // The two required keys without braces, so that each case can append its own retention and close
  // the object.
  const std::string ok = R"("schedule":"0 3 * * *","repository":"repo")";
  // The c_str() pointers point into temporary strings that live until the end of this whole call.
  // Moving the cases into a variable first would leave the pointers dangling. The case with daily
  // -1 and weekly 2 adds up to 1, so the sum check alone would let it through; the check of each
  // count catches it. "@reboot" lacks a repository and retention too, but the schedule error comes
  // first.
  run("BackupPolicy",
      {
          {("{" + ok + R"(,"retention":{"daily":7}})").c_str(), ""},
          {("{" + ok + R"(,"retention":{"monthly":400,"afterDeleteDays":0},"consistency":"filesystem","paused":true})")
               .c_str(),
           ""},
          {R"({"schedule":"0 0 30 2 *","repository":"repo","retention":{"daily":1}})",
           "BackupPolicy spec: schedule: \"0 0 30 2 *\" never comes"},
          {R"({"schedule":"0 0 29 2 *","repository":"repo","retention":{"daily":1}})", ""},
          {R"({"schedule":"61 * * * *","repository":"repo","retention":{"daily":1}})",
           "BackupPolicy spec: schedule: minute: \"61\" is outside 0-59"},
          {R"({"schedule":"@reboot"})",
           "BackupPolicy spec: schedule: a schedule has five fields: minute hour day-of-month month day-of-week"},
          {R"({"schedule":"@daily","retention":{"daily":1}})",
           "BackupPolicy spec: repository: the name of a backup repository that holds volumes is required"},
          {("{" + ok + R"(,"retention":{}})").c_str(),
           "BackupPolicy spec: retention: keep at least one daily, weekly or monthly backup"},
          {("{" + ok + R"(,"retention":{"daily":-1,"weekly":2}})").c_str(),
           "BackupPolicy spec: retention: each count is from 0 to 400"},
          {("{" + ok + R"(,"retention":{"daily":1,"weekly":401}})").c_str(),
           "BackupPolicy spec: retention: each count is from 0 to 400"},
          {("{" + ok + R"(,"retention":{"daily":1,"afterDeleteDays":4000}})").c_str(), ""},
          {("{" + ok + R"(,"retention":{"daily":1,"afterDeleteDays":4001}})").c_str(),
           "BackupPolicy spec: retention.afterDeleteDays: from 0 to 4000"},
          {("{" + ok + R"(,"retention":{"daily":1},"consistency":"app"})").c_str(),
           "BackupPolicy spec: consistency: \"app\" is not crash or filesystem"},
      });
  BackupRetention r;
  EXPECT_EQ(r.AfterDeleteDaysOrDefault(), 30);
  // An explicit 0 must survive as 0 and not fall back to 30, which is why the field is optional.
  r.afterDeleteDays = 0;
  EXPECT_EQ(r.AfterDeleteDaysOrDefault(), 0);
}

TEST(Snapshot, Validate) {
  run("Snapshot",
      {{R"({"volume":"data"})", ""}, {"{}", "Snapshot spec: volume: the name of a volume of the project is required"}});
  // A Backup spec accepts every value, so a name and a policy that would fail elsewhere pass here.
  run("Backup", {{"", ""}, {R"({"disk":{"kind":"Volume","name":"X Y"},"policy":"!"})", ""}});
}

TEST(Volume, StatusAndRestoreRequest) {
  // The lenient reader skips the unknown key "future", where decodeError reports an unknown field
  // for a spec.
  auto st = rec::decodeLenient<VolumeStatus>(
      R"({"phase":"Bound","node":"n1","attachedTo":{"kind":"VirtualMachine","name":"vm1"},"allocatedGiB":1.5,
          "oldCopies":[{"id":"c1","node":"n2","since":"2027-01-01T00:00:00Z","keepUntil":"2027-02-01T00:00:00Z"}],
          "future":1})");
  EXPECT_EQ(st.phase, "Bound");
  EXPECT_EQ(st.attachedTo, (VolumeAttachment{"VirtualMachine", "vm1"}));
  EXPECT_EQ(st.allocatedGiB, 1.5);
  // ASSERT ends the test on a wrong count, before oldCopies[0] is read.
  ASSERT_EQ(st.oldCopies.size(), 1u);
  EXPECT_FALSE(st.oldCopies[0].ready);
  // An absent key leaves the optional unset, which keeps "not told" apart from false; the plain
  // bool ready above just stays false.
  EXPECT_FALSE(st.encrypted.has_value());

  VolumeRestoreRequest req;
  // Each field of the request is omitted when empty or zero, so an untouched request becomes an
  // empty object.
  EXPECT_EQ(rec::encodeCompact(req), "{}");
  req.oldCopy = VolumeOldCopyRef{"data", "c1"};
  req.sizeGiB = 8;
  // Keys come out in the order in which fields() visits them, not the order of assignment.
  EXPECT_EQ(rec::encodeCompact(req), R"({"oldCopy":{"volume":"data","id":"c1"},"sizeGiB":8})");
}

}  // namespace
}  // namespace vost::api
