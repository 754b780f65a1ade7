/*
 * Brings a machine that waits for an owner into use, either as a new location or as a node of an
 * existing one. For a new location, startWaitingSetup reads the machine's state, posts the code
 * and names, sets the clock if asked and polls until the location is up; a renewed CA changes the
 * caller's Context and client on the way. For an existing one, nodeWaitingCmd lists the machines
 * heard, and nodeAdoptCmd posts a code to the location and has waitAdoption follow the returned
 * operation. Both polling loops pass over failed requests until a time limit.
 */
#include "cli/internal/infra/waiting.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "api/v1/baremetal.h"
#include "api/v1/kinds.h"
#include "api/v1/maintenance.h"
#include "api/v1/waitingmachine.h"
#include "cli/internal/core/errors.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/prompt.h"
#include "cli/internal/core/resolve.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "cli/internal/core/wait.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/tabwriter.h"
#include "internal/tlsx/tlsx.h"
#include "sdk/paths.h"

namespace vost::cli {

using command::Command;

namespace {

// --- The exchange with a machine that waits, before it belongs to a location.

struct SetupClock {
  // The machine's own reading of the time. startWaitingSetup compares it with this computer's
  // clock when the machine's clock is kept.
  go::Time time;
  bool synchronized = false;
  std::string source;
  int64_t sources = 0;
  int64_t reachable = 0;
  int64_t limitSeconds = 0;
  bool canSet = false;

  // Lists each wire key with its member. S is a template parameter so that one list can serve
  // const objects being written and mutable ones being read; a key marked Omit::Empty is left out
  // when its value is empty.
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("time", s.time);
    v("synchronized", s.synchronized);
    v("source", s.source, rec::Omit::Empty);
    v("sources", s.sources);
    v("reachable", s.reachable);
    v("limitSeconds", s.limitSeconds);
    v("canSet", s.canSet, rec::Omit::Empty);
  }
};

// GET /v1/setup. state: "waiting", "closed" (stopped waiting), "" (not in the
// waiting flow, or its location is up) or a starting state.
struct SetupState {
  bool setupRequired = false;
  std::string locationName;
  std::string state;
  std::string nodeName;
  // May be missing from the answer, in which case startWaitingSetup can't compare clocks and gives
  // no warning.
  std::optional<SetupClock> clock;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("setupRequired", s.setupRequired);
    v("locationName", s.locationName, rec::Omit::Empty);
    v("state", s.state, rec::Omit::Empty);
    v("nodeName", s.nodeName, rec::Omit::Empty);
    v("clock", s.clock, rec::Omit::Empty);
  }
};

// Body of POST /v1/waiting/setup. The optional parts are left out when empty, so the machine can
// tell "not given" from a value.
struct WaitingSetupRequest {
  std::string code;
  std::string locationName;
  std::string nodeName;
  // Filled in by startWaitingSetup right before each send; a reading kept from an earlier try
  // would be stale.
  std::optional<go::Time> clientTime;
  bool keepClock = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("code", s.code);
    v("locationName", s.locationName, rec::Omit::Empty);
    v("nodeName", s.nodeName, rec::Omit::Empty);
    v("clientTime", s.clientTime, rec::Omit::Empty);
    v("keepClock", s.keepClock, rec::Omit::Empty);
  }
};

// Body of POST /v1/waiting/clock. Neither field is omitted when empty, since both are needed.
struct WaitingClockRequest {
  std::string code;
  go::Time time;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("code", s.code);
    v("time", s.time);
  }
};

// Answer to the clock request. caFingerprint is looked at only when caRenewed is true; otherwise
// the pin already in use stays.
struct WaitingClockResult {
  std::optional<SetupClock> clock;
  double stepSeconds = 0;
  bool caRenewed = false;
  std::string caFingerprint;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("clock", s.clock, rec::Omit::Empty);
    v("stepSeconds", s.stepSeconds);
    v("caRenewed", s.caRenewed, rec::Omit::Empty);
    v("caFingerprint", s.caFingerprint);
  }
};

