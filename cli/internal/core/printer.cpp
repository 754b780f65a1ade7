#include "cli/internal/core/printer.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "api/v1/baremetal.h"
#include "api/v1/identity.h"
#include "cli/internal/core/services.h"
#include "cli/internal/core/since.h"
#include "internal/gocompat/format.h"
#include "internal/record/json.h"
#include "internal/yamlx/yamlx.h"
#include "sdk/client.h"

namespace vost::cli {
namespace {

void checkFormat(std::string_view format) {
  if (format != "json" && format != "yaml") throw go::errorf("unknown output format %q", format);
}

void write(std::ostream& out, std::string_view s) {
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
  checkWritten(out);
}

std::string boolText(bool b) {
  return b ? "true" : "false";
}

// The phase cell of the instance tables.
std::string phaseCell(const api::Object& o, const std::string& phase) {
  if (o.metadata.deletionRequestedAt) return "Deleting";
  return phase.empty() ? "Pending" : phase;
}

void nodeTable(Table& t, const std::vector<api::Object>& items, const Services& s) {
  std::optional<std::map<std::string, std::string>> zones;
  if (auto f = s.nodeZones) zones = f(items);
  t.header(std::string("NAME\tREADY\t") + (zones ? "ZONE\t" : "") +
           "VCPUS\tMEMORY\tALLOCATED\tSANDBOX VMS\tKVM\tADDRESS\tVERSION\tCONTROL PLANE");
  for (const api::Object& o : items) {
    auto st = decodeLoose<api::NodeStatus>(o.status);
    std::vector<std::string> row = {o.metadata.name, boolText(st.ready)};
    if (zones) {
      auto z = zones->find(o.metadata.name);
      row.push_back(z == zones->end() ? std::string("-") : z->second);
    }
    row.push_back(std::to_string(st.capacity.vcpus));
    row.push_back(mib(st.capacity.memoryMiB));
    row.push_back(std::to_string(st.allocated.vcpus) + " vCPU / " + mib(st.allocated.memoryMiB));
    row.push_back(st.sandboxes
                      ? std::to_string(st.sandboxes->vms) + " (" + mib(st.sandboxes->overheadMiB) + " overhead)"
                      : std::string("-"));
    row.push_back(boolText(st.kvm));
    row.push_back(st.address);
    row.push_back(st.agentVersion);
    row.push_back(controlPlaneColumn(st));
    t.row(row);
  }
}

void profileTable(Table& t, const std::vector<api::Object>& items) {
  std::vector<const api::Object*> sorted;
  for (const api::Object& o : items) sorted.push_back(&o);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const api::Object* a, const api::Object* b) { return a->metadata.name < b->metadata.name; });
  t.header("NAME\tVCPUS\tMEMORY\tDISK\tBANDWIDTH\tFOR");
  for (const api::Object* o : sorted) {
    auto p = decodeLoose<api::ProfileSpec>(o->spec);
    std::string disk = "-";
    if (p.disk) disk = std::to_string(p.disk->sizeGiB) + " GiB" + (p.disk->mode == "ephemeral" ? " ephemeral" : "");
    for (const api::ScratchDisk& s : p.scratchDisks) disk += " + " + std::to_string(s.sizeGiB) + " GiB scratch";
    if (disk.rfind("- + ", 0) == 0) disk.erase(0, 4);
    std::string bandwidth = p.bandwidth ? std::to_string(p.bandwidth->egressMbps) + " Mbps" : "-";
    std::string forText = p.for_.empty() ? "vm,container" : join(p.for_, ",");
    if (p.match) {
      const api::BareMetalMatch& m = *p.match;
      if (m.disks)
        disk = ">= " + std::to_string(std::max<int64_t>(m.disks->minCount, 1)) + " x " +
               std::to_string(m.disks->minSizeGiB) + " GiB";
      std::string ports = m.ports.empty() ? "-" : join(m.ports, ",");
      t.row(o->metadata.name, ">= " + std::to_string(m.minCPUs), ">= " + std::to_string(m.minMemoryGiB) + " GiB", disk,
            bandwidth, forText + " (ports " + ports + ")");
    } else {
      t.row(o->metadata.name, p.vcpus, mib(p.memoryMiB), disk, bandwidth, forText);
    }
  }
}

