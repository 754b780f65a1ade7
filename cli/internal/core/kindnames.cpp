/*
 * Turns the API's table of kinds into what a user reads and types: readable names, the grouped
 * type list for help, shell completions and suggestions for a mistyped type. kindAliases picks the
 * short names worth showing, and both the help and the completions draw on it. lookupKind is the
 * way in from a typed name; when the lookup fails it builds its error from suggestKinds. The help
 * text is made on first use and kept for the life of the process.
 */
#include "cli/internal/core/kindnames.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "internal/gocompat/format.h"

namespace vost::cli {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for negative values, which a plain char can hold for
  // bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The words are views into s, so the text behind s must outlive the result.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) i++;
    size_t j = i;
    while (j < s.size() && !isSpace(s[j])) j++;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// A short name read as a plural: "ies" -> "y", else one final "s" dropped.
std::string singular(std::string_view name) {
  // For example "policies" becomes "policy" and "vols" becomes "vol".
  if (name.size() >= 3 && name.substr(name.size() - 3) == "ies") return std::string(name.substr(0, name.size() - 3)) + "y";
  if (!name.empty() && name.back() == 's') return std::string(name.substr(0, name.size() - 1));
  return std::string(name);
}

struct TopicGroup {
  std::string_view title;
  std::vector<std::string_view> kinds;
};

// The type list by topic, in help order.
const std::vector<TopicGroup>& topicGroups() {
  // A name the API doesn't know is skipped when the help is made, and a known kind missing here
  // ends up under "Other".
  static const std::vector<TopicGroup> groups = {
      {"Compute",
       {"Container", "VirtualMachine", "BareMetal", "Profile", "Image", "Volume", "Snapshot", "BackupPolicy", "Backup"}},
      {"Apps", {"App"}},
      {"Object storage", {"ObjectStore", "Bucket", "ObjectCredential"}},
      {"Identity and secrets", {"ServiceIdentity", "SecretStore"}},
      {"Alerting", {"AlertRule", "NotificationChannel"}},
      {"Networking",
       {"Network", "Subnet", "NetworkInterface", "ReservedIP", "SecurityGroup", "Router", "LoadBalancer", "ACMEAccount",
        "PrivateEndpoint"}},
      {"Accounts and quotas", {"Project", "Quota", "QuotaRequest", "QuotaDefaults", "Invite"}},
      {"Location (admins)",
       {"Node", "Machine", "ProvisioningNetwork", "Fabric", "NodeNetworkConfig", "BackupRepository", "MaintenancePolicy",
        "NodeIntegrityPolicy", "ServingCertificate", "ObservabilitySettings", "Operation", "WaitingMachine",
        "CephCluster", "StorageDevice"}},
  };
  return groups;
}

// One kind as the type list shows it: "volumes (vol)".
std::string listEntry(const api::KindInfo& k) {
  std::string entry(k.Plural);
  auto aliases = kindAliases(k);
  if (!aliases.empty()) {
    entry += " (";
    for (size_t i = 0; i < aliases.size(); i++) entry += (i ? ", " : "") + aliases[i];
    entry += ")";
  }
  return entry;
}

std::string groupLine(std::string_view title, const std::vector<std::string>& entries) {
  std::string text;
  for (size_t i = 0; i < entries.size(); i++) text += (i ? ", " : "") + entries[i];
  // The first line starts with the title, further lines are indented by four blanks, and lines
  // break at 100 bytes.
  return wrap("  " + std::string(title) + ": ", "    ", text, 100);
}

// Near: within the edit distance (a negative threshold allows none), or,
// for names of three bytes or more, a candidate that starts with the name.
bool near(std::string_view candidate, std::string_view name, int threshold) {
  if (name.size() >= 3 && candidate.substr(0, name.size()) == name) return true;
  return threshold >= 0 && command::levenshtein(candidate, name, false) <= threshold;
}

}  // namespace

std::string kindName(std::string_view kind) {
  if (kind == "VirtualMachine") return "VM";
  if (kind == "NetworkInterface") return "NIC";
  if (kind == "BareMetal") return "bare metal instance";
  std::string spaced;
  for (size_t i = 0; i < kind.size(); i++) {
    // A blank goes in only where a capital follows a small letter, so a run of capitals stays
    // together: "ReservedIP" becomes "Reserved IP".
    if (i > 0 && std::isupper(static_cast<unsigned char>(kind[i])) &&
        std::islower(static_cast<unsigned char>(kind[i - 1])))
      spaced += ' ';
    spaced += kind[i];
  }
  std::string out;
  for (std::string_view w : words(spaced)) {
    // A word without small letters is kept as an abbreviation and the others are lowered, which
    // gives "reserved IP" and "security group".
    bool allUpper = std::all_of(w.begin(), w.end(), [](char c) { return !std::islower(static_cast<unsigned char>(c)); });
    if (!out.empty()) out += ' ';
    out += allUpper ? std::string(w) : lower(w);
  }
  return out;
}

static std::string makeKindsHelp();