// Ten minutes. With a poll every 3 seconds that is about 200 tries at most.
constexpr go::Duration kStartLimit = 600 * go::kSecond;
constexpr go::Duration kStartPoll = 3 * go::kSecond;
// A machine clock this far ahead of ours is worth a warning under --keep-clock.
constexpr go::Duration kClockAhead = 300 * go::kSecond;
// The machine restarts its API with the new CA; give it a moment.
constexpr go::Duration kNewCAPause = 2 * go::kSecond;

// The location's name, asked for at the console.
std::string askLocationName() {
  // Without a terminal there is nobody to answer the prompt, so a script gets an error that names
  // the flag to use instead of hanging on a read.
  if (!stdinIsTerminal())
    throw usageError(go::Error("the machine waits to be set up as a new location: name it with --location-name NAME"));
  std::string name = readLine("Location name: ");
  if (!api::ValidName(name)) throw usageError(go::errorf("location name %q: lowercase letters, digits and '-'", name));
  return name;
}

// Sets the machine's clock from ours. When the machine made its CA again, the
// context pins the new one and a client for it comes back.
std::shared_ptr<sdk::Client> setMachineClock(std::ostream& err, Context& ctx, std::shared_ptr<sdk::Client> client,
                                             const std::string& code) {
  WaitingClockResult set;
  try {
    // The time is read while the request is built, to keep the delay between reading and setting
    // short.
    client->DoContext(bg(), "POST", "/v1/waiting/clock", WaitingClockRequest{code, go::now()}, &set);
  } catch (const std::exception& e) {
    throw go::errorf("setting the machine's clock: %w", e);
  }
  // Seconds as a double become whole nanoseconds, then are rounded for display: 2.6 gives
  // 2600000000 ns and prints as 3s.
  auto step = go::Duration(static_cast<int64_t>(set.stepSeconds * 1e9)).Round(go::kSecond);
  err << go::sprintf("Set the machine's clock from this computer's (a step of %s).\n", step);
  if (!set.caRenewed) return client;
  // The new pin comes from the machine over the connection we trust; it must
  // be a fingerprint, or we would go on without one.
  try {
    // Called only for the exception it throws on a malformed pin; the result isn't used. It must
    // run before ctx is touched, so that a bad fingerprint leaves the old pin in place.
    tlsx::NormalizePin(set.caFingerprint);
  } catch (const std::exception& e) {
    throw go::errorf("the machine made its location CA again, but its fingerprint %q: %w", set.caFingerprint, e);
  }
  err << linef("The machine made its location CA again with the right time: %s (its screen shows it too).\n",
               set.caFingerprint);
  // ctx is the caller's object, so the new pin outlives this call. All three fields must be set
  // before newClient reads ctx below, or the new client would still check against the old CA.
  ctx.CAFingerprint = set.caFingerprint;
  ctx.Insecure = false;
  ctx.CAPinSource = "direct";
  client = std::make_shared<sdk::Client>(newClient(ctx, "", true));
  pollSleep()(bg(), kNewCAPause);
  return client;
}

// Polls the machine until its location answers as set up.
void waitForLocation(sdk::Client& client) {
  Wait w(kStartLimit);
  for (;;) {
    // A fresh object for each poll. The state key may be left out when empty, and a reused object
    // would then keep the last starting state and the loop would not see that the location is up.
    SetupState st;
    std::exception_ptr failed =
        w.attempt([&](const httpx::Context& ctx) { client.DoContext(ctx, "GET", sdk::paths::kSetup, {}, &st); });
    // A failed poll is passed over: the machine's API restarts on the way.
    if (!failed && st.state.empty()) return;
    // Tested after the attempt, so that the error can say what the last poll found: its failure,
    // or the state the machine was still in.
    if (w.past()) {
      if (failed) {
        try {
          std::rethrow_exception(failed);
        } catch (const std::exception& e) {
          throw go::errorf("the location didn't start within %s: %w", kStartLimit, e);
        }
      }
      throw go::errorf("the location didn't start within %s: %w", kStartLimit, go::errorf("it is still %s", st.state));
    }
    w.pause(kStartPoll);
  }
}

