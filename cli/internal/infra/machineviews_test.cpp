// The machine reports and the status edits of `machine get` and `machine
// inventory`, in process.
#include "cli/internal/infra/machineviews.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/record/record.h"
#include "testing/errors.h"

namespace vost::cli {
namespace {

// Builds reports, statuses and machines from JSON, passes them to the printing and editing
// functions and compares the text or the resulting status exactly. decodeLenient turns the JSON
// into typed reports, so a member left out of it reaches the printer as its default value. The
// status edits work on raw JSON instead, which lets them keep members unknown to the program.
TEST(MachineReports, BurnIn) {
  auto report = rec::decodeLenient<api::BurnInReport>(R"({
    "profile":"quick","result":"failed","verdict":"fault","message":"DIMM A1 logged 212 correctable errors",
    "tests":[{"name":"gate","result":"passed","seconds":4},
             {"name":"memory","result":"failed","seconds":1312,"message":"EDAC: DIMM A1 storm"},
             {"name":"smart","result":"skipped"}],
    "operation":"op-7"})");
  std::ostringstream out;
  printBurnIn(out, report);
  // smart has no seconds and prints as 0s. The message is the last column and gets no padding, so
  // rows without one end in blanks. The report's own message follows the table.
  EXPECT_EQ(out.str(),
            "burn-in quick failed (hardware health fault)\n"
            "  gate    passed   4s     \n"
            "  memory  failed   1312s  EDAC: DIMM A1 storm\n"
            "  smart   skipped  0s     \n"
            "  DIMM A1 logged 212 correctable errors\n");

  out.str("");
  printBurnIn(out, rec::decodeLenient<api::BurnInReport>(R"({"profile":"none","result":"passed","verdict":"ok"})"));
  EXPECT_EQ(out.str(), "burn-in none passed (hardware health ok)\n");
}

TEST(MachineReports, CleanWithEveryNVMeSummary) {
  // Each controller takes another branch: nvme0 was sanitized; nvme1 has a method but no success
  // and counts as failed, whatever sanitizeSkipped says; nvme2 has no method and gives the reason;
  // nvme3 has neither and shows its namespace count alone. formattedAll is added independently, as
  // nvme2 shows. The disk message keeps its outer blanks.
  auto report = rec::decodeLenient<api::CleanReport>(R"({
    "operation":"op-9","method":"erase","result":"failed",
    "disks":[{"disk":"nvme0n1","serial":"S1","method":"sanitize","result":"passed","seconds":95},
             {"disk":"sda","method":"discard","result":"failed","seconds":0,"message":"  busy  "}],
    "nvme":[{"controller":"nvme0","serial":"S1","namespaces":[{"id":1},{"id":2}],"sanitize":"crypto","sanitized":true,
             "formattedAll":true},
            {"controller":"nvme1","namespaces":[{"id":1}],"sanitize":"block","sanitizeSkipped":"ignored"},
            {"controller":"nvme2","serial":"S3","namespaces":[],"sanitizeSkipped":"not supported","formattedAll":true},
            {"controller":"nvme3","serial":"S4"}]})");
  std::ostringstream out;
  printClean(out, report);
  EXPECT_EQ(out.str(),
            "clean erase: failed\n"
            "  DISK     SERIAL  METHOD    RESULT  SECONDS  MESSAGE\n"
            "  nvme0n1  S1      sanitize  passed  95       \n"
            "  sda      -       discard   failed  0          busy  \n"
            "  nvme0 (serial S1): 2 namespaces, sanitized (crypto), all formatted at once\n"
            "  nvme1 (serial -): 1 namespaces, sanitize (block) failed\n"
            "  nvme2 (serial S3): 0 namespaces, not sanitized: not supported, all formatted at once\n"
            "  nvme3 (serial S4): 0 namespaces\n");
}

TEST(MachineReports, ChecksSummary) {
  // A failure outweighs an unknown: the case with two failures also has an unknown Power, which
  // goes unmentioned. The status maybe counts as neither, so the result stays ok.
  struct Case {
    const char* conditions;
    const char* want;
  } cases[] = {
      {"[]", "-"},
      {R"([{"type":"BMC","status":"True"},{"type":"BMCClock","status":"False"},{"type":"NetworkBoot","status":"False"},
           {"type":"Power","status":"Unknown"}])",
       "failed: BMCClock,NetworkBoot"},
      {R"([{"type":"BMC","status":"Unknown"},{"type":"Power","status":"Unknown"},{"type":"X","status":"True"}])",
       "ok, 2 unknown"},
      {R"([{"type":"BMC","status":"True"},{"type":"X","status":"maybe"}])", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conditions);
    auto status = rec::decodeLenient<api::MachineStatus>(std::string(R"({"conditions":)") + c.conditions + "}");
    EXPECT_EQ(checksSummary(status), c.want);
  }
}

TEST(MachineStatusEdits, WithSetupCode) {
  // 1.50 and 1e3 have to keep their spelling, so numbers can't pass through a double. Members come
  // out sorted by key, and the < of the code is escaped.
  struct Case {
    const char* status;
    const char* want;  // the status afterwards
  } cases[] = {
      // Every other member stays as received, numbers and unknown keys too.
      {R"({"state":"released","install":{"location":"lab2","setupCodeAvailable":true,"x":1.50},"zz":{"b":[1e3]}})",
       R"({"install":{"location":"lab2","setupCode":"KM\u003cPT","x":1.50},"state":"released","zz":{"b":[1e3]}})"},
      // No install object: nothing changes.
      {R"({"state":"available"})", R"({"state":"available"})"},
      {R"({"state":"available","install":null})", R"({"state":"available","install":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    api::Object m;
    m.status = rec::RawJSON(c.status);
    withSetupCode(m, "KM<PT");
    EXPECT_EQ(m.status.bytes(), c.want);
  }
  api::Object bad;
  // An array can't hold an install member, so it is refused, not left alone like an object without
  // install.
  bad.status = rec::RawJSON(R"(["install"])");
  EXPECT_THROW(withSetupCode(bad, "KMPT"), go::Error);
}

TEST(MachineStatusEdits, InventoryOnly) {
  // An inventory that is no object counts as none, like a missing one, while a key inside it that
  // the program doesn't know is kept.
  struct Case {
    const char* status;
    const char* want;
  } cases[] = {
      {R"({"state":"available","inventory":{"cpus":4,"future":"kept"},"ip":"10.0.0.1"})",
       R"({"inventory":{"cpus":4,"future":"kept"}})"},
      {R"({"state":"available"})", R"({"inventory":null})"},
      {R"({"inventory":"garbled"})", R"({"inventory":null})"},
      {"", R"({"inventory":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    api::Object m;
    m.metadata.name = "m1";
    m.spec = rec::RawJSON(R"({"role":"compute"})");
    m.status = rec::RawJSON(c.status);
    api::Object only = inventoryOnly(m);
    EXPECT_TRUE(only.spec.empty());
    EXPECT_EQ(only.metadata.name, "m1");
    EXPECT_EQ(only.status.bytes(), c.want);
  }
}

}  // namespace
}  // namespace vost::cli
