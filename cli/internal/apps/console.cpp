// console NAME: a VM's serial console over the location's WebSocket, shown as
// text (the end of it, or following it), or attached so that what the user
// types reaches the VM's serial port. Locations whose release predates
// WebSocket consoles get the streamed output instead.
#include "cli/internal/apps/console.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "api/v1/kinds.h"
#include "cli/internal/apps/consoletext.h"
#include "cli/internal/core/globals.h"
#include "cli/internal/core/helpers.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/services.h"
#include "cli/internal/core/termmode.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/unicode.h"
#include "internal/gocompat/utf8.h"
#include "internal/record/record.h"
#include "sdk/client.h"

namespace vost::cli {

namespace {

// The largest message the location may send.
constexpr size_t kReadLimit = 1 << 20;
// Typed input goes out in messages of at most this size.
constexpr size_t kInputBuffer = 4096;
// Ctrl-] ends an attached console.
constexpr char kDetach = 0x1D;

// A line for the user from the location.
struct ConsoleNotice {
  bool readOnly = false;  // the connection takes no input
  std::string message;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("readOnly", s.readOnly, rec::Omit::Empty);
    v("message", s.message);
  }
};

struct consoleOptions {
  int64_t tail = 200;
  bool follow = false;
  bool interactive = false;
  bool raw = false;
};

// Text from the location that goes to the terminal as it is (notices and
// close reasons bypass the filter): control characters, C1 included, are
// left out, so that it can't move the cursor or change the terminal.
std::string printable(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    auto [r, width] = go::decodeRune(s);
    if (!go::isControl(r)) go::appendRune(out, r);
    s.remove_prefix(width);
  }
  return out;
}

void writeMessage(std::ostream& msgs, std::string_view text) {
  msgs << text;
  msgs.flush();
}

// The filter's stream when the output goes through one.
struct Output {
  std::optional<consoleText> filter;
  std::optional<consoleTextStream> stream;
  std::ostream* out = nullptr;

  // The filter ends its output when the command returns, whatever the
  // outcome; a failure of that last write can't be reported any more.
  ~Output() {
    if (!filter) return;
    try {
      filter->Close();
    } catch (const go::Error&) {
    }
  }
};

void consoleRun(command::Command& cmd, globals& g, const consoleOptions& o, const std::string& name) {
  Resolved r = g.resolve();
  std::string path = resourcePath(api::LookupKind("VirtualMachine").info, r.account, r.project, name) + "/console";
  std::map<std::string, std::vector<std::string>> query{{"tail", {std::to_string(o.tail)}}};
  if (!o.follow && !o.interactive) query["follow"] = {"false"};

  std::ostream& standardOut = cmd.outOrStdout();
  std::ostream& errs = cmd.errOrStderr();
  bool terminal = stdoutIsTerminal(cmd);
  // A terminal here interprets control sequences as it is: nothing to turn on.
  bool vt = terminal;
  Output output;
  output.out = &standardOut;
  if (!o.interactive && !o.raw) {
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    bool color = vt && (!noColor || !*noColor) && !(term && std::string_view(term) == "dumb");
    output.filter.emplace(standardOut, vt, color);
    output.stream.emplace(*output.filter);
    output.out = &*output.stream;
  }

  httpx::Context ctx;
  std::shared_ptr<sdk::WebSocket> ws;
  try {
    ws = r.client->Console(ctx, path, query);
  } catch (const go::Error& e) {
    if (!go::is(e, sdk::ErrNoWebSocketConsole)) throw;
    if (o.interactive)
      throw go::Error("the location's release predates interactive consoles: use -f to follow the output");
    // Ctrl-C ends a followed stream as it ends a followed console: the
    // text shown so far is finished, and that is a success.
    auto ictx = ctx.withCancel();
    httpx::InterruptScope interrupts(ictx);
    try {
      streamOutput(*output.out, *r.client, path, o.tail, o.follow, ictx);
    } catch (const go::Error&) {
      if (!ictx.done()) throw;
    }
    if (output.filter) output.filter->Close();
    return;
  }
  // The connection is dropped (without a closing handshake) however the command ends.
  struct Drop {
    std::shared_ptr<sdk::WebSocket> ws;
    ~Drop() { ws->cancel(); }
  } drop{ws};

  if (o.interactive) {
    if (terminal && !vt)
      writeMessage(errs,
                   "This terminal doesn't interpret control sequences: the guest's colors and cursor moves show as "
                   "text.\n");
    runConsole(ctx, ws, STDIN_FILENO, *output.out, errs, true);
    return;
  }
  auto ictx = ctx.withCancel();
  {
    httpx::InterruptScope interrupts(ictx);
    runConsole(ictx, ws, -1, *output.out, errs, false);
  }
  if (output.filter) output.filter->Close();
  if (terminal)
    writeMessage(errs,
                 go::sprintf("To type into the console, attach to it: vost console %s -i (Ctrl-] detaches)\n", name));
}

// Ends the session from our side: the run counts as a success, whatever
// became of the closing handshake.
void detach(sdk::WebSocket& ws, const httpx::Context& run, std::atomic<bool>& detached, std::string_view reason) {
  detached.store(true);
  try {
    ws.close(1000, reason);
  } catch (const go::Error&) {
  }
  run.cancel();
}

