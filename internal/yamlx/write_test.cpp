// The YAML writer against libyaml's emitter driven event by event (with the
// writer's own key order and quoting rule), as the program printed YAML
// before it had a writer of its own: both must give the same bytes for any
// JSON, strings full of the characters that decide between plain, quoted and
// literal text included.
#include <gtest/gtest.h>
#include <yaml.h>

#include <random>

#include "internal/gocompat/errors.h"
#include "internal/record/json.h"
#include "internal/yamlx/style.h"
#include "internal/yamlx/yamlx.h"

namespace vost::yamlx {
namespace {

// ---- the reference: libyaml's emitter, fed one event per JSON token ----

class Reference {
 public:
  // The emitter keeps the address of this object as the argument for its write callback, so a
  // Reference must stay where it was built. It serves one document, because out_ is never cleared.
  Reference() {
    yaml_emitter_initialize(&e_);
    yaml_emitter_set_output(&e_, &Reference::write, this);
    yaml_emitter_set_unicode(&e_, 1);
    // A negative width means no limit, so libyaml never folds a long scalar onto a second line.
    yaml_emitter_set_width(&e_, -1);
    yaml_emitter_set_indent(&e_, 2);
  }
  ~Reference() { yaml_emitter_delete(&e_); }

  std::string document(std::string_view json) {
    rec::Reader r(json);
    yaml_event_t ev;
    yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
    emit(ev);
    // The last argument makes the document start implicit, which leaves out the "---" line.
    yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
    emit(ev);
    node(r);
    r.finish();
    // An implicit end writes "..." only where the emitter finds the text before it open-ended.
    yaml_document_end_event_initialize(&ev, 1);
    emit(ev);
    yaml_stream_end_event_initialize(&ev);
    emit(ev);
    // Text can still sit in the emitter's own buffer, so it is flushed through write() before out_
    // is copied.
    yaml_emitter_flush(&e_);
    return out_;
  }

 private:
  // libyaml hands over its output in chunks, so each call appends. Returning 0 would make the
  // emitter fail.
  static int write(void* self, unsigned char* buf, size_t size) {
    static_cast<Reference*>(self)->out_.append(reinterpret_cast<const char*>(buf), size);
    return 1;
  }
  // The emitter takes over the event's contents and frees them even on failure, so callers reuse
  // one ev without deleting it.
  void emit(yaml_event_t& ev) {
    if (!yaml_emitter_emit(&e_, &ev)) throw go::Error(std::string("yaml: ") + (e_.problem ? e_.problem : "?"));
  }
  void scalar(std::string_view text, yaml_scalar_style_t style) {
    yaml_event_t ev;
    // The length is passed explicitly, so a NUL inside the text does not cut it short. Both
    // implicit flags are set, so neither plain nor quoted text needs a tag. ASSERT_TRUE returns
    // from this function only, after recording the failure.
    ASSERT_TRUE(yaml_scalar_event_initialize(&ev, nullptr, nullptr,
                                             reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                             static_cast<int>(text.size()), 1, 1, style));
    emit(ev);
  }
  // The style is a request: libyaml falls back to quotes where the text does not allow it, as for
  // "- x" in plain style. The newline test comes first, so text with a line break asks for literal
  // style whatever readsAsOther would say.
  void str(const std::string& s) {
    yaml_scalar_style_t style = YAML_PLAIN_SCALAR_STYLE;
    if (s.find('\n') != std::string::npos)
      style = YAML_LITERAL_SCALAR_STYLE;
    else if (detail::readsAsOther(s))
      style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    scalar(s, style);
  }
  // Consumes exactly one value from the reader and recurses for nested ones.
  void node(rec::Reader& r) {
    yaml_event_t ev;
    switch (r.peek()) {
      case rec::Kind::Null:
        r.readNull();
        scalar("null", YAML_PLAIN_SCALAR_STYLE);
        break;
      case rec::Kind::Bool:
        scalar(r.readBool() ? "true" : "false", YAML_PLAIN_SCALAR_STYLE);
        break;
      case rec::Kind::Number:
        // The number goes out as the reader's text, with no conversion that could change its
        // digits or exponent.
        scalar(r.readNumber(), YAML_PLAIN_SCALAR_STYLE);
        break;
      case rec::Kind::String:
        str(std::string(r.readString()));
        break;
      case rec::Kind::Array:
        yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
        emit(ev);
        r.beginArray();
        while (r.nextElement()) node(r);
        yaml_sequence_end_event_initialize(&ev);
        emit(ev);
        break;
      case rec::Kind::Object: {
        // Members are collected before any is written, because the output follows keyOrder and not
        // the input. Values stay as unparsed JSON text, each read later by a Reader of its own.
        std::vector<std::string> names;
        std::vector<std::string_view> values;
        r.beginObject();
        std::string_view k;
        while (r.nextKey(k)) {
          names.emplace_back(k);
          values.push_back(r.skipValue());
        }
        yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        emit(ev);
        // These views point into names, which must not grow from here on.
        std::vector<std::string_view> keys(names.begin(), names.end());
        std::vector<size_t> idx = detail::keyOrder(keys);
        for (size_t k = 0; k < idx.size(); ++k) {
          size_t i = idx[k];
          // Of equal names standing next to each other in the sorted order, only the last is
          // written. With order a, a, b, the step k = 0 is skipped and k = 1 writes a.
          if (k + 1 < idx.size() && names[idx[k + 1]] == names[i]) continue;
          str(names[i]);
          rec::Reader sub(values[i]);
          node(sub);
        }
        yaml_mapping_end_event_initialize(&ev);
        emit(ev);
        break;
      }
    }
  }