// --- node waiting

struct WaitingMachineStatus {
  std::vector<std::string> addresses;
  std::vector<std::string> heardBy;
  go::Time lastSeen;
  bool duplicate = false;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("addresses", s.addresses, rec::Omit::Empty);
    v("heardBy", s.heardBy, rec::Omit::Empty);
    v("lastSeen", s.lastSeen);
    v("duplicate", s.duplicate, rec::Omit::Empty);
  }
};

// An empty model, serial or release shows as "-"; addresses and heardBy are joined with spaces and
// stay blank when empty.
void printWaiting(std::ostream& out, const std::vector<api::Object>& items) {
  Table w(out);
  w.text("ID\tMODEL\tSERIAL\tADDRESSES\tRELEASE\tHEARD BY\tLAST SEEN\n");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::WaitingMachineSpec>(o.spec);
    auto st = decodeLoose<WaitingMachineStatus>(o.status);
    std::string id = spec.id;
    if (st.duplicate) id += " (duplicate: one of them isn't what it says)";
    w.rowf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", id, orDash(spec.model), orDash(prefixedSerial(spec.serialSuffix)),
           join(st.addresses, " "), orDash(spec.release), join(st.heardBy, " "), seenAgo(st.lastSeen));
  }
  w.flush();
}

// --- node adopt

constexpr const char* kAdoptHelp =
    "Add a waiting machine to the location as a node, with the adoption code on its screen: 12 characters\n"
    "in three groups of four joined by hyphens, such as 3RXW-P6HN-8CJD.\n"
    "\n"
    "The location checks the code with the machine without sending it; the machine then joins with a\n"
    "token that only it can use. The machine is found by the code's first 4 characters among those that\n"
    "vost node waiting lists, or at --address when the location's nodes don't hear it (another network).\n"
    "A code that doesn't match counts: after 10 the machine pauses adoption until a new code is made at\n"
    "its console.\n"
    "\n"
    "Adoption changes whom the location trusts (a node may become a control-plane member), so it needs a\n"
    "local session or token, not a platform one.";

// KEY=VALUE labels in the order given; a later key replaces an earlier one.
std::map<std::string, std::string> parseLabels(const std::vector<std::string>& values) {
  // The map keeps the labels sorted by key. The order given matters only for repeats: site=a
  // followed by site=b leaves b.
  std::map<std::string, std::string> labels;
  for (const std::string& v : values) {
    // Splits at the first "=", so a=b=c is key a with value b=c, and a= gives an empty value.
    auto eq = v.find('=');
    if (eq == std::string::npos) throw usageError(go::errorf("--label %q: KEY=VALUE", v));
    labels[v.substr(0, eq)] = v.substr(eq + 1);
  }
  return labels;
}

// The timeout message in waitAdoption says "after an hour" in words; change the two together.
constexpr go::Duration kAdoptLimit = go::kHour;
constexpr go::Duration kAdoptPoll = 3 * go::kSecond;

}  // namespace

