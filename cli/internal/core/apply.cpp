// apply -f: every manifest in one request; the location parses, checks and
// applies the whole stream, and a dry run answers with what would change.
#include <unistd.h>

#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/verbs.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/gocompat/urlescape.h"
#include "sdk/paths.h"

namespace vost::cli {
namespace {

struct applyResult {
  std::string Kind;
  std::string Name;
  std::string Result;
  std::optional<api::Object> Before;
  std::optional<api::Object> After;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("Kind", s.Kind);
    v("Name", s.Name);
    v("Result", s.Result);
    v("Before", s.Before, rec::Omit::Empty);
    v("After", s.After, rec::Omit::Empty);
  }
};

struct applyReply {
  std::vector<applyResult> Results;
  // Printed by the groups that own these records, as the location sent them.
  rec::RawJSON Quota;
  std::vector<rec::RawJSON> NodeNetwork;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("Results", s.Results);
    v("Quota", s.Quota, rec::Omit::Empty);
    v("NodeNetwork", s.NodeNetwork);
  }
};

struct applyOptions {
  std::vector<std::string> files;
  bool dryRun = false;
  bool locationWide = false;
};

// Manifests well past what a location takes in one request; the bound keeps
// a device or an endless pipe from filling memory.
constexpr FileBound kManifest{size_t{64} << 20, "a manifest"};

std::string readStdin() {
  try {
    // A failed read names the file as Go does.
    return plainText(readAllFrom(STDIN_FILENO, "/dev/stdin", kManifest));
  } catch (const FileTooLarge&) {
    throw FileTooLarge("-", kManifest);
  }
}

// The manifests joined into one stream: "\n---\n" before each file's text,
// so that every file starts a new document.
std::string joinManifests(const std::vector<std::string>& files) {
  std::string stream;
  for (const std::string& name : files) {
    std::string text;
    try {
      text = name == "-" ? readStdin() : readText(name, kManifest);
    } catch (const FileTooLarge&) {
      throw;  // it names the file already
    } catch (const go::Error& e) {
      throw go::errorf("%s: %w", name, e);
    }
    if (stream.empty()) {
      // One file (the common case, and the big one): the text's own buffer
      // becomes the stream, with no second copy of it.
      text.insert(0, "\n---\n");
      stream = std::move(text);
    } else {
      stream.reserve(stream.size() + 5 + text.size());
      stream += "\n---\n";
      stream += text;
    }
  }
  return stream;
}

void runApply(command::Command& cmd, globals& g, const applyOptions& o) {
  Resolved r = g.resolve();
  std::string stream = joinManifests(o.files);
  std::optional<pseudonym::NameMap> names;
  if (g.used && g.used->names) names = g.used->names;
  stream = translateDocuments(std::move(stream), names);

  go::Values q;
  if (o.locationWide) {
    q.Set("scope", "location");
  } else {
    q.Set("account", r.account);
    q.Set("project", r.project);
  }
  if (o.dryRun) q.Set("dryRun", "true");
  applyReply reply;
  r.client->Keyed().DoContext(httpx::Context::background(), "POST", std::string(sdk::paths::kApply) + "?" + q.Encode(),
                              sdk::Bytes{std::move(stream)}, &reply);

  std::ostream& out = cmd.outOrStdout();
  for (const applyResult& res : reply.Results) {
    out << linef("%s/%s %s\n", go::toLower(res.Kind), res.Name, res.Result);
    if (res.Before && res.After)
      for (const std::string& line : objectChanges(*res.Before, *res.After)) out << "  " << escapeLine(line) << "\n";
  }
  const Services& s = services();
  if (s.printForecast && !reply.Quota.empty() && !reply.Quota.isNull()) s.printForecast(out, reply.Quota);
  if (s.printNodeNetworkPlan)
    for (const rec::RawJSON& plan : reply.NodeNetwork) {
      out << "\n";
      s.printNodeNetworkPlan(out, plan);
    }
  out.flush();
  checkWritten(out);
}

}  // namespace

CommandPtr applyCmd(globals& g) {
  auto o = std::make_shared<applyOptions>();
  auto cmd = std::make_unique<command::Command>("apply -f FILE",
                                                "Create or update resources from YAML/JSON files (- for stdin)");
  cmd->example = "  vost apply -f web.yaml\n  vost apply -f web.yaml --dry-run\n  cat *.yaml | vost apply -f -";
  command::FlagSet& f = cmd->flags();
  f.stringSliceVar(&o->files, "filename", "f", {}, "files to apply");
  f.boolVar(&o->dryRun, "dry-run", "", false,
            "check everything, quota included, and show what would change without applying");
  f.boolVar(&o->locationWide, "location-wide", "", false,
            "alert rules and notification channels without an account or project are the location's (admins)");
  cmd->markFlagRequired("filename");
  cmd->run = [&g, o](command::Command& c, const std::vector<std::string>&) { runApply(c, g, *o); };
  return cmd;
}

}  // namespace vost::cli
