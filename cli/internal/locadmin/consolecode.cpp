/*
 * Builds the command that reports which nodes hold the console recovery code, and its rotate
 * subcommand, which makes a new one. The status path fills one value from a GET and hands it to
 * the JSON writer or to the text block, which a caller with its own stream can print too. Rotation
 * depends on its order: the target file is checked, the keyed POST is sent, the answer is checked
 * for a code, and only then is anything printed.
 */
#include "cli/internal/locadmin/consolecode.h"

#include <memory>

#include "cli/internal/core/helpers.h"
#include "cli/internal/core/output.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "internal/gocompat/format.h"
#include "sdk/client.h"
#include "sdk/paths.h"

namespace vost::cli {

using command::Command;

namespace {

// The answer to a rotation. The code comes only once: a replayed answer
// (the same idempotency key) carries the generation alone.
struct ConsoleCodeRotation {
  int64_t generation = 0;
  std::string code;
  // Pairs each JSON key with its member for a visitor; as S is a template parameter, one list can
  // serve a const and a mutable record.
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("generation", s.generation);
    v("code", s.code);
  }
};

constexpr const char* kRotateHelp =
    "Make a new console recovery code. The location gives it out once: it is shown here once (or written to\n"
    "--code-file). Online nodes get the new code within seconds and stop taking the previous one; an offline\n"
    "node keeps the code it has until it reconnects (vost location console-code lists them).\n"
    "\n"
    "Rotate the code after every use of a console's recovery menu.";

CommandPtr rotateCmd(globals& g) {
  // The flag is written through the raw pointer after this function has returned, so the
  // callback's shared copy is what keeps the string alive.
  auto codeFile = std::make_shared<std::string>();
  auto cmd =
      std::make_unique<Command>("rotate", "Make a new console recovery code, show it once and push it to every node");
  cmd->longHelp = kRotateHelp;
  cmd->args = command::noArgs();
  cmd->flags().stringVar(codeFile.get(), "code-file", "", "",
                         "write the new code to this new file instead of showing it");
  cmd->run = [codeFile, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    // Refused before the rotation: a code made and then not writable would be lost.
    checkRecoveryFile(*codeFile);
    ConsoleCodeRotation rot;
    // Declared after rot, so it is destroyed before the string it refers to, on the throwing paths
    // below as well.
    WipeOnExit wipe{rot.code};
    // The second path is the older one, tried when the first answers 404.
    r.client->Keyed().Action(bg(), "POST", "/v1/location/consolecode:rotate", "/v1/location/console-code/rotate",
                             nullptr, &rot);
    // Comes before any printing: a replayed answer for generation 6 ends in the error and leaves
    // stdout empty, with no line claiming a rotation.
    if (rot.code.empty())
      throw go::errorf(
          "this answer repeats an earlier rotation's (generation %d), without the code, which is shown only once: "
          "rotate again",
          rot.generation);
    c.outOrStdout() << go::sprintf("Rotated the console recovery code to generation %d.\n", rot.generation);
    showConsoleCode(c, *codeFile, rot.generation, rot.code,
                    {"the console recovery code was rotated but the new code could not be written",
                     "rotate again and keep the new code"});
    checkWritten(c.outOrStdout());
  };
  return cmd;
}

}  // namespace

void showConsoleCodeStatus(std::ostream& out, const api::ConsoleCodeStatus& s) {
  if (s.generation == 0) {
    out << "The location has no console recovery code (it was set up before them): run vost location console-code "
           "rotate.\n";
    // The check at the end isn't reached from here, so this branch needs its own.
    checkWritten(out);
    return;
  }
  // The location always sends the time with a code; a status without it still prints.
  out << textf("Console recovery code: generation %d, made %s\n", s.generation,
               s.createdAt ? localRFC3339(*s.createdAt) : std::string("-"));
  out << textf("Nodes with it: %d of %d\n", s.current, s.nodes);
  // The generation of the use is printed by itself because it can trail the current one, such as a
  // use of code 6 while 7 is current.
  if (const auto& use = s.lastUse)
    out << textf("Last used: %s on %s (%s, code generation %d)\n", localRFC3339(use->at), use->node, use->action,
                 use->generation);
  if (s.rotationRecommended)
    out << "Rotation recommended: the current code was used. Run vost location console-code rotate.\n";
  if (!s.stale.empty()) {
    out << "\nNodes without the current code (offline nodes keep theirs until they reconnect):\n";
    Table w(out);
    w.text("NODE\tCODE GENERATION\tONLINE\n");
    // Generation 0 means that the node holds no code, hence "none" and not a number.
    for (const api::ConsoleCodeNode& n : s.stale)
      w.rowf("%s\t%s\t%v\n", n.node, n.generation == 0 ? std::string("none") : std::to_string(n.generation), n.online);
    // Must follow the last row, since any row can widen a column, and precede the check below, so
    // that the check covers the table.
    w.flush();
  }
  checkWritten(out);
}

// The callbacks keep g by reference, so it must outlive the returned command.
CommandPtr consoleCodeCmd(globals& g) {
  auto output = std::make_shared<OutputFlag>();
  auto cmd = std::make_unique<Command>(
      "console-code", "Show the console recovery code's generation and which nodes have it (location admins)");
  cmd->args = command::noArgs();
  output->define(*cmd, OutputFlag::JSONOrText, kOutputJSONOrText);
  cmd->run = [output, &g](Command& c, const std::vector<std::string>&) {
    Resolved r = g.resolve();
    api::ConsoleCodeStatus status;
    r.client->DoContext(bg(), "GET", sdk::paths::kConsoleCode, {}, &status);
    if (output->json())
      writeJSON(c.outOrStdout(), status);
    else
      showConsoleCodeStatus(c.outOrStdout(), status);
  };
  cmd->addCommand(rotateCmd(g));
  return cmd;
}

}  // namespace vost::cli