// clock decides what happens when the clocks differ: "set" sets the machine's clock and tries
// again, "keep" asks the machine to accept its own, and with other values the machine's error goes
// to the caller. The caller must go on with the returned client, as the one passed in may be
// pinned to a CA that is no longer used.
WaitingSetup startWaitingSetup(Command& cmd, Context& ctx, std::shared_ptr<sdk::Client> client, const std::string& code,
                               const std::string& locationName, const std::string& nodeName, const std::string& clock) {
  std::ostream& err = cmd.errOrStderr();
  SetupState first;
  client->DoContext(bg(), "GET", sdk::paths::kSetup, {}, &first);
  // No waiting flow here, so nothing is sent and the name comes back as it was given, even if
  // empty.
  if (first.state.empty()) return {std::move(client), locationName};
  if (first.state == "closed")
    throw go::Error(
        "the machine stopped waiting after 24 hours: open it again at its console (O), then run this again");
  std::string name = locationName;
  // In a starting state the setup was accepted earlier. The request is skipped and the call just
  // waits, so running the command again after an interruption picks up where it was.
  if (first.state == "waiting") {
    if (name.empty()) name = askLocationName();
    WaitingSetupRequest req{code, name, nodeName, std::nullopt, clock == "keep"};
    // Runs at most twice. A clock_differs on the first try sets the clock and sends again; the
    // same answer with clockSet at 1 is thrown, which keeps two disagreeing clocks from looping
    // forever.
    for (int clockSet = 0;; clockSet++) {
      // Each request says what our clock reads as it is sent.
      req.clientTime = go::now();
      try {
        client->DoContext(bg(), "POST", "/v1/waiting/setup", req);
        break;
      } catch (const std::exception& e) {
        if (reason(e) != "clock_differs" || clockSet > 0 || clock != "set") throw;
      }
      // Reached only after a clock_differs. The next try must use the client that comes back,
      // which is a new one if the CA changed.
      client = setMachineClock(err, ctx, std::move(client), code);
    }
    // Only a machine ahead of us matters: 7 minutes gives the warning, 4 minutes doesn't, and a
    // machine behind gives a negative difference and stays silent.
    if (clock == "keep" && first.clock) {
      go::Duration ahead = first.clock->time.Sub(*req.clientTime);
      if (ahead > kClockAhead)
        err << go::sprintf(
            "warning: kept the machine's clock, %s ahead of this computer's: this computer trusts the location's "
            "certificates only once its clock reaches theirs\n",
            ahead.Round(go::kMinute));
    }
  }
  err << "Starting the location's control plane on the machine...\n";
  // Flushed now because the wait that follows can take minutes, and the line should be visible
  // during it.
  err.flush();
  waitForLocation(*client);
  return {std::move(client), name};
}

CommandPtr nodeWaitingCmd(globals& g) {
  auto cmd = std::make_unique<Command>("waiting",
                                       "List the machines that wait to be adopted, as the location's nodes hear them");
  cmd->longHelp =
      "List the machines installed from a USB stick that wait to be set up or added to a location, where this\n"
      "location's nodes hear their announcements. Adopt one with vost node adopt and the code on its screen.\n"
      "A machine on another network isn't heard: adopt it with --address. vost get waitingmachines -w watches\n"
      "the list.";
  cmd->args = command::noArgs();
  // g is held by reference and resolved when the command runs, so it must outlive the command.
  cmd->run = [&g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    std::vector<api::Object> items;
    try {
      items = r.client->ListContext(bg(), "/v1/location/waitingmachines").first;
    } catch (const go::Error& e) {
      // If notOnOlder returns, the location's own error goes on unchanged.
      notOnOlder(e, "lists no waiting machines");
      throw;
    }
    if (items.empty()) {
      // Goes to standard error and leaves standard output empty; an empty list is a success.
      c.errOrStderr() << "No machine waits where the location's nodes hear it. Not listed? vost node adopt CODE "
                         "--address ADDRESS\n";
      return;
    }
    printWaiting(c.outOrStdout(), items);
  };
  return cmd;
}