  yaml_emitter_t e_;
  std::string out_;
};

std::string reference(std::string_view json) {
  return Reference().document(json);
}

// ---- random JSON whose strings are made of the pieces that decide a style ----

const std::vector<std::string> kPieces = {
    " ",      "  ",     "\n",     "\n\n",   "\r",     "\t",     ":",      ": ",    "#", " #",     "-",
    "- ",     "?",      "? ",     "'",      "\"",     "\\",     "---",    "...",   "|", ">",      "@",
    "`",      "%",      "!",      "&",      "*",      "[",      "]",      "{",     "}", ",",      "a",
    "b c",    "Z",      "09",     "1",      "0x1F",   "1.5",    "_",      "é",     "😀", "\u00a0", "\u0085",
    "\u2028", "\u2029", "\ufeff", "\u0001", "\u007f", "\u0000", "true",   "yes",   "~", "=",      "2026-01-02",
    "1:20",   ".inf",   "+",      "x10",    "x9",     "ünï",    "\u0300", "\ufffe"};

// Joins 0 to maxPieces pieces, so the empty string comes up too.
std::string randomString(std::mt19937& rng, size_t maxPieces) {
  std::string s;
  for (size_t n = rng() % (maxPieces + 1); n > 0; n--) s += kPieces[rng() % kPieces.size()];
  return s;
}

std::string randomJSON(std::mt19937& rng, int depth) {
  // At depth 0 only picks 0 to 4 are possible, all scalars, which ends the recursion. Above that,
  // 5 and 6 give arrays, 7 and 8 objects.
  int pick = static_cast<int>(rng() % (depth > 0 ? 9 : 5));
  std::string out;
  switch (pick) {
    case 0:
      return "null";
    case 1:
      return rng() % 2 ? "true" : "false";
    case 2:
      // The cast comes before the subtraction because rng() is unsigned and would wrap below zero.
      // The range is -1000 to 999, and one in three gets the suffix, so 7 becomes 7.5e3.
      return std::to_string(static_cast<int>(rng() % 2000) - 1000) + (rng() % 3 ? "" : ".5e3");
    case 3:
    case 4:
      rec::appendQuoted(out, randomString(rng, 6));
      return out;
    case 5:
    case 6: {
      out = "[";
      for (size_t n = rng() % 4, i = 0; i < n; i++) out += (i ? "," : "") + randomJSON(rng, depth - 1);
      return out + "]";
    }
    default: {
      out = "{";
      for (size_t n = rng() % 5, i = 0; i < n; i++) {
        if (i) out += ",";
        // One key in three is drawn from just the first six pieces, so duplicate names within an
        // object turn up often.
        std::string key = rng() % 3 ? randomString(rng, 3) : kPieces[rng() % 6];
        if (rng() % 40 == 0) key = std::string(120 + rng() % 20, 'k');  // around the 128-byte limit of simple keys
        rec::appendQuoted(out, key);
        out += ":" + randomJSON(rng, depth - 1);
      }
      return out + "}";
    }
  }
}

TEST(WriteYAML, SameAsLibyaml) {
  // Raw literals leave escapes such as \n for the JSON reader to decode. The keys of 128 and 129
  // bytes fall on either side of libyaml's simple key limit.
  const std::vector<std::string> cases = {
      "null",
      "\"\"",
      "\"\\n\"",
      "\"a\\n\\n\"",
      "[]",
      "{}",
      "[[],{},[[1]],[{\"a\":[]}]]",
      R"({"a":{"b":{"c":[1,[2,[3]]]}},"e":[{"f":{}}]})",
      R"({"k\nl":"v"," x\ny":["\nab\n","a b"]})",
      R"({"a":"x\n\n","b":"c"})",
      R"({"a":"x\n\n","b":"c\n"})",
      R"({"a":"\u2028b","b":"c\u2029","c":"\u0085","d":"tab\there","e":" lead","f":"trail ","g":"a \nb"})",
      R"({"a":"- x","b":"-x","c":"? x","d":": x","e":"a: b","f":"a #b","g":"a#b","h":"#a","i":"---x","j":"...y"})",
      R"({"":1,"\"\"":2,"'":3,"null":4,"1":5,"01":6,"010":7,"a1":8,"a01":9,"a10":10,"a2":11,"B":12,"é":13})",
      "{\"" + std::string(128, 'k') + "\":1,\"" + std::string(129, 'k') + "\":{\"a\":[1]}}",
      R"({"bom":"\ufeffx","ctl":"\u0001\u001b\u007f","astral":"😀","nbsp":"\u00a0","nul":"a\u0000b"})",
  };
  for (const std::string& json : cases) EXPECT_EQ(fromJSON(json), reference(json)) << json;

