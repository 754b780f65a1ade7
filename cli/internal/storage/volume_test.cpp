// The size syntax, the default snapshot name and how volumes and snapshots
// print, in process.
#include "cli/internal/storage/volume.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include "cli/internal/storage/printer_testing.h"
#include "cli/internal/storage/size.h"
#include "internal/record/record.h"

namespace vost::cli {
namespace {

using storagetest::obj;
using storagetest::table;

// The text exactly as printVolume writes it, padding included, so the tests below can compare
// whole views or search them for one line.
std::string detail(const api::Object& o) {
  std::ostringstream out;
  printVolume(out, o);
  return out.str();
}

// A unit is matched in any case, and blanks around the text or before the unit don't count. "64T"
// and "65536G" are the same upper bound, 64 * 1024 = 65536, so "65537G" is the first whole GiB
// refused. "200GiB" parses and "200Gi" does not.
TEST(ParseGiB, Sizes) {
  struct Row {
    std::string_view text;
    int64_t gib;
  } ok[] = {
      {"200G", 200},  {"200GiB", 200}, {"200gib", 200},   {"200GB", 200}, {"200gb", 200},
      {"200 G", 200}, {"200 g", 200},  {" 5G ", 5},       {"\t5G\n", 5},  {"1T", 1024},
      {"1tib", 1024}, {"64T", 65536},  {"65536G", 65536}, {"1g", 1},      {"0001G", 1},
  };
  for (const Row& r : ok) {
    EXPECT_EQ(parseGiB(r.text), r.gib) << r.text;
  }
  // Three refusals have texts of their own: a wrong form, a number outside the range, and digits
  // that don't fit 64 bits at all. 9007199254740993 is 2^53 + 1: it fits, but times 1024 it passes
  // 2^63, while the twenty nines fail before any unit applies. The message quotes the input as it
  // was given, so " 65T " keeps its blanks and an inner quote is escaped.
  struct Bad {
    std::string_view text;
    std::string err;
  } bad[] = {
      {"0G", R"("0G": between 1G and 64T)"},
      {"65T", R"("65T": between 1G and 64T)"},
      {" 65T ", R"(" 65T ": between 1G and 64T)"},
      {"65537G", R"("65537G": between 1G and 64T)"},
      // Far beyond the range, and times 1024 beyond 64 bits: refused by its value, never wrapped.
      {"9007199254740993T", R"("9007199254740993T": between 1G and 64T)"},
      {"99999999999999999999G", R"(strconv.ParseInt: parsing "99999999999999999999": value out of range)"},
      {"200", R"("200": a size is a whole number of GiB or TiB, as 200G or 1T)"},
      {"200M", R"("200M": a size is a whole number of GiB or TiB, as 200G or 1T)"},
      {"1.5T", R"("1.5T": a size is a whole number of GiB or TiB, as 200G or 1T)"},
      {"T", R"("T": a size is a whole number of GiB or TiB, as 200G or 1T)"},
      {"", R"("": a size is a whole number of GiB or TiB, as 200G or 1T)"},
      {"-1G", R"("-1G": a size is a whole number of GiB or TiB, as 200G or 1T)"},
      {"200Gi", R"("200Gi": a size is a whole number of GiB or TiB, as 200G or 1T)"},
      {"2\"00G", R"("2\"00G": a size is a whole number of GiB or TiB, as 200G or 1T)"},
  };
  for (const Bad& b : bad) {
    // ADD_FAILURE records the failure without leaving the loop, so one text that wrongly parses
    // doesn't hide the rows after it.
    try {
      parseGiB(b.text);
      ADD_FAILURE() << b.text << " parsed";
    } catch (const std::exception& e) {
      // err is a std::string, so this compares the characters of what(), not two pointers.
      EXPECT_EQ(e.what(), b.err);
    }
  }
}

TEST(DefaultSnapshotName, IsTheVolumeAndTheTimeInUTC) {
  // An optional keeps a TZ that was unset apart from one set to empty. The value is copied because
  // setenv below may invalidate the pointer getenv returned.
  std::optional<std::string> old;
  if (const char* tz = std::getenv("TZ")) old = tz;
  setenv("TZ", "Asia/Tokyo", 1);
  go::resetLocal();
  {
    // The inner block ends the fake clock before TZ is put back. 02:00Z is 11:00 in Tokyo, nine
    // hours ahead.
    go::ScopedClock clock(go::parse(go::kRFC3339, "2026-11-09T02:00:00Z").Local());
    // Guards the next check: if local time were still UTC here, a name built from local time would
    // pass as well.
    EXPECT_EQ(go::now().Format("15:04"), "11:00");  // the clock reads Tokyo's time
    EXPECT_EQ(defaultSnapshotName("data"), "data-20261109-020000");
  }
  // The environment belongs to the whole process, so later tests would inherit Tokyo's zone
  // without this. A TZ that was unset is removed again, not set to an empty string.
  if (old)
    setenv("TZ", old->c_str(), 1);
  else
    unsetenv("TZ");
  go::resetLocal();
}

// The rows cover an attached volume, a detached one, one without a status and one with fields of
// the wrong type. In "odd" the unreadable sizes become 0 while the phase beside them is still
// read.
TEST(PrintVolumes, Table) {
  std::vector<api::Object> items = {
      obj("Volume", "data", R"({"sizeGiB":200,"backup":{"policy":"daily"}})",
          R"({"phase":"Attached","node":"node-1","attachedTo":{"kind":"VirtualMachine","name":"db"},
              "allocatedGiB":12.46,"encrypted":true,"message":"grew to 200 GiB"})"),
      obj("Volume", "logs", R"({"sizeGiB":1024})", R"({"phase":"Available","node":"node-2","encrypted":false})"),
      obj("Volume", "fresh", R"({"sizeGiB":5})", ""),
      // A status field of the wrong type: zero values, the row still prints.
      obj("Volume", "odd", R"({"sizeGiB":"big"})", R"({"allocatedGiB":"lots","phase":"Ready"})"),
  };
  // 12.46 rounds to 12.5G, and 1024 GiB stays 1024G instead of turning into 1T. ENCRYPTED has
  // three values: yes, no, and "-" where the status says nothing. An empty MESSAGE still leaves
  // the two blanks that pad AGE.
  EXPECT_EQ(table(printVolumes, "Volume", items),
            "NAME   SIZE   USED   PHASE      NODE    ATTACHED TO        ENCRYPTED  AGE  MESSAGE\n"
            "data   200G   12.5G  Attached   node-1  virtualmachine/db  yes        24h  grew to 200 GiB\n"
            "logs   1024G  0.0G   Available  node-2  -                  no         24h  \n"
            "fresh  5G     0.0G   Pending    -       -                  -          24h  \n"
            "odd    0G     0.0G   Ready      -       -                  -          24h  \n");
  // An empty list still prints the header, with each column only as wide as its heading.
  EXPECT_EQ(table(printVolumes, "Volume", {}), "NAME  SIZE  USED  PHASE  NODE  ATTACHED TO  ENCRYPTED  AGE  MESSAGE\n");
  // The kind must match exactly, case included. printed starts as true so that the check fails
  // unless the refusal is really reported.
  for (std::string_view kind : {"volume", "Snapshot", "VOLUME", ""}) {
    bool printed = true;
    EXPECT_EQ(table(printVolumes, kind, items, &printed), "") << kind;
    EXPECT_FALSE(printed) << kind;
  }
}

// The second row has phase Ready and a deletion request, and the request wins.
TEST(PrintSnapshots, Table) {
  std::vector<api::Object> items = {
      obj("Snapshot", "data-20261109-020000", R"({"volume":"data"})",
          R"({"phase":"Ready","takenAt":"2026-11-09T11:00:00+09:00","sizeGiB":1.25,"tag":"t","attached":true})"),
      obj("Snapshot", "before-upgrade", R"({"volume":"data"})", R"({"phase":"Ready","sizeGiB":3})",
          R"(,"deletionRequestedAt":"2026-11-09T11:59:00Z")"),
      obj("Snapshot", "new", R"({"volume":"data2"})", R"({"message":"queued"})"),
  };
  // 11:00 at +09:00 prints as 02:00Z. 1.25 lies exactly between two tenths and goes to the even
  // one, 1.2G. A missing takenAt prints as "-", even on a snapshot whose phase is Ready.
  EXPECT_EQ(table(printSnapshots, "Snapshot", items),
            "NAME                  VOLUME  PHASE     TAKEN              SIZE  MESSAGE\n"
            "data-20261109-020000  data    Ready     2026-11-09 02:00Z  1.2G  \n"
            "before-upgrade        data    Deleting  -                  3.0G  \n"
            "new                   data2   Pending   -                  0.0G  queued\n");
  EXPECT_EQ(table(printSnapshots, "Snapshot", {}), "NAME  VOLUME  PHASE  TAKEN  SIZE  MESSAGE\n");
  for (std::string_view kind : {"snapshot", "Volume"}) {
    bool printed = true;
    EXPECT_EQ(table(printSnapshots, kind, items, &printed), "") << kind;
    EXPECT_FALSE(printed) << kind;
  }
}

TEST(PrintVolume, EveryLine) {
  api::Object full =
      obj("Volume", "data", R"({"sizeGiB":200,"backend":"local","backup":{"policy":"daily"},"onNodeLoss":"restore"})",
          R"({"phase":"Attached","node":"node-1","attachedTo":{"kind":"VirtualMachine","name":"db"},
          "serial":"vol-7f3a","allocatedGiB":12.5,"encrypted":false,"message":"restored",
          "restore":{"oldCopy":"oc-1","oldCopyNode":"node-9","backup":"b1","reason":"user","state":"Running",
                     "startedAt":"2026-11-09T11:30:00+09:00","message":"40% read"},
          "relocation":{"from":"node-2","to":"node-1","reason":"drain","state":"Done","message":"verified",
                        "startedAt":"2026-11-09T01:00:00Z"},
          "oldCopies":[{"id":"oc-1","node":"node-9","since":"2026-11-01T00:00:00Z",
                        "keepUntil":"2026-12-01T00:00:00Z","ready":true},
                       {"id":"oc-2","node":"node-8","since":"2026-11-01T00:00:00Z",
                        "keepUntil":"2026-12-02T06:30:00Z"}],
          "conditions":[{"type":"Ready","status":"True"},
                        {"type":"Backed","status":"False","reason":"NoRun","message":"no run yet"}]})");
  // The longest label, "Condition Backed:", sets the value column for every line. The restore
  // names both an old copy and a backup, and the old copy is the one shown. The second old copy
  // has no ready field, so it reads as waiting and offers no command. Condition Ready has neither
  // reason nor message, and its line ends right after "True".
  EXPECT_EQ(detail(full),
            "Name:              data\n"
            "Size:              200 GiB (12.5 GiB on disk)\n"
            "Backend:           local\n"
            "Phase:             Attached\n"
            "Node:              node-1\n"
            "Attached to:       VirtualMachine db\n"
            "Serial:            vol-7f3a (a VM sees /dev/disk/by-id/virtio-vol-7f3a)\n"
            "Encrypted:         no: its node's disk isn't encrypted\n"
            "Backup policy:     daily (vost backup list --volume data)\n"
            "On node loss:      restore\n"
            "Message:           restored\n"
            "Last restore:      Running from old copy oc-1 on node node-9, started 2026-11-09 02:30Z: 40% read\n"
            "Last move:         Done (drain) from node node-2 to node node-1: verified\n"
            "Old copy:          oc-1 on node node-9, kept until 2026-12-01 00:00Z; restorable: vost volume restore "
            "data --old-copy oc-1 --into NEW\n"
            "Old copy:          oc-2 on node node-8, kept until 2026-12-02 06:30Z; waiting for its node to come back\n"
            "Condition Ready:   True\n"
            "Condition Backed:  False NoRun no run yet\n");