// Sends what is typed, in one message per read, until Ctrl-] or the end of
// the input; runs on a thread of its own, which nobody waits for (it may
// stay blocked in a read until the process ends).
void pumpInput(std::shared_ptr<sdk::WebSocket> ws, httpx::Context run, std::shared_ptr<std::atomic<bool>> detached,
               int in) {
  char buf[kInputBuffer];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      if (auto* at = static_cast<const char*>(std::memchr(buf, kDetach, static_cast<size_t>(n)))) {
        // What came before Ctrl-] still goes; what came after it doesn't.
        try {
          ws->write(std::string_view(buf, static_cast<size_t>(at - buf)));
        } catch (const go::Error&) {
        }
        return detach(*ws, run, *detached, "detached");
      }
      try {
        ws->write(std::string_view(buf, static_cast<size_t>(n)));
      } catch (const go::Error&) {
        // The read loop ends on the cancelled run; the run counts as a success.
        run.cancel();
        return;
      }
      continue;
    }
    // The end of the input, or a failed read.
    return detach(*ws, run, *detached, "");
  }
}

}  // namespace

void runConsole(const httpx::Context& ctx, std::shared_ptr<sdk::WebSocket> ws, int in, std::ostream& out,
                std::ostream& msgs, bool interactive) {
  ws->setReadLimit(kReadLimit);
  httpx::Context run = ctx.withCancel();
  // Whenever this returns, the terminal's mode comes back first (members are
  // destroyed in reverse order), then the run ends.
  struct End {
    httpx::Context run;
    ~End() { run.cancel(); }
  } end{run};
  std::optional<TerminalMode> raw;
  // The read loop is the connection's only reader: an ended run stops it by
  // ending the connection.
  uint64_t hook = run.onDone([ws] { ws->cancel(); });
  struct Unhook {
    httpx::Context run;
    uint64_t id;
    ~Unhook() { run.removeOnDone(id); }
  } unhook{run, hook};
  const char* eol = interactive ? "\r\n" : "\n";
  auto detached = std::make_shared<std::atomic<bool>>(false);

  if (interactive) {
    if (in >= 0 && ::isatty(in)) {
      // A terminal that can't be put in raw mode is used as it is.
      raw.emplace(in, [](struct termios& t) { ::cfmakeraw(&t); });
      writeMessage(msgs, "Attached to the serial console; Ctrl-] detaches.\r\n");
    }
    std::thread(pumpInput, ws, run, detached, in).detach();
  }

  std::shared_ptr<const go::Error> failed;
  for (;;) {
    sdk::WebSocket::Message m;
    try {
      if (!ws->read(m)) break;
    } catch (const go::Error& e) {
      failed = e.clone();
      break;
    }
    if (m.binary) {
      out.write(m.data.data(), static_cast<std::streamsize>(m.data.size()));
      out.flush();
      if (!out) throw go::errorf("write: output failed");
      continue;
    }
    ConsoleNotice notice;
    try {
      notice = rec::decodeLenient<ConsoleNotice>(m.data);
    } catch (const go::Error&) {
      continue;  // not a notice: nothing to show
    }
    if (notice.message.empty()) continue;
    writeMessage(msgs, "[" + printable(notice.message) + "]" + eol);
  }

  if (run.done() || detached->load()) return;
  if (failed) throw *failed;
  int code = ws->closeCode();
  if (code == 1000) return;
  std::string reason = printable(ws->closeReason());
  if (code == 1001) {
    writeMessage(msgs, go::sprintf("%sconsole closed: %s%s", eol, reason, eol));
    return;
  }
  // A close frame without a code is "no status received".
  throw go::errorf("console closed: %s (%d)", reason, code == 0 ? 1005 : code);
}

CommandPtr consoleCmd(globals& g) {
  auto o = std::make_shared<consoleOptions>();
  auto cmd = std::make_unique<command::Command>(
      "console NAME", "Show a VM's serial console, follow it (-f) or attach to it to type (-i)");
  cmd->longHelp =
      "Shows the serial console of one of the project's VMs: the end of its output (--tail lines, 0 for all\n"
      "of it), then exits; with -f also the new output as it comes, until Ctrl-C; with -i attached, so\n"
      "that what you type goes to the VM's serial port, until Ctrl-] detaches.\n"
      "\n"
      "Without -i the output is shown as text: the guest's control sequences (cursor moves, screen\n"
      "clears, title and mode changes) are left out, screens drawn by moving the cursor become lines, and\n"
      "colours are kept when the output is a terminal and NO_COLOR isn't set. --raw writes the bytes as\n"
      "they came, for saving to a file.\n"
      "\n"
      "-i passes everything to your terminal unchanged and puts it in raw mode. Typing needs the right to\n"
      "change the VM: with read access only, the console says so and shows the output. VMs started before\n"
      "interactive consoles take input after their next restart.";
  cmd->example =
      "  vost console vm1 --tail 50\n"
      "  vost console vm1 -f\n"
      "  vost console vm1 -i\n"
      "  vost console vm1 --tail 0 --raw > vm1-console.log";
  cmd->args = command::exactArgs(1);
  command::FlagSet& f = cmd->flags();
  f.intVar(&o->tail, "tail", "", 200, "lines of recent output to show (0: all)");
  f.boolVar(&o->follow, "follow", "f", false, "keep showing new output, until Ctrl-C");
  f.boolVar(&o->interactive, "interactive", "i", false,
            "attach: send what you type to the serial port (Ctrl-] detaches)");
  f.boolVar(&o->raw, "raw", "", false, "write the output's bytes as they came, terminal control sequences included");
  cmd->validArgsFunction = [&g](command::Command&, const std::vector<std::string>& args, const std::string&) {
    command::Completions c;
    c.directive = command::kDirectiveNoFileComp;
    if (args.empty()) c.entries = completeNames(g, "virtualmachines");
    return c;
  };
  cmd->run = [&g, o](command::Command& c, const std::vector<std::string>& args) { consoleRun(c, g, *o, args[0]); };
  return cmd;
}

}  // namespace vost::cli