  // The fixed seed repeats the same documents on each run of a build, so a failure can be
  // reproduced.
  std::mt19937 rng(68);
  for (int n = 0; n < 20000; n++) {
    std::string json = randomJSON(rng, 4);
    ASSERT_EQ(fromJSON(json), reference(json)) << json;
  }
}

// A List written entry by entry is the text of the whole List.
TEST(WriteYAML, ListItems) {
  std::mt19937 rng(2);
  for (int n = 0; n < 3000; n++) {
    std::vector<std::string> items;
    // At least one item is made, because an empty list is written as [] after its key and not as a
    // bare "items:" line.
    for (size_t k = rng() % 4 + 1; k > 0; k--) items.push_back(randomJSON(rng, 3));
    std::string whole = R"({"apiVersion":"v1","items":[)";
    std::string pieces = fromJSON(R"({"apiVersion":"v1"})") + "items:\n";
    int ends = -1;
    for (size_t i = 0; i < items.size(); i++) {
      whole += (i ? "," : "") + items[i];
      // A negative result keeps the value from an earlier item: results 2 then -1 leave ends at 2,
      // and the closing "..." is still expected below.
      if (int e = appendListItem(pieces, items[i]); e >= 0) ends = e;
    }
    whole += R"(],"kind":"ThingList"})";
    pieces += fromJSON(R"({"kind":"ThingList"})");
    if (ends == 2) pieces += "...\n";
    ASSERT_EQ(pieces, reference(whole)) << whole;
  }
}

TEST(WriteYAML, BadJSONWritesNothing) {
  std::string out;
  // The array is closed by the wrong bracket here, while the next input stops right after a key.
  EXPECT_THROW(fromJSON(R"({"a":[1,2})"), go::Error);
  EXPECT_THROW(appendListItem(out, "{\"a\":"), go::Error);
  // The failed append must leave no partial item in the caller's string.
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace vost::yamlx