std::string diskMode(const std::string& spec, const std::string& status) {
  if (!spec.empty()) return spec;
  return status.empty() ? "local" : status;
}

bool isInstanceKind(std::string_view kind) {
  return kind == "VirtualMachine" || kind == "Container" || kind == "BareMetal";
}

// The cells of an instance row before and after the placement cells.
struct InstanceCells {
  std::string left, right;
};

// Cells of a row, each escaped (server text), joined by tabs.
std::string cells(std::initializer_list<std::string_view> texts) {
  std::string line;
  bool first = true;
  for (std::string_view t : texts) {
    if (!first) line += '\t';
    first = false;
    line += escapeCell(t);
  }
  return line;
}

InstanceCells bareMetalCells(const api::Object& o) {
  auto spec = decodeLoose<api::BareMetalSpec>(o.spec);
  auto st = decodeLoose<api::BareMetalStatus>(o.status);
  std::vector<std::string> nics;
  for (const api::BareMetalNICStatus& n : st.nics)
    nics.push_back(n.port + "=" + (n.addresses.empty() ? n.network : join(n.addresses, ",")));
  std::string message = st.phase == "Provisioning" && !st.progress.empty() ? st.progress : st.message;
  return {cells({o.metadata.name, spec.profile, spec.image, phaseCell(o, st.phase)}) + "\t",
          cells({nics.empty() ? std::string("-") : join(nics, " "), since(o.metadata.createdAt), message}) + "\n"};
}

// What the container and VM tables read of a spec and a status. Decoding
// these fields alone passes the rest (keys, user data, volumes, NICs) over
// without building it: a long list's table is made several times faster.
struct InstanceSpecCells {
  std::string image, diskImage, profile;
  std::optional<bool> running;
  api::DiskMode diskMode;
  bool IsRunning() const { return running.value_or(true); }
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("image", s.image);
    v("diskImage", s.diskImage);
    v("profile", s.profile);
    v("running", s.running);
    v("diskMode", s.diskMode);
  }
};

// A condition's time is passed over too: reading times costs most.
struct ConditionCells {
  api::Condition c;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("type", s.c.type);
    v("status", s.c.status);
    v("reason", s.c.reason);
    v("message", s.c.message);
  }
};

struct InstanceStatusCells {
  api::InstanceStatus st;
  std::vector<ConditionCells> conditions;
  template <class S, class V>
  static void fields(S& s, V& v) {
    v("phase", s.st.phase);
    v("message", s.st.message);
    v("node", s.st.node);
    v("ip", s.st.ip);
    v("diskMode", s.st.diskMode);
    v("conditions", s.conditions);
  }
};

api::InstanceStatus instanceStatus(const rec::RawJSON& raw) {
  InstanceStatusCells cells = decodeLoose<InstanceStatusCells>(raw);
  cells.st.conditions.reserve(cells.conditions.size());
  for (ConditionCells& c : cells.conditions) cells.st.conditions.push_back(std::move(c.c));
  return std::move(cells.st);
}

InstanceCells containerCells(const api::Object& o) {
  auto spec = decodeLoose<InstanceSpecCells>(o.spec);
  auto st = instanceStatus(o.status);
  return {cells({o.metadata.name, spec.profile, spec.image, diskMode(spec.diskMode, st.diskMode),
                 phaseCell(o, st.phase), st.node}) +
              "\t",
          cells({st.ip, since(o.metadata.createdAt), st.message}) + "\n"};
}

InstanceCells vmCells(const api::Object& o) {
  auto spec = decodeLoose<InstanceSpecCells>(o.spec);
  auto st = instanceStatus(o.status);
  GuestBooted b = guestBooted(st);
  InstanceCells c;
  c.left = cells({o.metadata.name, spec.profile, spec.diskImage.empty() ? spec.image : "imported:" + spec.diskImage,
                  diskMode(spec.diskMode, st.diskMode), boolText(spec.IsRunning()), phaseCell(o, st.phase), b.booted,
                  st.node}) +
           "\t";
  c.right = cells({st.ip, since(o.metadata.createdAt), b.message}) + "\n";
  return c;
}

