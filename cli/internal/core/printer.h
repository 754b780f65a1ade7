// Objects as output: JSON, YAML or the table of their kind (the core's own
// tables for nodes, profiles, bare-metal instances, containers, VMs and
// service identities, the command groups' table hooks, and a NAME/ACCOUNT/AGE
// fallback); any record as indented JSON; the changes between two versions of
// an object; clearing the console between redraws.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/v1/compute.h"
#include "api/v1/kinds.h"
#include "api/v1/object.h"
#include "cli/internal/core/staged.h"
#include "cli/internal/core/table.h"
#include "internal/command/command.h"
#include "internal/gocompat/errors.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/tabwriter.h"
#include "internal/record/record.h"

namespace vost::sdk {
class Client;
}

namespace vost::cli {

struct Services;

// Prints objects of one kind. format is "" (a table), "json" or "yaml";
// anything else throws "unknown output format %q". With single and exactly
// one item the object itself is printed, else a List of kind <Kind>List whose
// items are the objects in the order given (null when there are none, as a
// list the client never filled). Tables are flushed before returning.
void printObjects(std::ostream& out, const std::vector<api::Object>& items, std::string_view format, bool single,
                  const api::KindInfo& kind);

// Lists path page by page (sdk ListEach) and prints the objects as
// printObjects prints a list: the kind's table, or a List as JSON or YAML
// (format "", "json" or "yaml"; anything else throws "unknown output format
// %q"). The output is whole or empty: when any page fails, the error is
// thrown and nothing reaches out. Memory stays near one page however long the
// list is (JSON and YAML are staged, past a few MiB in an unnamed temporary
// file; tables keep their rows' text). Every command that lists objects of a
// kind prints them with this one call:
//   printList(cmd.outOrStdout(), *r.client, resourcePath(kind, r.account, r.project, ""), o.output, kind);
void printList(std::ostream& out, sdk::Client& client, std::string_view path, std::string_view format,
               const api::KindInfo& kind);

// A command's own table for a list of objects, in place of the kind's: its
// header (cells separated by tabs) and one row of cells per object.
struct ObjectTable {
  std::string_view header;
  std::vector<std::string> (*row)(const api::Object& object);
};
// The table of the objects, aligned with two blanks between columns, flushed.
void printObjectTable(std::ostream& out, const ObjectTable& table, const std::vector<api::Object>& items);
// printList whose table (format "") is the given one.
void printList(std::ostream& out, sdk::Client& client, std::string_view path, std::string_view format,
               const api::KindInfo& kind, const ObjectTable* table);

// printObjects of a list whose items arrive one by one, for a list that is
// filtered or gathered from several requests before printing (printList is
// this over ListEach). Nothing reaches out before finish(): JSON and YAML are
// rendered item by item as they come into a stage (staged.h) that finish()
// copies out; a table needs every row for its widths and is printed by
// finish(): container, VM and bare-metal tables keep each row's text as it
// comes, other tables keep the objects. A printer destroyed without finish()
// (a request failed) prints nothing. The format is checked at the first item
// or at finish.
class InstanceRows;
class ListPrinter {
 public:
  ListPrinter(std::ostream& out, std::string format, const api::KindInfo& kind);
  // With the given subsystems' table hooks (the plain form uses this build's).
  ListPrinter(std::ostream& out, std::string format, const api::KindInfo& kind, const Services& s);
  // With a table of the caller's own (format "").
  ListPrinter(std::ostream& out, std::string format, const api::KindInfo& kind, const ObjectTable* table);
  ~ListPrinter();
  void add(api::Object&& item);
  // Prints the list (or the table) and flushes out. Throws write, staging and
  // YAML errors.
  void finish();

