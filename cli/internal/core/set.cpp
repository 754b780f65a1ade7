// set and label: one merge patch built from the command line and sent in one
// PATCH, without reading the object first; fields the patch doesn't name stay
// as they are on the server.
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cli/internal/core/kindnames.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/verbs.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/strings.h"
#include "internal/record/json.h"

namespace vost::cli {
namespace {

using json = nlohmann::json;

// Reads a value the way Go decodes JSON into an untyped value: numbers as
// doubles, invalid UTF-8 in strings as U+FFFD. False for a number a double
// can't hold (Go refuses it).
bool readValue(rec::Reader& r, json& out) {
  // A false from any depth ends the whole read, and patchValue then keeps the complete text as a
  // string: [1,1e999] becomes a string, not a shorter array.
  switch (r.peek()) {
    case rec::Kind::Null:
      r.readNull();
      out = nullptr;
      return true;
    case rec::Kind::Bool:
      out = r.readBool();
      return true;
    case rec::Kind::Number: {
      std::string text(r.readNumber());
      double d = std::strtod(text.c_str(), nullptr);
      // strtod returns infinity on overflow, as for 1e999. A number too small for a double comes
      // back as zero or nearly so and is accepted.
      if (std::isinf(d)) return false;
      out = d;
      return true;
    }
    case rec::Kind::String:
      out = std::string(r.readString());
      return true;
    case rec::Kind::Array:
      out = json::array();
      r.beginArray();
      while (r.nextElement()) {
        json v;
        if (!readValue(r, v)) return false;
        out.push_back(std::move(v));
      }
      return true;
    case rec::Kind::Object: {
      out = json::object();
      r.beginObject();
      std::string_view key;
      while (r.nextKey(key)) {
        // The key is only a view, so it is copied before the nested read moves the reader on. A
        // key that comes twice keeps its last value.
        std::string k(key);
        json v;
        if (!readValue(r, v)) return false;
        out[k] = std::move(v);
      }
      return true;
    }
  }
  return false;
}

// Recurses through the document and writes object members in key order, the order nlohmann::json
// keeps them in, so equal patches give equal text.
void writeValue(rec::Writer& w, const json& v) {
  switch (v.type()) {
    case json::value_t::object:
      w.beginObject();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.key(it.key());
        writeValue(w, it.value());
      }
      w.endObject();
      break;
    case json::value_t::array:
      w.beginArray();
      for (const json& e : v) writeValue(w, e);
      w.endArray();
      break;
    case json::value_t::string:
      w.string(v.get_ref<const std::string&>());
      break;
    case json::value_t::boolean:
      w.boolean(v.get<bool>());
      break;
    // The resourceVersion that patchObject adds is stored as an integer and written here exactly;
    // numbers typed in a field value are doubles and take the number_float case.
    case json::value_t::number_integer:
      w.integer(v.get<int64_t>());
      break;
    case json::value_t::number_unsigned:
      w.unsignedInteger(v.get<uint64_t>());
      break;
    case json::value_t::number_float:
      w.number(v.get<double>());
      break;
    default:
      w.null();
      break;
  }
}

// Empty parts are kept: "a..b" gives "a", "" and "b". setPath relies on that to refuse a doubled,
// leading or trailing dot.
std::vector<std::string> splitDots(const std::string& s) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    size_t dot = s.find('.', at);
    parts.push_back(s.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
    if (dot == std::string::npos) return parts;
    at = dot + 1;
  }
}

// A resourceVersion of 0 means the flag was not given, and patchObject then sends no version
// condition.
struct patchOptions {
  int64_t resourceVersion = 0;
  bool locationWide = false;
};

// Shared by set and label; isSet picks how the words are read and which verb is printed. The
// minimum of three arguments covers the type, the name and at least one change.
CommandPtr patchCommand(globals& g, std::string use, std::string shortHelp, bool isSet) {
  auto o = std::make_shared<patchOptions>();
  auto cmd = std::make_unique<command::Command>(std::move(use), std::move(shortHelp));
  cmd->args = command::minimumNArgs(3);
  command::FlagSet& f = cmd->flags();
  f.int64Var(&o->resourceVersion, "resource-version", "", 0, "change it only if it is still at this resourceVersion");
  f.boolVar(&o->locationWide, "location-wide", "", false,
            "the location's external network or subnet (admins), not the project's");
  typeArgs(*cmd);
  cmd->run = [&g, o, isSet](command::Command& c, const std::vector<std::string>& args) {
    std::vector<std::string> words(args.begin() + 2, args.end());
    // The patch is built before patchObject runs, so a malformed word fails before the context is
    // resolved or anything is sent.
    json doc = isSet ? setPatch(words) : labelPatch(words);
    patchObject(c, g, args[0], args[1], std::move(doc), o->resourceVersion, o->locationWide,
                isSet ? "configured" : "labeled");
  };
  return cmd;
}

}  // namespace

// Takes the text as JSON if all of it is valid, else as a plain string: 8080 is a number, "8080"
// with its quotes a string, and nginx:1.27 a string because it doesn't parse. A null stays null,
// which removes the field in a merge patch.
json patchValue(std::string_view text) {
  try {
    rec::validate(text);
    rec::Reader r(text);
    json v;
    if (readValue(r, v)) {
      r.finish();
      return v;
    }
  } catch (const rec::SyntaxError&) {
  }
  return std::string(text);
}