  // Without a status: the defaults, and none of the optional lines.
  api::Object fresh = obj("Volume", "fresh", R"({"sizeGiB":5})", "");
  // Serial, Encrypted, Message and the lines after them are left out entirely, while the fixed
  // lines fall back to a default. The value column is narrower than above because "Backup policy:"
  // is now the longest label.
  EXPECT_EQ(detail(fresh),
            "Name:           fresh\n"
            "Size:           5 GiB (0.0 GiB on disk)\n"
            "Backend:        local\n"
            "Phase:          Pending\n"
            "Node:           - (chosen when it is first attached)\n"
            "Attached to:    -\n"
            "Backup policy:  - (not backed up)\n"
            "On node loss:   wait\n");
  // A status that doesn't decode at all prints the same.
  EXPECT_EQ(detail(obj("Volume", "fresh", R"({"sizeGiB":5})", R"("gone")")), detail(fresh));
}

TEST(PrintVolume, RestoreAndMoveLines) {
  // line is the expected text after the label and its padding. The rows show that a snapshot is
  // named before a backup and an old copy before a snapshot, that 02:00:59 is cut to 02:00 and not
  // rounded up, and that a move without a target ends at its source node.
  struct Row {
    std::string status;
    std::string label, line;
  } rows[] = {
      {R"({"restore":{"backup":"b1","state":"Done","reason":"user","startedAt":"2026-11-09T02:00:00Z"}})",
       "Last restore", "Done from backup b1, started 2026-11-09 02:00Z"},
      {R"({"restore":{"snapshot":"s1","backup":"b1","state":"Failed","reason":"user","message":"detach it first",
           "startedAt":"2026-11-09T02:00:59Z"}})",
       "Last restore", "Failed from snapshot s1, started 2026-11-09 02:00Z: detach it first"},
      {R"({"restore":{"oldCopy":"oc-1","snapshot":"s1","state":"Running","reason":"user",
           "startedAt":"2026-11-09T02:00:00Z"}})",
       "Last restore", "Running from old copy oc-1 on node , started 2026-11-09 02:00Z"},
      {R"({"relocation":{"from":"node-2","reason":"user","state":"Pending","startedAt":"2026-11-09T02:00:00Z"}})",
       "Last move", "Pending (user) from node node-2"},
  };
  for (const Row& r : rows) {
    std::string text = detail(obj("Volume", "data", R"({"sizeGiB":1})", r.status));
    std::string want = r.label + ":";
    // The leading newline ties the label to the start of a line, so the same words inside a value
    // don't match. It can't miss the line by that, since Name is printed first.
    size_t at = text.find("\n" + want);
    // ASSERT leaves the test here, because the substr below would compute from npos.
    ASSERT_NE(at, std::string::npos) << text;
    // at is the newline before the line, so the text starts at at + 1 and stops before the next
    // newline. With newlines at 10 and 30 it takes 19 characters from 11.
    std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    // Skips the padding, whose width depends on the longest label of the whole view.
    EXPECT_EQ(line.substr(line.find_first_not_of(' ', want.size())), r.line) << r.status;
  }
}

}  // namespace
}  // namespace vost::cli