std::vector<std::string> kindAliases(const api::KindInfo& kind) {
  std::string self = lower(kind.Kind);
  std::string_view plural = kind.Plural;
  // The plural without its final s. An alias equal to this or to the lowered kind tells the reader
  // nothing new: beside "volumes", "volume" is left out.
  std::string shortPlural(plural.substr(0, plural.size() - (!plural.empty() && plural.back() == 's' ? 1 : 0)));
  std::vector<std::string> collected;
  for (const api::KindAlias& a : api::KindAliases()) {
    if (a.Plural != plural || a.Alias == self || a.Alias == shortPlural) continue;
    collected.emplace_back(a.Alias);
  }
  // The full set is needed before filtering, because the singular of a name may come later in the
  // list.
  std::set<std::string> all(collected.begin(), collected.end());
  std::vector<std::string> out;
  for (const std::string& name : collected) {
    std::string one = singular(name);
    if (one != name && all.count(one)) continue;  // the plural of another short name
    out.push_back(name);
  }
  // Shorter names first, equal lengths by alphabet. The order also puts equal names side by side,
  // which unique relies on.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string kindsHelp() {
  // Made once: the commands that take a type name each carry it, and every
  // start builds them all.
  static const std::string text = makeKindsHelp();
  return text;
}

static std::string makeKindsHelp() {
  std::string text = "Types (short names in parentheses):\n";
  // Remembers the kinds already placed under a topic, so that the last step can find the rest.
  std::set<std::string_view> listed;
  for (const TopicGroup& g : topicGroups()) {
    std::vector<std::string> entries;
    for (std::string_view name : g.kinds) {
      api::KindLookup k = api::LookupKind(name);
      if (!k.found) continue;
      listed.insert(k.info.Kind);
      entries.push_back(listEntry(k.info));
    }
    if (!entries.empty()) text += groupLine(g.title, entries);
  }
  // Kinds that no topic names are still shown, so a kind added to the API appears in the help
  // without a change to the topics.
  std::vector<std::string> other;
  for (const api::KindInfo& k : api::Kinds())
    if (!listed.count(k.Kind)) other.push_back(listEntry(k));
  if (!other.empty()) text += groupLine("Other", other);
  return text;
}

// Fills lines with whole words and ends each with a newline. A word longer than width is not split
// but gets a line that runs over, and an empty text still gives the prefix line.
std::string wrap(std::string_view prefix, std::string_view indent, std::string_view text, size_t width) {
  std::string out;
  std::string line(prefix);
  auto endLine = [&] {
    std::string_view l = line;
    while (!l.empty() && isSpace(l.back())) l.remove_suffix(1);
    out += l;
    out += '\n';
  };
  for (std::string_view w : words(text)) {
    // The line already ends in a blank, so a word may reach exactly width: 60 bytes plus a word of
    // 40 fits in 100. The second test keeps the first word beside the prefix, however long it is,
    // so the prefix never stands alone.
    if (line.size() + w.size() > width && trimBlanks(line) != trimBlanks(prefix)) {
      endLine();
      line = indent;
    }
    line += w;
    line += ' ';
  }
  endLine();
  return out;
}

std::vector<std::string> kindCompletions() {
  std::vector<std::string> out;
  for (const api::KindInfo& k : api::Kinds()) {
    // A tab separates the completion from its description, so an entry reads like "volumes", tab,
    // "volume". Aliases carry the same description as the plural.
    std::string desc = "\t" + kindName(k.Kind);
    out.push_back(std::string(k.Plural) + desc);
    for (const std::string& a : kindAliases(k)) out.push_back(a + desc);
  }
  return out;
}

command::Command& typeArgs(command::Command& cmd) {
  cmd.annotations[std::string(kArgsHintAnnotation)] = kindsHelp();
  // A completion function the command already has is kept, while the type list is set in either
  // case.
  if (!cmd.validArgsFunction) {
    cmd.validArgsFunction = [](command::Command&, const std::vector<std::string>& args, const std::string&) {
      command::Completions c;
      // Only the first argument is a type. Later ones get no entries, and file names are turned
      // off for every position.
      if (args.empty()) c.entries = kindCompletions();
      c.directive = command::kDirectiveNoFileComp;
      return c;
    };
  }
  return cmd;
}

std::vector<std::string> suggestKinds(std::string_view typed) {
  std::string name = lower(typed);
  std::set<std::string> taken;  // sorted, each once
  for (const api::KindInfo& k : api::Kinds())
    if (near(k.Plural, name, 2) || near(lower(k.Kind), name, 2)) taken.emplace(k.Plural);
  for (const api::KindAlias& a : api::KindAliases()) {
    size_t n = a.Alias.size();
    // Short aliases allow fewer edits, since two edits would turn any two-letter name into any
    // other. Four letters or more allow 2, three allow 1, two must match exactly, and a single
    // letter (-1) never matches by distance.
    int threshold = n >= 4 ? 2 : n == 3 ? 1 : n == 2 ? 0 : -1;
    if (near(a.Alias, name, threshold)) taken.emplace(a.Plural);
  }
  return {taken.begin(), taken.end()};
}

api::KindInfo lookupKind(const command::Command& cmd, std::string_view name) {
  api::KindLookup k = api::LookupKind(name);
  if (k.found) return k.info;
  // %q quotes the typed name and escapes control characters in it, so it can't drive the terminal
  // through the error message.
  std::string msg = go::sprintf("unknown type %q", name);
  auto near = suggestKinds(name);
  if (near.empty()) {
    msg += ".";
  } else {
    msg += "; did you mean ";
    for (size_t i = 0; i < near.size(); i++) msg += (i ? " or " : "") + near[i];
    msg += "?";
  }
  // msg goes in as an argument and not as the format, so a percent sign in the typed name is
  // printed as it is. For a command named get the hint reads "Types: vost get (with no
  // arguments)".
  throw go::errorf("%s Types: vost %s (with no arguments)", msg, cmd.name());
}

}  // namespace vost::cli