InstanceCells cellsOf(std::string_view kind, const api::Object& o) {
  return kind == "VirtualMachine" ? vmCells(o) : kind == "Container" ? containerCells(o) : bareMetalCells(o);
}

}  // namespace

// The rows of a container, VM or bare-metal table, made as the objects come,
// so that a long list keeps its rows' text rather than its objects. Whether
// the placement columns show depends on all the objects, their cells on each
// object alone: every row's placement cells are made with it (from the cell
// function the infrastructure group gives for a list that shows them), and
// written if any object shows them.
class InstanceRows {
 public:
  InstanceRows(std::string_view kind, const Services& s) : kind_(kind), hook_(s.placementColumn) {
    if (!hook_) return;
    // One object with a placement zone makes the columns show, whatever the
    // rest: its answer gives the header and the cell function of any list.
    api::Object probe;
    probe.spec = rec::RawJSON(R"({"placement":{"zone":"-"}})");
    PlacementColumn pc = hook_({probe});
    header_ = std::move(pc.header);
    cell_ = std::move(pc.cell);
  }

  using Row = ListPrinter::InstanceRow;
  // One object's row. Any thread may call it, for several objects at once.
  Row row(const api::Object& o) const {
    InstanceCells c = cellsOf(kind_, o);
    return {std::move(c.left), cell_ ? cell_(o) : std::string(), std::move(c.right)};
  }
  // Whether the placement columns show for these objects (any thread).
  bool shows(const std::vector<api::Object>& items) const { return hook_ && !hook_(items).header.empty(); }

  void add(Row r) { rows_.push_back(std::move(r)); }
  void show() { shown_ = true; }
  bool shown() const { return shown_; }

  void write(Table& t) {
    std::string_view k = kind_;
    std::string left = k == "VirtualMachine" ? "NAME\tPROFILE\tIMAGE\tDISK\tRUNNING\tPHASE\tBOOTED\tNODE\t"
                       : k == "Container"    ? "NAME\tPROFILE\tIMAGE\tDISK\tPHASE\tNODE\t"
                                             : "NAME\tPROFILE\tIMAGE\tPHASE\t";
    std::string right = k == "BareMetal" ? "NICS\tAGE\tMESSAGE\n" : "IP\tAGE\tMESSAGE\n";
    t.text(left + (shown_ ? header_ : std::string()) + right);
    for (Row& row : rows_) {
      t.text(row.left + (shown_ ? row.placement : std::string()) + row.right);
      row = Row{};
    }
  }

 private:
  std::string kind_;
  PlacementColumn (*hook_)(const std::vector<api::Object>&);
  std::string header_;
  std::function<std::string(const api::Object&)> cell_;
  bool shown_ = false;
  std::vector<Row> rows_;
};

namespace {

void fallbackTable(Table& t, const std::vector<api::Object>& items) {
  t.header("NAME\tACCOUNT\tAGE");
  for (const api::Object& o : items) t.row(o.metadata.name, o.metadata.account, since(o.metadata.createdAt));
}

// The List wrapper written around items that are written one at a time; each
// piece is what the whole List's encoding has at that place.
std::string jsonHead(const api::KindInfo& kind) {
  std::string s = "{\n  \"apiVersion\": ";
  rec::appendQuoted(s, kind.APIVersion);
  s += ",\n  \"kind\": ";
  rec::appendQuoted(s, std::string(kind.Kind) + "List");
  s += ",\n  \"items\": ";
  return s;
}

// One item of the List, indented as a member of its items array.
void appendJSONItem(std::string& out, const api::Object& item) {
  out += "    ";
  rec::Writer w(out, true);
  w.setBaseDepth(2);
  rec::writeValue(w, item);
}

std::string yamlOf(std::string_view key, std::string_view jsonValue) {
  std::string doc = "{";
  rec::appendQuoted(doc, key);
  doc += ":";
  doc += jsonValue;
  doc += "}";
  return yamlx::fromJSON(doc);
}

std::string quotedJSON(std::string_view s) {
  std::string q;
  rec::appendQuoted(q, s);
  return q;
}

// One item of the List as a YAML sequence entry; what the end of the stream
// depends on is kept in ends (yamlx::appendListItem).
void appendYAMLItem(std::string& out, const api::Object& item, int& ends) {
  if (int e = yamlx::appendListItem(out, rec::encodeCompact(item)); e >= 0) ends = e;
}

}  // namespace

