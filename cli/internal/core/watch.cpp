/*
 * Shows a list and then follows its changes, holding the current objects in a map that every event
 * updates before anything is written. The version links the two phases: zero asks for a full list,
 * and any other value is where the next watch call resumes. Tables are redrawn whole from the map,
 * while JSON and YAML write only the event itself.
 */
#include "cli/internal/core/watch.h"

#include <map>

#include "cli/internal/core/printer.h"
#include "internal/record/record.h"
#include "internal/yamlx/yamlx.h"

namespace vost::cli {
namespace {

// Identifies an object across events and also sets the table's row order: by account, then
// project, then name.
std::string key(const api::Object& o) {
  return o.metadata.account + "/" + o.metadata.project + "/" + o.metadata.name;
}

// A watch event under -o yaml: the decoded object and the event type.
struct YAMLEvent {
  api::Object object;
  std::string type;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("object", s.object);
    v("type", s.type);
  }
};

void put(std::ostream& out, std::string_view s) {
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
  out.flush();
  checkWritten(out);
}

}  // namespace

void watchObjects(std::ostream& out, sdk::Client& client, const std::string& path, const std::string& format,
                  bool single, const ListFilter& filter, const api::KindInfo& kind) {
  const sdk::Context ctx = sdk::Context::background();
  std::map<std::string, api::Object> items;  // std::string orders keys byte by byte
  int64_t version = 0;

  auto redraw = [&] {
    std::vector<api::Object> sorted;
    sorted.reserve(items.size());
    for (const auto& [k, o] : items) sorted.push_back(o);
    clearScreen(out);
    printObjects(out, sorted, "", single, kind);
    out.flush();
    checkWritten(out);  // a table redrawn for nobody ends the watch
  };

  auto onEvent = [&](const std::string& type, const rec::RawJSON& raw) {
    // Skipped before decoding, so a bookmark changes neither the map nor the output.
    if (type == "BOOKMARK") return;
    auto object = rec::decodeLenient<api::Object>(raw.bytes());
    if (type == "DELETED")
      items.erase(key(object));
    else
      items[key(object)] = object;
    if (format == "json") {
      // Passes on the object as received, not the decoded copy.
      put(out, rec::encodeCompact(api::WatchEvent{type, raw}) + "\n");
    } else if (format == "yaml") {
      put(out, "---\n" + yamlx::fromJSON(rec::encodeCompact(YAMLEvent{object, type})));
    } else {
      redraw();
    }
  };

  while (true) {
    if (version == 0) {
      auto [list, listVersion] = client.ListContext(ctx, path);
      if (filter) list = filter(std::move(list));
      items.clear();
      for (const api::Object& o : list) items[key(o)] = o;
      if (!format.empty()) {
        printObjects(out, list, format, single, kind);
        out.flush();
        checkWritten(out);
      } else {
        redraw();
      }
      // Set only once the list has been shown, so the watch continues from exactly what is on
      // screen.
      version = listVersion;
    }
    try {
      version = client.WatchContext(ctx, path, version, onEvent);
    } catch (const go::Error& e) {
      // The version is older than the server keeps: start over from a list.
      const auto* api = go::as<sdk::APIError>(e);
      // Errors that aren't an APIError give null here and leave the loop, like any status other
      // than 410.
      if (!api || api->Status != 410) throw;
      version = 0;
    }
  }
}

}  // namespace vost::cli
