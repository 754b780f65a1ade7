// `location key`: the location key, which seals the location's secrets, shown
// and rotated, with the new key's recovery copy shown exactly once.
#include "cli/internal/locadmin/key.h"

#include <memory>
#include <optional>

#include "cli/internal/core/helpers.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/errors.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/time.h"
#include "internal/record/record.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {

using command::Command;

namespace {

// Builds the command that shows the location key and its rotate subcommand. Both resolve the
// context, make one client call and print the decoded answer. Rotation has an order to keep: the
// recovery file is checked before the request, because the rotation can't be taken back once the
// location has answered, and the new copy is shown last, then wiped when the answer goes out of
// scope.
constexpr const char* kRotateHelp =
    "Re-seal every location secret with a new location key.\n"
    "\n"
    "The control-plane node seals the new key on its own disk first, then the location re-seals each secret with\n"
    "it. The new key's recovery copy is shown once (or written to --recovery-key-file): store it offline. The\n"
    "previous recovery copy opens nothing afterwards. A location set up before location keys existed has no\n"
    "recovery copy until its key is rotated once.";

// The location key as the location shows it.
struct locationKey {
  std::string keyID;
  go::Time createdAt;
  // Empty when the answer has null here; runKey then leaves out the Rotated line.
  std::optional<go::Time> rotatedAt;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("keyID", s.keyID);
    v("createdAt", s.createdAt);
    v("rotatedAt", s.rotatedAt);
  }
};

// The answer to a rotation. recoveryKey is empty when the answer repeats an
// earlier rotation's.
struct LocationKeyRotation {
  std::string keyID;
  std::string previousKeyID;
  int64_t sealedValues = 0;
  std::string recoveryKey;
  std::string operation;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("keyID", s.keyID);
    v("previousKeyID", s.previousKeyID);
    v("sealedValues", s.sealedValues);
    v("recoveryKey", s.recoveryKey);
    v("operation", s.operation, rec::Omit::Empty);
  }
  // The recovery copy goes as soon as it was shown.
  ~LocationKeyRotation() { wipeSecret(recoveryKey); }
};

void runKey(Command& c, globals& g) {
  Resolved r = g.resolve();
  locationKey key;
  r.client->DoContext(bg(), "GET", sdk::paths::kLocationKey, {}, &key);
  std::ostream& out = c.outOrStdout();
  out << textf("Key:     %s\nCreated: %s\n", key.keyID, localRFC3339(key.createdAt));
  if (key.rotatedAt) out << go::sprintf("Rotated: %s\n", localRFC3339(*key.rotatedAt));
}

// Prints the summary before looking at the recovery copy, so a repeated answer still tells which
// key is in use, and then fails so that the exit status shows no copy was handed over.
void runRotate(Command& c, globals& g, const std::string& recoveryFile) {
  Resolved r = g.resolve();
  // Checked while nothing has changed yet: an existing file found after the request would leave a
  // rotated key with nowhere to put its copy.
  checkRecoveryFile(recoveryFile);
  LocationKeyRotation rot;
  // The second path is the older one, asked when the location has no route for the first. The call
  // carries an idempotency key, so a resend can be answered with the earlier rotation instead of
  // making another.
  r.client->Keyed().Action(bg(), "POST", "/v1/location/key:rotate", "/v1/location/key/rotate", {}, &rot);
  std::ostream& out = c.outOrStdout();
  out << linef("Rotated the location key from %s to %s; %d values re-sealed.\n", rot.previousKeyID, rot.keyID,
               rot.sealedValues);
  checkWritten(out);
  if (rot.recoveryKey.empty())
    throw go::Error(
        "this answer repeats an earlier rotation's, without the new key's recovery copy, which is shown only once: "
        "rotate again (with a new idempotency key) to get a recovery copy of the key the location then uses");
  // The key has already changed by now, so the words for a failed write tell the user to rotate
  // again.
  showRecoveryKey(c, recoveryFile, rot.keyID, rot.recoveryKey,
                  {"the location key was rotated but its recovery copy could not be written",
                   "rotate again and keep the new copy"});
}

}  // namespace

CommandPtr locationKeyCmd(globals& g) {
  auto cmd =
      std::make_unique<Command>("key", "Show the location key that seals the location's secrets (location admins)");
  cmd->args = command::noArgs();
  cmd->run = [&g](Command& c, const std::vector<std::string>&) { runKey(c, g); };

  // The flag writes through a raw pointer after this function has returned; the run closure's
  // share of the string keeps it alive until then. g is held by reference and must outlive the
  // command.
  auto file = std::make_shared<std::string>();
  auto rotate = std::make_unique<Command>(
      "rotate", "Re-seal every location secret with a new location key, and show its recovery copy");
  rotate->longHelp = kRotateHelp;
  rotate->args = command::noArgs();
  rotate->flags().stringVar(file.get(), "recovery-key-file", "", "",
                            "write the new key's recovery copy to this new file instead of showing it");
  rotate->run = [file, &g](Command& c, const std::vector<std::string>&) { runRotate(c, g, *file); };
  cmd->addCommand(std::move(rotate));
  return cmd;
}

}  // namespace vost::cli