void writeYAML(std::ostream& out, std::string_view json) {
  write(out, yamlx::fromJSON(json));
}

void printTable(std::ostream& out, const std::vector<api::Object>& items, std::string_view kind, const Services& s) {
  Table w(out);
  if (kind == "Node") {
    nodeTable(w, items, s);
  } else if (kind == "Profile") {
    profileTable(w, items);
  } else if (isInstanceKind(kind)) {
    InstanceRows rows(kind, s);
    if (rows.shows(items)) rows.show();
    for (const api::Object& o : items) rows.add(rows.row(o));
    rows.write(w);
  } else {
    bool printed = false;
    for (TableHook hook : tableHooks(s))
      if ((printed = hook(w, kind, items))) break;
    if (!printed) fallbackTable(w, items);
  }
  w.flush();
}

void printObjects(std::ostream& out, const std::vector<api::Object>& items, std::string_view format, bool single,
                  const api::KindInfo& kind) {
  if (format.empty()) {
    printTable(out, items, kind.Kind, services());
    return;
  }
  checkFormat(format);
  if (single && items.size() == 1) {
    if (format == "json") {
      std::string text = rec::encodeJSON(items[0]);
      text += '\n';
      write(out, text);
    } else {
      write(out, yamlx::fromJSON(rec::encodeCompact(items[0])));
    }
    return;
  }
  ListPrinter p(out, std::string(format), kind);
  for (const api::Object& o : items) p.add(api::Object(o));
  p.finish();
}

ListPrinter::ListPrinter(std::ostream& out, std::string format, const api::KindInfo& kind)
    : ListPrinter(out, std::move(format), kind, services()) {}

ListPrinter::ListPrinter(std::ostream& out, std::string format, const api::KindInfo& kind, const Services& s)
    : out_(out), format_(std::move(format)), kind_(kind), services_(s) {
  if (format_.empty() && isInstanceKind(kind_.Kind)) instances_ = std::make_unique<InstanceRows>(kind_.Kind, s);
}

ListPrinter::ListPrinter(std::ostream& out, std::string format, const api::KindInfo& kind, const ObjectTable* table)
    : ListPrinter(out, std::move(format), kind, services()) {
  if (table) {
    table_ = table;
    instances_.reset();
  }
}

ListPrinter::~ListPrinter() = default;

void ListPrinter::start() {
  if (started_) return;
  started_ = true;
  if (format_.empty()) return;
  checkFormat(format_);
  if (format_ == "yaml") stage_.append(yamlOf("apiVersion", quotedJSON(kind_.APIVersion)));
}

void ListPrinter::add(api::Object&& item) {
  start();
  if (instances_) {
    // The row's text, not the object.
    if (!instances_->shown() && instances_->shows({item})) instances_->show();
    instances_->add(instances_->row(item));
    return;
  }
  if (format_.empty()) {
    rows_.push_back(std::move(item));
    return;
  }
  std::string piece;
  if (format_ == "json") {
    piece = count_ == 0 ? jsonHead(kind_) + "[\n" : ",\n";
    appendJSONItem(piece, item);
  } else {
    if (count_ == 0) piece = "items:\n";
    appendYAMLItem(piece, item, yamlEnds_);
  }
  count_++;
  stage_.append(piece);
}

namespace {

constexpr size_t kPageTextRoom = 4 << 20;

// The text of the page a thread is rendering. It lives only until it is
// packed, so each thread keeps one buffer for all its pages: a fresh one
// would be fresh memory for the system to hand over, page after page.
std::string& pageText() {
  thread_local std::string text;
  return text;
}

}  // namespace