CommandPtr nodeAdoptCmd(globals& g) {
  struct Flags {
    std::string address, name;
    std::vector<std::string> labels;
    bool noWait = false;
  };
  // Shared because the flag set writes through raw pointers into it after this function has
  // returned; the copy captured by run keeps it alive.
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<Command>(
      "adopt CODE [--address ADDRESS] [--name NAME] [--label KEY=VALUE]...",
      "Add a waiting machine to the location with the adoption code on its screen (needs a local session or token)");
  cmd->longHelp = kAdoptHelp;
  cmd->example =
      "  vost node waiting\n"
      "  vost node adopt 3RXW-P6HN-8CJD --name nuc-2 --label site=attic\n"
      "  vost node adopt 3RXW-P6HN-8CJD --address 192.168.130.21";
  // Guarantees that args[0] exists in run.
  cmd->args = command::exactArgs(1);
  command::FlagSet& fl = cmd->flags();
  fl.stringVar(&f->address, "address", "", "",
               "the machine's address (from its screen), when the location's nodes don't hear it");
  fl.stringVar(&f->name, "name", "", "", "the node's name (default: the machine's)");
  fl.stringArrayVar(&f->labels, "label", "", {}, "a label for the node, KEY=VALUE (repeatable)");
  fl.boolVar(&f->noWait, "no-wait", "", false, "don't wait until the node joined: print the operation's name");
  cmd->run = [f, &g](Command& c, const std::vector<std::string>& args) {
    api::WaitingMachineAdopt req;
    req.code = args[0];
    req.address = f->address;
    req.node.name = f->name;
    // Parsed before the location is resolved, so a malformed label fails without a request.
    req.node.labels = parseLabels(f->labels);
    Resolved r = g.resolve();
    api::Object op;
    try {
      r.client->Keyed().DoContext(bg(), "POST", "/v1/location/waitingmachines:adopt", req, &op);
    } catch (const go::Error& e) {
      notOnOlder(e, "doesn't adopt waiting machines");
      throw;
    }
    // The node's name is taken from the operation, as f->name is empty when --name isn't given.
    auto spec = decodeLoose<api::OperationSpec>(op.spec);
    c.errOrStderr() << linef("Adopted: %s is joining (operation %s).\n", spec.target.name, op.metadata.name);
    if (f->noWait) {
      // The bare operation name is all that reaches standard output, ready for a script to
      // capture; the sentence above goes to standard error.
      c.outOrStdout() << escapeLine(op.metadata.name) << "\n";
      return;
    }
    c.errOrStderr().flush();
    waitAdoption(c, *r.client, op.metadata.name, spec.target.name);
  };
  return cmd;
}

void waitAdoption(Command& cmd, sdk::Client& client, const std::string& operation, const std::string& node) {
  std::string path = sdk::paths::operation(operation);
  Wait w(kAdoptLimit);
  for (;;) {
    // Checked before each request, unlike in waitForLocation, so the message points to the
    // operation and not to the last failed poll.
    if (w.reached()) throw go::errorf("%s hasn't joined after an hour: see vost get operations %s", node, operation);
    api::Object op;
    std::exception_ptr failed =
        w.attempt([&](const httpx::Context& ctx) { client.DoContext(ctx, "GET", path, {}, &op); });
    // A failed request says nothing about the adoption and is tried again. Of the states,
    // succeeded returns, failed and cancelled throw, and others keep the loop going.
    if (!failed) {
      auto st = decodeLoose<api::OperationStatus>(op.status);
      if (st.state == "succeeded") {
        cmd.outOrStdout() << linef("node %s joined\n", node);
        return;
      }
      if (st.state == "failed" || st.state == "cancelled")
        throw go::errorf("the adoption of %s %s: %s", node, st.state, firstNonEmptyStr({st.error, st.message}));
    }
    w.pause(kAdoptPoll);
  }
}

// Empty for errors that aren't an sdk::APIError, so callers can compare the result with a code
// such as clock_differs without checking the type first.
std::string reason(const std::exception& err) {
  const sdk::APIError* e = go::as<sdk::APIError>(err);
  return e ? e->Reason() : std::string();
}

// The ellipsis shows that only the end of the serial is known: 4F2K becomes …4F2K. An empty suffix
// stays empty so that orDash can turn it into "-".
std::string prefixedSerial(const std::string& suffix) {
  return suffix.empty() ? std::string() : "\u2026" + suffix;
}

// A zero time means no sighting was reported; ago would turn it into a meaningless age.
std::string seenAgo(const go::Time& t) {
  return t.IsZero() ? "-" : ago(t);
}

}  // namespace vost::cli