// Walks down from doc and creates the objects on the way. For env.PORT it makes env on the first
// turn and assigns PORT inside it on the second.
void setPath(json& doc, const std::vector<std::string>& parts, json value) {
  json* at = &doc;
  std::string walked;
  for (size_t i = 0; i < parts.size(); i++) {
    const std::string& part = parts[i];
    if (part.empty()) throw go::errorf("empty field name");
    // The last part assigns without looking at what is there, so a field given twice keeps the
    // later value.
    if (i + 1 == parts.size()) {
      (*at)[part] = std::move(value);
      return;
    }
    walked += (i ? "." : "") + part;
    auto it = at->find(part);
    if (it == at->end()) {
      at = &((*at)[part] = json::object());
    } else if (it->is_object()) {
      at = &*it;
    } else {
      // Reached for env=1 followed by env.MODE=prod: env already holds a number, so MODE can't go
      // under it. A null counts as set too.
      throw go::errorf("%s is set and also has fields", walked);
    }
  }
}

json setPatch(const std::vector<std::string>& words) {
  json spec = json::object();
  for (const std::string& word : words) {
    // Only the first equals sign splits the word, so env.OPTS=a=b sets OPTS to "a=b".
    size_t eq = word.find('=');
    std::string field = eq == std::string::npos ? word : word.substr(0, eq);
    // The prefix goes before the empty check, so "spec.=x" is refused just like "=x".
    if (field.starts_with("spec.")) field.erase(0, 5);
    if (eq == std::string::npos || field.empty()) throw go::errorf("%q: want FIELD=VALUE", word);
    try {
      setPath(spec, splitDots(field), patchValue(std::string_view(word).substr(eq + 1)));
    } catch (const go::Error& e) {
      throw go::errorf("%s: %w", field, e);
    }
  }
  return json{{"spec", std::move(spec)}};
}

// Label values stay strings whatever they look like: tier=1 sends "1", where set would send a
// number. A null asks the server to drop the label.
json labelPatch(const std::vector<std::string>& words) {
  json labels = json::object();
  for (const std::string& word : words) {
    size_t eq = word.find('=');
    // The removal form needs a word without an equals sign; "env-=x" sets a label whose key is
    // "env-".
    if (eq == std::string::npos && word.ends_with("-")) {
      labels[word.substr(0, word.size() - 1)] = nullptr;
      continue;
    }
    if (eq == std::string::npos || eq == 0) throw go::errorf("%q: want KEY=VALUE, or KEY- to remove it", word);
    labels[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return json{{"metadata", {{"labels", std::move(labels)}}}};
}

std::string encodePatch(const json& doc) {
  std::string out;
  rec::Writer w(out, false);
  writeValue(w, doc);
  return out;
}

void patchObject(command::Command& cmd, globals& g, std::string_view typeName, std::string_view name, json doc,
                 int64_t resourceVersion, bool locationWide, std::string_view verb) {
  api::KindInfo kind = lookupKind(cmd, typeName);
  Resolved r = g.resolve();
  std::string path = objectPath(kind, locationWide, r.account, r.project, name);
  if (resourceVersion != 0) {
    // After label, metadata already holds the labels and the version joins them. After set, this
    // lookup creates a null that the next line turns into an object.
    json& meta = doc["metadata"];
    if (!meta.is_object()) meta = json::object();
    meta["resourceVersion"] = resourceVersion;
  }
  api::Object reply;
  try {
    r.client->Keyed().DoContext(httpx::Context::background(), "PATCH", path, sdk::MergePatch{encodePatch(doc)}, &reply);
  } catch (const std::exception& e) {
    // The hint sees the error first. If it returns, the original exception goes on to the caller.
    if (!locationWide) locationWideHint(*r.client, kind, r.account, r.project, name, e);
    throw;
  }
  cmd.outOrStdout() << go::sprintf("%s/%s %s (resourceVersion %d)\n", go::toLower(kind.Kind), name, verb,
                                   reply.metadata.resourceVersion);
}

CommandPtr setCmd(globals& g) {
  CommandPtr cmd = patchCommand(g, "set TYPE NAME FIELD=VALUE...", "Change fields of a resource's spec", true);
  cmd->longHelp =
      "Change fields of a resource's spec, with a merge patch: the other fields stay. FIELD is a\n"
      "path in the spec (spec. may be left out), VALUE a JSON value or else a string; null removes the field.\n"
      "A string that reads as JSON (a number, true) needs JSON quotes: env.PORT='\"8080\"'.";
  // The shell strips the single quotes in the PORT example and the JSON quotes reach patchValue,
  // which then yields a string.
  cmd->example =
      "  vost set vm web running=false\n  vost set container web image=nginx:1.27 env.MODE=prod "
      "env.PORT='\"8080\"'\n  vost set network app description=null";
  return cmd;
}

CommandPtr labelCmd(globals& g) {
  CommandPtr cmd = patchCommand(g, "label TYPE NAME KEY=VALUE... KEY-...", "Set or remove a resource's labels", false);
  cmd->example = "  vost label vm web tier=web env=prod\n  vost label vm web env-";
  return cmd;
}

}  // namespace vost::cli