void ListPrinter::renderItem(Page& page, const api::Object& o) const {
  std::string& text = pageText();
  if (page.count == 0) {
    text.clear();
    // Room for a long page at once (what is not written to is never
    // touched): growing by doubling would copy it over and over.
    text.reserve(kPageTextRoom);
  }
  if (format_ == "json") {
    if (page.count) text += ",\n";
    appendJSONItem(text, o);
  } else {
    appendYAMLItem(text, o, page.yamlEnds);
  }
  page.count++;
}

void ListPrinter::endPage(Page& page) const {
  // Packed here, on the page's own thread: the thread that keeps the pages
  // in order then stores a fraction of the bytes.
  page.text = OutputStage::pack(page.count ? std::string_view(pageText()) : std::string_view());
}

ListPrinter::Page ListPrinter::render(std::vector<api::Object>& items) const {
  Page page;
  if (instances_) {
    page.rows.reserve(items.size());
    for (const api::Object& o : items) page.rows.push_back(instances_->row(o));
    page.shows = instances_->shows(items);
    page.count = items.size();
    std::vector<api::Object>().swap(items);
  }
  return page;
}

void ListPrinter::addPage(std::vector<api::Object>& items, Page& page) {
  start();
  if (instances_ && page.count) {
    if (page.shows) instances_->show();
    for (InstanceRows::Row& r : page.rows) instances_->add(std::move(r));
    return;
  }
  if (page.count) {
    if (format_ == "json")
      stage_.append(count_ == 0 ? jsonHead(kind_) + "[\n" : ",\n");
    else if (count_ == 0)
      stage_.append("items:\n");
    stage_.append(std::move(page.text));
    if (page.yamlEnds >= 0) yamlEnds_ = page.yamlEnds;
    count_ += page.count;
    return;
  }
  for (api::Object& o : items) add(std::move(o));
}

void ListPrinter::finish() {
  start();
  if (instances_) {
    Table t(out_);
    instances_->write(t);
    t.flush();
    instances_.reset();
    return;
  }
  if (format_.empty()) {
    std::vector<api::Object> items;
    items.reserve(rows_.size());
    while (!rows_.empty()) {
      items.push_back(std::move(rows_.front()));
      rows_.pop_front();
    }
    if (table_)
      printObjectTable(out_, *table_, items);
    else
      printTable(out_, items, kind_.Kind, services_);
    out_.flush();
    return;
  }
  std::string kindList = std::string(kind_.Kind) + "List";
  if (format_ == "json") {
    stage_.append(count_ == 0 ? jsonHead(kind_) + "null\n}\n" : std::string("\n  ]\n}\n"));
  } else {
    std::string tail = count_ == 0 ? yamlOf("items", "null") : "";
    tail += yamlOf("kind", quotedJSON(kindList));
    if (yamlEnds_ == 2) tail += "...\n";
    stage_.append(tail);
  }
  stage_.commit(out_);
}

void printObjectTable(std::ostream& out, const ObjectTable& table, const std::vector<api::Object>& items) {
  Table t(out);
  t.header(table.header);
  for (const api::Object& o : items) t.row(table.row(o));
  t.flush();
}

void printList(std::ostream& out, sdk::Client& client, std::string_view path, std::string_view format,
               const api::KindInfo& kind) {
  printList(out, client, path, format, kind, nullptr);
}

