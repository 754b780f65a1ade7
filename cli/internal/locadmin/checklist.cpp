/*
 * Shows what is left of a location's setup and records an administrator's decisions about single
 * steps. The listing only reads: the location works out each step's state, and the code here turns
 * it into a table or JSON. Skip, unskip and confirm share one path that reads the settings record,
 * edits it in memory and puts it back whole. Arguments are checked before the first request, and
 * success is reported only after the write has returned.
 */
#include "cli/internal/locadmin/checklist.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/internal/core/errors.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "cli/internal/locadmin/consolecode.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {

using command::Command;
using nlohmann::ordered_json;

namespace {

constexpr const char* kSettingsPath = "/v1/location/settings/checklist";
// The middle of a sentence that notOnOlder completes: "this location has no setup checklist (it
// runs an earlier release)".
constexpr const char* kNoChecklist = "has no setup checklist";
// The one thing an administrator confirms: the location can't see it for itself.
constexpr const char* kRecoveryMaterial = "recovery-material";

constexpr const char* kChecklistHelp =
    "What is left to finish the location's setup.\n"
    "\n"
    "Each step's state comes from the location's own status: a step done with the CLI, the console or by\n"
    "hand is done. DIRECT steps need a connection to the location's own network: on a remote site, do them\n"
    "before you leave it. A step that doesn't fit this location can be skipped with a reason, which every\n"
    "other administrator sees.";

constexpr const char* kChecklistExample =
    "  vost location checklist\n"
    "  vost location checklist skip power --reason \"no BMC on these machines\"\n"
    "  vost location checklist unskip power\n"
    "  vost location checklist confirm recovery-material";

constexpr const char* kConfirmHelp =
    "The location can't see where its recovery material is kept, so you confirm here that the location key's\n"
    "recovery copy and the console recovery code are saved offline. The confirmation names the location key\n"
    "and the console code's generation: rotating either opens the step again, as the old copies no longer\n"
    "work.";

// The location key's record; only its ID is read here.
struct LocationKeyInfo {
  std::string keyID;
  template <class S, class V>
  static void fields(S& s, V& v) {
    // Pairs the JSON key with the member it fills. The location's other keys for this record have
    // no entry here.
    v("keyID", s.keyID);
  }
};

// The commands offer these for shell completion, in the order of the API's list.
std::vector<std::string> stepIDs() {
  return {std::begin(api::kChecklistItems), std::end(api::kChecklistItems)};
}

// The match is exact, so "Power" or "pwr" is no step.
bool isStep(const std::string& item) {
  for (std::string_view id : api::kChecklistItems)
    if (id == item) return true;
  return false;
}

// Reads the checklist settings, applies change to them and writes the whole
// record back. The settings are edited as the JSON the location sent, so keys
// this build doesn't know survive the write.
void changeSettings(globals& g, const std::function<void(ordered_json& settings)>& change) {
  Resolved r = g.resolve();
  ordered_json settings;
  try {
    r.client->DoContext(bg(), "GET", kSettingsPath, {}, &settings);
  } catch (const go::Error& e) {
    // Gives an earlier release its own message. Any other failure comes back from this call and is
    // thrown on unchanged.
    notOnOlder(e, kNoChecklist);
    throw;
  }
  // A location without stored settings may answer null, which counts as an empty record. An array
  // or a string is refused before anything is written, because the edits need keys.
  if (settings.is_null()) settings = ordered_json::object();
  if (!settings.is_object()) throw go::Error("the location's checklist settings are not a JSON object");
  // Runs between the read and the write, so an exception from it leaves the location's settings as
  // they were.
  change(settings);
  api::ChecklistSettings answer;
  // The body replaces the whole record, so whatever change removes is gone. The keyed client sends
  // an Idempotency-Key header with the write.
  r.client->Keyed().DoContext(bg(), "PUT", kSettingsPath, settings, &answer);
}

// The map under key, made an empty object when the settings have none.
ordered_json& mapOf(ordered_json& settings, const char* key) {
  // Indexing adds a null entry for a missing key, and that or any other value that isn't an object
  // becomes {}. Use the reference at once: ordered_json keeps its members in a vector, so adding
  // another key to settings can move this one.
  ordered_json& m = settings[key];
  if (!m.is_object()) m = ordered_json::object();
  return m;
}

// Only the table uses these words. An open step whose prerequisites aren't met reads "waiting",
// though its state is still "open" to the rest of the code.
std::string stateCell(const api::ChecklistItem& item) {
  if (item.state == "notApplicable") return "n/a";
  if (item.state == "open" && !item.ready) return "waiting";
  return item.state;
}

std::string whatCell(const api::ChecklistItem& item) {
  // The message says more than the title, so it wins when there is one.
  std::string what = item.message.empty() ? item.title : item.message;
  // Prerequisites matter only while a step is open: with after = machines, address-ranges the cell
  // starts "after machines, address-ranges: ". A step already done doesn't show them.
  if (!item.after.empty() && item.state == "open") what = "after " + join(item.after, ", ") + ": " + what;
  if (!item.warning.empty()) what += " (warning: " + item.warning + ")";
  return what;
}

CommandPtr skipCmd(globals& g) {
  // The flag writes through a raw pointer long after this function has returned. The copy held by
  // run keeps the string alive as long as the command. g is captured by reference and must outlive
  // it too.
  auto reason = std::make_shared<std::string>();
  auto cmd = std::make_unique<Command>("skip ITEM --reason REASON",
                                       "Skip a step, for every administrator of the location (audited)");
  cmd->example =
      "  vost location checklist skip power --reason \"no BMC on these machines\"\n"
      "  vost location checklist skip alert-channel --reason lab";
  cmd->args = command::exactArgs(1);
  cmd->validArgs = stepIDs();
  cmd->flags().stringVar(reason.get(), "reason", "", "", "why (one line; the other administrators see it)");
  cmd->run = [reason, &g](Command& c, const std::vector<std::string>& args) {
    const std::string& item = args[0];
    if (!isStep(item)) throw usageError(go::errorf("%q is not a step: %s", item, api::ChecklistItemList()));
    // A reason of blanks counts as none, and " r " is stored as "r".
    std::string why(go::trimSpace(*reason));
    if (why.empty()) throw usageError(go::Error("give a reason with --reason: the other administrators see it"));
    changeSettings(g, [&](ordered_json& settings) {
      // Who and when are the location's to fill in.
      api::ChecklistSkip skip;
      skip.reason = why;
      // Assigning replaces an earlier skip of this step whole, with its old author and time, and
      // leaves the other steps' skips alone.
      mapOf(settings, "skipped")[item] = ordered_json::parse(rec::encodeCompact(skip));
    });
    c.outOrStdout() << go::sprintf("%s skipped\n", item);
  };
  return cmd;
}

// The item isn't compared with the known steps here, so a skip stored under an ID this build
// doesn't know can also be taken back.
CommandPtr unskipCmd(globals& g) {
  auto cmd = std::make_unique<Command>("unskip ITEM", "Take a step's skip back (audited)");
  cmd->args = command::exactArgs(1);
  cmd->validArgs = stepIDs();
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    const std::string& item = args[0];
    bool had = false;
    changeSettings(g, [&](ordered_json& settings) {
      auto it = settings.find("skipped");
      // With nothing to take back, had stays false, but changeSettings still writes the record
      // back unchanged.
      if (it == settings.end() || !it->is_object()) return;
      had = it->erase(item) > 0;
      // An empty map is left out, as the location writes it.
      if (it->empty()) settings.erase(it);
    });
    c.outOrStdout() << go::sprintf(had ? "%s no longer skipped\n" : "%s wasn't skipped\n", item);
  };
  return cmd;
}

