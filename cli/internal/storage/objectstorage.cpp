// What the four object storage groups share: their API paths, STORE/NAME
// arguments, day counts and sizes as typed and as shown, the list, get and
// delete commands and the create step. Every command sends its requests one
// after another, once, and nothing waits.
#include "cli/internal/storage/objectstorage.h"

#include <memory>

#include "api/v1/kinds.h"
#include "api/v1/registry.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/text.h"
#include "cli/internal/core/usage_error.h"
#include "cli/internal/core/verbs.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"
#include "internal/gocompat/strings.h"
#include "sdk/client.h"

namespace vost::cli {

using command::Command;

std::string projectPath(std::string_view account, std::string_view project, std::string_view plural,
                        std::string_view name) {
  // The KindInfo is made on the spot from the plural and the project scope, so the plural is not
  // looked up among the known kinds.
  return resourcePath(api::KindInfo{.Plural = plural, .Scope = api::ScopeProject}, account, project, name);
}

std::pair<std::string, std::string> splitStoreName(std::string_view arg, std::string_view what) {
  size_t slash = arg.find('/');
  // No slash, a leading one or a trailing one leaves a part empty: "media/" has its slash at 5 and
  // size 6. "a/b/c" passes as "a" and "b/c".
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == arg.size())
    throw usageError(go::errorf("give the %s as STORE/NAME", what));
  return {std::string(arg.substr(0, slash)), std::string(arg.substr(slash + 1))};
}

int64_t parseDays(std::string_view text) {
  std::string_view digits = text;
  // One "d" comes off at most, so "30dd" goes on as "30d" and is refused as a number.
  if (digits.ends_with('d')) digits.remove_suffix(1);
  int64_t days = 0;
  try {
    days = go::atoi(digits);
  } catch (const go::Error&) {
    // Text that is no number falls to 0, so the check below refuses it together with typed zeros
    // and negatives, in one message.
    days = 0;
  }
  if (days <= 0) throw usageError(go::errorf("%q: give days, as 30 or 30d", text));
  return days;
}

std::string classSizes(const std::map<std::string, api::ObjectClassUsage>& classes, double totalGiB) {
  std::string text = go::sprintf("%.2f GiB", totalGiB);
  auto capacity = classes.find("capacity");
  // The object count decides, not the size: a capacity class of 3 GiB with 0 objects adds nothing.
  if (capacity != classes.end() && capacity->second.objects > 0)
    text += go::sprintf(" (%.2f capacity)", capacity->second.sizeGiB);
  return text;
}

std::string readyCell(const std::vector<api::Condition>& conditions) {
  for (const api::Condition& c : conditions) {
    if (c.type != "Ready") continue;
    return c.status == "True" ? c.reason : c.status + " " + c.reason;
  }
  return "-";
}

std::vector<CommandPtr> resourceGroup(globals& g, std::string_view plural, std::string_view kind,
                                      const ObjectTable& table) {
  // The lambdas run after this function has returned, so they hold info by value; g and table are
  // held by reference and must outlive the commands.
  api::KindInfo info = api::LookupKind(kind).info;
  std::vector<CommandPtr> cmds;

  auto list = std::make_unique<Command>("list", "List the project's " + std::string(plural));
  list->args = command::noArgs();
  list->run = [&g, info, &table](Command& c, const std::vector<std::string>&) {
    getObjects(c, g, info, "", {.table = &table});
  };
  cmds.push_back(std::move(list));

  auto get = std::make_unique<Command>("get NAME", "Show one (YAML-like JSON)");
  get->args = command::exactArgs(1);
  get->run = [&g, info](Command& c, const std::vector<std::string>& args) {
    getObjects(c, g, info, args[0], {.format = "json"});
  };
  cmds.push_back(std::move(get));

  auto del = std::make_unique<Command>("delete NAME", "Delete one");
  del->args = command::exactArgs(1);
  del->run = [&g, info](Command& c, const std::vector<std::string>& args) { deleteObjects(c, g, info, args); };
  cmds.push_back(std::move(del));
  return cmds;
}

void createObject(globals& g, Command& cmd, std::string_view plural, std::string_view kind, std::string_view apiVersion,
                  const std::string& name, rec::RawJSON spec) {
  Resolved r = g.resolve();
  api::Object o;
  o.apiVersion = apiVersion;
  o.kind = kind;
  o.metadata.name = name;
  o.spec = std::move(spec);
  try {
    // Called for its check alone, the result is dropped. It runs before the POST, so a refused
    // spec sends nothing.
    api::DecodeSpec(o);
  } catch (const go::Error& e) {
    throw usageError(e);
  }
  // The empty name gives the collection's path; the object's own name travels in its metadata. The
  // line below is printed from the arguments, not from the reply.
  r.client->Keyed().DoContext(bg(), "POST", projectPath(r.account, r.project, plural, ""), o);
  cmd.outOrStdout() << go::sprintf("%s/%s created\n", go::toLower(kind), name);
}

}  // namespace vost::cli