void printList(std::ostream& out, sdk::Client& client, std::string_view path, std::string_view format,
               const api::KindInfo& kind, const ObjectTable* table) {
  ListPrinter printer(out, std::string(format), kind, table);
  if (format.empty()) {
    // A table's pages are decoded on several threads into many small
    // records, each page's freed before the next: with the allocator's
    // default margin every thread's heap shrinks and grows again page after
    // page, a system call and fresh pages each time. A few MiB of margin
    // keeps them (measured: a quarter off listing 10,000 VMs, within the
    // list's memory bound).
    mallopt(M_TOP_PAD, 4 << 20);
  }
  if (format == "json" || format == "yaml") {
    // The text of each item as it decodes: a page never holds all its objects.
    std::vector<api::Object> none;
    client.ListPageItems<ListPrinter::Page>(
        httpx::Context::background(), path,
        [&printer](ListPrinter::Page& page, api::Object& o) { printer.renderItem(page, o); },
        [&printer](ListPrinter::Page& page) { printer.endPage(page); },
        [&printer, &none](ListPrinter::Page& page) { printer.addPage(none, page); });
  } else {
    client.ListPages<ListPrinter::Page>(
        httpx::Context::background(), path,
        [&printer](std::vector<api::Object>& items) { return printer.render(items); },
        [&printer](std::vector<api::Object>& items, ListPrinter::Page& page) { printer.addPage(items, page); });
  }
  printer.finish();
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool printIdentities(Table& t, std::string_view kind, const std::vector<api::Object>& items) {
  if (kind != "ServiceIdentity") return false;
  t.header("NAME\tROLES\tUSERS\tWORKLOADS\tAGE");
  for (const api::Object& o : items) {
    auto spec = decodeLoose<api::ServiceIdentitySpec>(o.spec);
    auto st = decodeLoose<api::ServiceIdentityStatus>(o.status);
    std::vector<std::string> roles, users;
    for (const api::IdentityRole& r : spec.roles)
      roles.push_back(r.role + " in " + (r.project.empty() ? std::string("the account") : r.project));
    for (const api::IdentityUser& u : spec.MayUse()) users.push_back(u.role.empty() ? u.user : "role " + u.role);
    t.row(o.metadata.name, roles.empty() ? std::string("-") : join(roles, ", "), join(users, ", "), st.workloads,
          since(o.metadata.createdAt));
  }
  return true;
}

std::string mib(int64_t n) {
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n / 1024) + " GiB";
  if (n >= 1024) return go::sprintf("%.1f GiB", static_cast<double>(n) / 1024);
  return std::to_string(n) + " MiB";
}

GuestBooted guestBooted(const api::InstanceStatus& st) {
  const api::Condition* c = st.Condition("GuestBooted");
  if (!c) return {"-", st.message};
  GuestBooted out;
  out.message = st.message.empty() && c->status != "True" ? c->message : st.message;
  if (c->status == "True")
    out.booted = "yes";
  else if (c->status == "False")
    out.booted = "no (" + c->reason + ")";
  else
    out.booted = c->reason == "Booting" ? "booting" : "unknown";
  return out;
}

std::string controlPlane(const std::optional<api::ControlPlaneStatus>& m) {
  if (!m || m->state == "removed") return "-";
  if (m->state == "leaving") return "leaving";
  std::vector<std::string> parts;
  parts.push_back(m->postgresRole.empty() ? "postgres down" : m->postgresRole);
  if (!m->postgresState.empty() && m->postgresState != "running") parts.push_back(m->postgresState);
  if (!m->etcdHealthy) {
    parts.push_back("etcd down");
  } else if (m->etcdDisk) {
    double ms = m->etcdDisk->walFsyncP99Ms;
    parts.push_back(go::sprintf("etcd fsync p99 %.1f ms", ms) + (ms > 10 ? " (slow disk)" : ""));
  }
  return join(parts, ", ");
}

std::string controlPlaneColumn(const api::NodeStatus& st) {
  std::optional<api::ControlPlaneStatus> member;
  if (!st.controlPlane.empty() && !st.controlPlane.isNull())
    member = decodeLoose<api::ControlPlaneStatus>(st.controlPlane);
  std::string c = controlPlane(member);
  if (st.controlPlaneMode == "dedicated") return "dedicated: " + c;
  if (st.controlPlaneReserved)
    return go::sprintf("shared (%d vCPU / %s kept): %s", st.controlPlaneReserved->vcpus,
                       mib(st.controlPlaneReserved->memoryMiB), c);
  return c;
}

bool enableVT(std::ostream& out) {
  // Only our own standard output can be a console; other streams (files,
  // buffers) never take escape sequences.
  if (&out != &std::cout) return false;
  if (!::isatty(STDOUT_FILENO)) return false;
  const char* term = std::getenv("TERM");
  return !(term && std::string_view(term) == "dumb");
}

void clearScreen(std::ostream& out) {
  if (enableVT(out))
    out << "\x1b[H\x1b[2J";
  else
    out << "\n";
  out.flush();
}

}  // namespace vost::cli
