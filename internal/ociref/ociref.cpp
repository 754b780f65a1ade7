/*
 * Turns text such as "team/app:1.2" into a registry, a path, a tag and a digest, or throws a
 * go::Error at the first part that breaks the rules. parseReference cuts from the right, digest
 * first and then tag, and hands the remaining name to splitRepository, which finds the host,
 * checks each path part and fills in the defaults. parseRepository refuses tags and digests up
 * front and then shares that same split. The patterns carry no anchors and rely on match covering
 * the whole text.
 */
#include "internal/ociref/ociref.h"

#include <vector>

#include "internal/gocompat/format.h"
#include "internal/gocompat/regexp.h"

namespace vost::ociref {
namespace {

// Counts the host too, as written, but not the tag or digest, which are cut off before the check.
constexpr size_t kMaxNameLength = 255;

bool isDigestText(std::string_view d) {
  static const go::Regexp re("(?:sha256:[a-f0-9]{64}|sha512:[a-f0-9]{128})");
  return re.match(d);
}

bool isTagText(std::string_view t) {
  static const go::Regexp re("[A-Za-z0-9_][A-Za-z0-9_.-]{0,127}");
  return re.match(t);
}

bool isHost(std::string_view h) {
  static const go::Regexp re(
      "(?:[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?)*|"
      "\\[[0-9a-fA-F:.]+\\])(?::[0-9]{1,5})?");
  return re.match(h);
}

// Separators stand only between letters or digits: one "." or "_", exactly two "_", or a run of
// "-". So "a__b" and "a--b" pass, "a..b" and "-x" don't.
bool isPathComponent(std::string_view c) {
  static const go::Regexp re("[a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*");
  return re.match(c);
}

// Splits "host/path" where the first part names a host; fills the default
// registry otherwise.
Repository splitRepository(std::string_view name) {
  if (name.empty()) throw go::errorf("a repository name is required");
  // The name as written counts, not the default registry filled in below.
  if (name.size() > kMaxNameLength)
    throw go::errorf("the repository name is longer than %d characters", kMaxNameLength);
  Repository r;
  std::string_view path = name;
  auto slash = name.find('/');
  if (slash != std::string_view::npos) {
    std::string_view first = name.substr(0, slash);
    if (first.find_first_of(".:[") != std::string_view::npos || first == "localhost") {
      if (!isHost(first)) throw go::errorf("%q is not a registry host", first);
      r.registry = std::string(first);
      path = name.substr(slash + 1);
    }
  }
  if (r.registry.empty() || r.registry == kDefaultRegistryShort) r.registry = std::string(kDefaultRegistry);
  size_t start = 0;
  // The last part is checked before the loop ends, and an empty part fails the pattern, so "a//b",
  // "a/" and "host.example/" are refused.
  while (true) {
    auto end = path.find('/', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!isPathComponent(part))
      throw go::errorf("repository path component %q is not lowercase letters and digits", part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  r.path = std::string(path);
  if (r.registry == kDefaultRegistry && r.path.find('/') == std::string::npos) r.path = "library/" + r.path;
  return r;
}

}  // namespace

std::string Reference::String() const {
  std::string s = Name();
  if (!tag.empty()) s += ":" + tag;
  if (!digest.empty()) s += "@" + digest;
  return s;
}

Reference parseReference(std::string_view text) {
  Reference ref;
  std::string_view name = text;
  auto at = text.find('@');
  if (at != std::string_view::npos) {
    ref.digest = std::string(text.substr(at + 1));
    if (!isDigestText(ref.digest)) throw go::errorf("%q is not a digest", ref.digest);
    name = text.substr(0, at);
  }
  // A colon is a tag's only when no "/" follows it: in "localhost:5000/x" it belongs to the port,
  // in "localhost:5000/a/b:v1" the last one starts the tag.
  auto colon = name.rfind(':');
  if (colon != std::string_view::npos && name.find('/', colon) == std::string_view::npos) {
    std::string_view tag = name.substr(colon + 1);
    if (!isTagText(tag)) throw go::errorf("%q is not a tag", tag);
    ref.tag = std::string(tag);
    name = name.substr(0, colon);
  }
  ref.repository = splitRepository(name);
  if (ref.tag.empty() && ref.digest.empty()) ref.tag = std::string(kDefaultTag);
  return ref;
}

bool validTag(std::string_view text) {
  return isTagText(text);
}

Repository parseRepository(std::string_view text) {
  if (text.find('@') != std::string_view::npos) throw go::errorf("a repository has no digest");
  auto slash = text.rfind('/');
  std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  // Looks at the last part only, so that the port in "localhost:5000/x" passes.
  if (last.find(':') != std::string_view::npos) throw go::errorf("a repository has no tag");
  return splitRepository(text);
}

}  // namespace vost::ociref