CommandPtr confirmCmd(globals& g) {
  auto cmd = std::make_unique<Command>(
      "confirm recovery-material",
      "Confirm you saved the location key's recovery copy and the console recovery code offline (audited)");
  cmd->longHelp = kConfirmHelp;
  cmd->args = command::exactArgs(1);
  cmd->validArgs = {kRecoveryMaterial};
  cmd->run = [&g](Command& c, const std::vector<std::string>& args) {
    // Other steps, even real ones such as recovery, follow from the location's status and can't be
    // confirmed by hand.
    if (args[0] != kRecoveryMaterial) throw usageError(go::errorf("only %s can be confirmed", kRecoveryMaterial));
    Resolved r = g.resolve();
    LocationKeyInfo key;
    r.client->DoContext(bg(), "GET", sdk::paths::kLocationKey, {}, &key);
    api::ConsoleCodeStatus code;
    r.client->DoContext(bg(), "GET", sdk::paths::kConsoleCode, {}, &code);
    // Generation 0 means no code was ever made, so there is nothing to have saved. This stops
    // before the settings are read.
    if (code.generation == 0)
      throw go::Error(
          "the location has no console recovery code yet: make one with vost location console-code rotate, save it, "
          "then confirm");
    changeSettings(g, [&](ordered_json& settings) {
      api::ChecklistConfirmation confirmation;
      confirmation.locationKeyID = key.keyID;
      confirmation.consoleCodeGeneration = code.generation;
      // Ties the confirmation to what exists now. If key lk-2 and generation 7 are stored, a later
      // generation 8 no longer matches them.
      mapOf(settings, "confirmed")[kRecoveryMaterial] = ordered_json::parse(rec::encodeCompact(confirmation));
    });
    c.outOrStdout() << linef("Recovery material confirmed: the recovery copy of location key %s and console code %d\n",
                             key.keyID, code.generation);
  };
  return cmd;
}

}  // namespace