  // The work of add() split in two, for lists whose pages are decoded on
  // helper threads: render() (sdk ListPages: a table's cells) or
  // renderItem() for each item and then endPage() (sdk ListPageItems: JSON
  // or YAML text) make a page and may run on any thread, several pages at
  // once (they read only the format and kind); addPage() then takes the page
  // in order on the thread that calls finish(). render() may empty items.
  struct InstanceRow {
    std::string left, placement, right;
  };
  struct Page {
    PackedText text;                // JSON or YAML of the page's items
    std::vector<InstanceRow> rows;  // instance tables: each row's cells, the placement cells apart
    bool shows = false;             // instance tables: an item shows the placement columns
    size_t count = 0;               // items in text or rows (render() dropped the objects)
    int yamlEnds = -1;              // YAML: how the page's last literal ends (yamlx::appendListItem)
  };
  Page render(std::vector<api::Object>& items) const;
  void renderItem(Page& page, const api::Object& o) const;
  void endPage(Page& page) const;
  void addPage(std::vector<api::Object>& items, Page& page);

 private:
  void start();

  std::ostream& out_;
  std::string format_;
  api::KindInfo kind_;
  const Services& services_;
  const ObjectTable* table_ = nullptr;
  bool started_ = false;
  size_t count_ = 0;
  int yamlEnds_ = -1;                        // YAML: whether the stream ends with "..."
  OutputStage stage_;                        // JSON and YAML until finish()
  std::deque<api::Object> rows_;             // other tables: grows without moving what it holds
  std::unique_ptr<InstanceRows> instances_;  // instance tables keep rows, not objects
};

// The table of printObjects with the given subsystems' hooks (printObjects
// uses this build's).
void printTable(std::ostream& out, const std::vector<api::Object>& items, std::string_view kind, const Services& s);

// The table hook of service identities.
bool printIdentities(Table& table, std::string_view kind, const std::vector<api::Object>& items);

// A spec or status as a printer reads it: what decodes is kept, a field of
// the wrong type keeps its zero value, and text that is no JSON at all gives
// the zero record, so a table shows what it can rather than failing the whole
// listing.
template <class T>
T decodeLoose(const rec::RawJSON& raw) {
  T v{};
  if (raw.empty()) return v;
  try {
    (void)rec::decodePartial(raw.bytes(), v);
  } catch (const rec::SyntaxError&) {
    return T{};
  }
  return v;
}

// The texts joined by sep (strings.Join).
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Cells of the built-in tables.
std::string mib(int64_t n);  // "1000 MiB", "1 GiB", "1.5 GiB"
struct GuestBooted {
  std::string booted;   // "yes", "no (reason)", "booting", "unknown" or "-"
  std::string message;  // the instance's message, else a failing condition's
};
GuestBooted guestBooted(const api::InstanceStatus& status);
// The CONTROL PLANE cell of a node.
std::string controlPlaneColumn(const api::NodeStatus& status);
std::string controlPlane(const std::optional<api::ControlPlaneStatus>& member);

// Any record as JSON indented by two blanks and a line break. A value that
// does not encode throws before anything is written.
template <class T>
void writeJSON(std::ostream& out, const T& v) {
  std::string text = rec::encodeJSON(v);
  text += '\n';
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  checkWritten(out);
}
// The YAML form of a JSON text (map keys sorted), as -o yaml prints it.
void writeYAML(std::ostream& out, std::string_view json);

// A record as -o asks for it: "json" as writeJSON, "yaml" as YAML made from
// its JSON form; any other format throws "unknown output format %q" before
// anything is written.
template <class T>
void writeFormatted(std::ostream& out, const T& v, std::string_view format) {
  if (format == "json") return writeJSON(out, v);
  if (format != "yaml") throw go::errorf("unknown output format %q", format);
  writeYAML(out, rec::encodeCompact(v));
}

// writeJSON to the command's output.
template <class T>
void printJSON(command::Command& cmd, const T& v) {
  writeJSON(cmd.outOrStdout(), v);
}

// The differences between two versions of an object (labels and spec),
// one line per changed path; sensitive spec fields show sizes only.
std::vector<std::string> objectChanges(const api::Object& before, const api::Object& after);
// Whether a flattened path names a field whose values are never shown.
bool sensitivePath(std::string_view path);

// Clears the console between redraws, or writes one empty line where the
// output is no terminal.
void clearScreen(std::ostream& out);
// Whether out is the process's standard output on a terminal that takes
// escape sequences.
bool enableVT(std::ostream& out);

}  // namespace vost::cli