std::string checklistStatusLine(const std::optional<api::ChecklistSummary>& summary) {
  if (!summary || summary->open == 0) return "";
  return linef("Setup: %s (vost location checklist)", summary->Line());
}

void showChecklist(std::ostream& out, const api::Checklist& checklist) {
  std::vector<std::string> direct;
  Table w(out);
  w.text("ITEM\tSTATE\tDIRECT\tWHAT\n");
  for (const api::ChecklistItem& item : checklist.items) {
    // A step that doesn't apply never shows "yes", even when it is marked direct.
    bool applies = item.state != "notApplicable";
    w.rowf("%s\t%s\t%s\t%s\n", item.id, stateCell(item), item.direct && applies ? "yes" : "", whatCell(item));
    // Tests the raw state, so a step shown as "waiting" is listed too.
    if (item.direct && item.state == "open") direct.push_back(item.id);
  }
  // The rows must be out before the summary goes straight to the same stream, or the two could
  // change places.
  w.flush();
  // The line is left open so that the hint about direct steps can follow on it.
  out << linef("\n%s.", checklist.summary.Line());
  if (!direct.empty()) out << linef(" Needs a direct connection (on this location's network): %s.", join(direct, ", "));
  out << "\n";
  checkWritten(out);
}

CommandPtr locationChecklistCmd(globals& g) {
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>("checklist", "What is left to finish the location's setup (location admins)");
  cmd->longHelp = kChecklistHelp;
  cmd->example = kChecklistExample;
  cmd->args = command::noArgs();
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrATable);
  cmd->run = [output, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    // JSON output is written from this decoded record, so it carries the location's own states and
    // not the table's words.
    api::Checklist checklist;
    try {
      r.client->DoContext(bg(), "GET", sdk::paths::kLocationChecklist, {}, &checklist);
    } catch (const go::Error& e) {
      notOnOlder(e, kNoChecklist);
      throw;
    }
    if (output->json())
      writeJSON(c.outOrStdout(), checklist);
    else
      showChecklist(c.outOrStdout(), checklist);
  };
  cmd->addCommand(skipCmd(g));
  cmd->addCommand(unskipCmd(g));
  cmd->addCommand(confirmCmd(g));
  return cmd;
}

}  // namespace vost::cli
