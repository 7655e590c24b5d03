/*
 * Turns the change list that Diff finds between two project documents into Italian message lines,
 * with at most one compiler line appended after all the others. ChangeMessages walks the changes
 * in Diff's order. Changes under toolchain or toolchainLock only set a flag. Toolbar changes that
 * derivedPageChange finds to mirror a layoutPages change of the same container are dropped. Every
 * other change is worded through ChangeLabels, and simpleValue shows the old and new values when
 * both have a short form. derivedPageChange uses derivedPageOrder for reordered toolbars, and
 * CompilerLine uses compilerName and Plain to word what changed in the compiler settings.
 */
#include "core/projectdoc/messages.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/json/member.h"
#include "core/json/number.h"
#include "core/json/write.h"
#include "core/projectdoc/diff.h"
#include "core/projectdoc/internal/detail.h"
#include "core/projectdoc/internal/labels.h"

namespace projectdoc {

namespace {

// A value as the compiler target line prints it.
std::string Plain(const Maybe& v) {
  // A missing value and a JSON null both print as "<nil>", as in the test where the compiler
  // target goes from absent to 2.5.
  if (!v || v->IsNull()) return "<nil>";
  if (v->IsString()) return std::string(v->Str());
  if (v->IsBool()) return v->AsBool() ? "true" : "false";
  if (v->IsNumber()) {
    // Numbers kept as their source text print that text verbatim; int and double forms use
    // simpleValue's short form.
    if (v->Form() == json::NumberForm::kText) return std::string(v->NumberTextView());
    return *simpleValue(*v);
  }
  // Arrays and objects print as their written JSON; if writing fails the text is empty.
  base::Result<std::string> text = json::Write(*v);
  return text ? *text : std::string();
}

// Returns the first non-empty string found at path `first`, then at path `second`, or an empty
// string. Non-string values are skipped, so a numeric toolchain.id falls through to
// toolchainLock.id.
std::string TextOr(const json::Value& doc, std::initializer_list<const char*> first,
                   std::initializer_list<const char*> second) {
  for (auto path : {first, second}) {
    Maybe v = At(doc, Path(path.begin(), path.end()));
    if (v && v->IsString() && !v->Str().empty()) return std::string(v->Str());
  }
  return "";
}

// Reports only one compiler difference, checked in this order: a changed name, then a changed
// target, then a changed lock digest, else a generic update line that names the new compiler.
std::string CompilerLine(const json::Value& before, const json::Value& after) {
  std::string from = compilerName(before), to = compilerName(after);
  // Names come from toolchain with toolchainLock as fallback: in the test with gcc 1 only in
  // toolchainLock before and clang 2 in toolchain after, the line reads from "gcc 1" to "clang 2".
  if (from != to) return "Compilatore cambiato da " + from + " a " + to;
  Maybe bt = At(before, Path{"toolchain", "target"}), at = At(after, Path{"toolchain", "target"});
  // An absent target is compared as a default-constructed Value, so absent on one side and present
  // on the other counts as a change, while absent on both counts as equal.
  json::Value null;
  if (!Same(bt ? *bt : null, at ? *at : null)) {
    return "Destinazione del compilatore cambiata da " + Plain(bt) + " a " + Plain(at);
  }
  Maybe bd = At(before, Path{"toolchainLock", "digest"});
  Maybe ad = At(after, Path{"toolchainLock", "digest"});
  // The revision clause appears only when both digests are non-empty strings that differ. Each
  // digest is cut to its first 12 characters, so the 16-character digest in the test shows as 12
  // a's.
  if (bd && ad && bd->IsString() && ad->IsString() && !bd->Str().empty() && !ad->Str().empty() &&
      bd->Str() != ad->Str()) {
    return "Compilatore cambiato da " + from + " (revisione " +
           std::string(bd->Str().substr(0, 12)) + ") a " + to + " (revisione " +
           std::string(ad->Str().substr(0, 12)) + ")";
  }
  // Reached when some compiler setting changed but the name, target and digest did not, for
  // example an unrelated member x going from 1 to 2.
  return "Compilatore aggiornato: " + to;
}

// Copies `base` and appends `more`, which builds paths such as container + toolbar + entry.
Path Joined(std::span<const std::string> base, std::initializer_list<std::string> more) {
  Path p(base.begin(), base.end());
  p.insert(p.end(), more);
  return p;
}

// The after side of a change, or missing when the change removes the value, so that two removals
// compare as equal.
Maybe AfterOf(const Change& c) { return c.AfterExists ? Maybe(c.After) : missing; }

}  // namespace

// Values that have a short one-line text form. Everything else gives nullopt, which makes
// ChangeMessages fall back to "modificato".
std::optional<std::string> simpleValue(const json::Value& v) {
  switch (v.type()) {
    case json::Type::kBool:
      return v.AsBool() ? "Si" : "No";
    case json::Type::kNumber:
      // Only int and finite double forms are shown. A number kept as text gives nullopt, even
      // NumberText("1").
      if (v.Form() == json::NumberForm::kInt) return std::to_string(v.AsInt());
      if (v.Form() == json::NumberForm::kDouble && std::isfinite(v.AsDouble())) {
        return json::FormatShortest(v.AsDouble());
      }
      return std::nullopt;
    case json::Type::kString: {
      std::string_view s = v.Str();
      // Strings longer than 160 characters, or containing a CR or LF, are not simple; exactly 160
      // characters still are, as the tests check.
      if (s.size() > 160 || s.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
      // An empty string is shown as (vuoto) rather than as an empty pair of quotes.
      if (s.empty()) return "(vuoto)";
      return std::string("\"").append(s).append("\"");
    }
    default:
      return std::nullopt;
  }
}

// Joins the id and the version, each taken from toolchain or else toolchainLock, and trims blanks.
// A missing version leaves just the id (id "t" gives "t"), and with neither part the result is
// "Non impostato".
std::string compilerName(const json::Value& doc) {
  std::string id = TextOr(doc, {"toolchain", "id"}, {"toolchainLock", "id"});
  std::string version = TextOr(doc, {"toolchain", "version"}, {"toolchainLock", "version"});
  std::string name = id + " " + version;
  std::string_view trimmed = detail::TrimBlanks(name);
  return trimmed.empty() ? "Non impostato" : std::string(trimmed);
}

// Decides whether a toolbar order change follows from the page order change `pages`. It rewrites
// the toolbar's before order by placing its direct page entries in the new page order, and the
// result must equal the toolbar's after order.
bool derivedPageOrder(const Change& pages, const Change& change, const json::Value& before,
                      const json::Value& after, std::span<const std::string> container) {
  const json::Value& pb = pages.Before;
  const json::Value& pa = pages.After;
  // Both page orders must be arrays of the same length. All after ids must be distinct strings,
  // and every before id must appear among them; otherwise the change is not treated as derived.
  if (!pages.BeforeExists || !pages.AfterExists || !pb.IsArray() || !pa.IsArray() ||
      pb.Arr().size() != pa.Arr().size()) {
    return false;
  }
  std::unordered_map<std::string_view, size_t> pageAt;  // page id -> position after
  for (const json::Value& id : pa.Arr()) {
    // emplace returns false on a repeated id, which rejects the page order.
    if (!id.IsString() || !pageAt.emplace(id.Str(), pageAt.size()).second) return false;
  }
  for (const json::Value& id : pb.Arr()) {
    if (!id.IsString() || !pageAt.contains(id.Str())) return false;
  }
  if (!change.BeforeExists || !change.Before.IsArray()) return false;
  // Toolbar entries of the order before; page entries are those that open a page directly.
  std::vector<std::string_view> order;
  std::vector<std::pair<size_t, std::string_view>> pageEntries;  // (page position, entry)
  std::unordered_set<std::string_view> pagesSeen;
  std::unordered_set<std::string_view> isPageEntry;
  for (const json::Value& e : change.Before.Arr()) {
    if (!e.IsString()) return false;
    Path at = Joined(container, {"toolbar", detail::ElementSegment(e.Str())});
    // Each entry is looked up in the after document first and in the before one as fallback, so an
    // entry that is gone on one side still yields its kind and pageId.
    Maybe entry = At(after, at);
    if (!entry || !entry->IsObject()) entry = At(before, at);
    if (!entry || !entry->IsObject()) return false;
    order.push_back(e.Str());
    const json::Value* kind = json::MemberOf(&*entry, "kind");
    const json::Value* tab = json::MemberOf(&*entry, "tabId");
    // An entry counts as a page entry only when its kind is "page" and its tabId is absent, null
    // or empty. Entries that open a tab keep their slots.
    bool noTab = !tab || tab->IsNull() || (tab->IsString() && tab->Str().empty());
    if (!kind || !kind->IsString() || kind->Str() != "page" || !noTab) continue;
    std::string_view pageId = json::TextMember(&*entry, "pageId");
    auto it = pageAt.find(pageId);
    // Each page may be opened by just one direct entry, and that page must be in the page order.
    if (it == pageAt.end() || !pagesSeen.insert(pageId).second) return false;
    pageEntries.emplace_back(it->second, e.Str());
    isPageEntry.insert(e.Str());
  }
  if (pageEntries.empty()) return false;
  // Sorting by page position lists the page entries in the new page order. They then fill, in that
  // order, the slots that page entries held in the old toolbar order, and every other entry stays
  // where it was. Example: toolbar [t0, ta, tb] with pages going from [a, b] to [b, a] becomes
  // [t0, tb, ta].
  std::sort(pageEntries.begin(), pageEntries.end());
  json::Value rewritten = json::Value::NewArray(order.size());
  size_t next = 0;
  for (std::string_view e : order) {
    rewritten.Arr().push_back(
        json::Value::String(isPageEntry.contains(e) ? pageEntries[next++].second : e));
  }
  // A change that removes the toolbar order is never derived.
  return change.AfterExists && Same(rewritten, change.After);
}

bool derivedPageChange(std::span<const Change> changes, const json::Value& before,
                       const json::Value& after, const Change& change) {
  const Path& p = change.Path;
  // The first "toolbar" segment splits the path: the part before it is the container whose
  // layoutPages must carry the matching page change.
  auto t = std::find(p.begin(), p.end(), "toolbar");
  if (t == p.end()) return false;
  const size_t i = static_cast<size_t>(t - p.begin());
  std::span<const std::string> container(p.data(), i);
  // Matches changes in the same container that are at least two segments below it, so q[i] and q[i
  // + 1] can be read.
  auto inContainer = [&](const Change& c2) {
    return c2.Path.size() >= i + 2 && SamePath(std::span(c2.Path).first(i), container);
  };
  // A: the toolbar order follows the page order.
  if (p.size() == i + 2 && p.back() == detail::kOrderSegment) {
    Path pageOrder = Joined(container, {"layoutPages", std::string(detail::kOrderSegment)});
    for (const Change& c2 : changes) {
      if (SamePath(c2.Path, pageOrder) && derivedPageOrder(c2, change, before, after, container)) {
        return true;
      }
    }
    return false;
  }
  // B: a whole toolbar added with the pages it opens.
  if (p.size() == i + 1) {
    // Case B: the toolbar must be absent before and an array after.
    if (change.BeforeExists || !change.AfterExists || !change.After.IsArray()) return false;
    std::unordered_set<std::string> added;
    for (const Change& c2 : changes) {
      if (c2.Path.size() == i + 2 && inContainer(c2) && c2.Path[i] == "layoutPages" &&
          c2.Path[i + 1].starts_with("@") && !c2.BeforeExists && c2.AfterExists) {
        // The "@" is cut from the element segment, so `added` holds the ids of pages that are new
        // in this container.
        added.insert(c2.Path[i + 1].substr(1));
      }
    }
    // Derived only if at least one page was added and every entry either opens one of the added
    // pages or is a standard entry for alarms or history.
    if (added.empty()) return false;
    for (const json::Value& e : change.After.Arr()) {
      const json::Value* kind = json::MemberOf(&e, "kind");
      const json::Value* page = json::MemberOf(&e, "pageId");
      const json::Value* target = json::MemberOf(&e, "target");
      bool pageEntry = kind && kind->IsString() && kind->Str() == "page" && page &&
                       page->IsString() && added.contains(std::string(page->Str()));
      bool standard = kind && kind->IsString() && kind->Str() == "standard" && target &&
                      target->IsString() &&
                      (target->Str() == "alarms" || target->Str() == "history");
      if (!pageEntry && !standard) return false;
    }
    return true;
  }
  // C: inside an entry that came, went or was relabelled with its page or tab.
  const std::string& entrySeg = p[i + 1];
  Path entryPath = Joined(container, {"toolbar", entrySeg});
  Maybe entry = At(after, entryPath);
  // The entry object comes from the after document, then the before document, then the change's
  // own value (for a whole entry added or removed), and finally an empty object so that the member
  // lookups below still have something to read.
  if (!entry || !entry->IsObject()) entry = At(before, entryPath);
  if (!entry || !entry->IsObject()) {
    entry = change.AfterExists && change.After.IsObject()     ? Maybe(change.After)
            : change.BeforeExists && change.Before.IsObject() ? Maybe(change.Before)
                                                              : Maybe(json::Value::NewObject());
  }
  std::string pageId = MemberText(&*entry, "pageId");
  // Without a pageId member, a segment of the form @page-<id> gives the page id once its
  // six-character prefix is cut, so @page-b refers to page b.
  if (pageId.empty() && entrySeg.starts_with("@page-")) pageId = entrySeg.substr(6);
  std::string tabId = MemberText(&*entry, "tabId");
  if (pageId.empty()) return false;
  for (const Change& c2 : changes) {
    const Path& q = c2.Path;
    if (!inContainer(c2) || q[i] != "layoutPages" || q[i + 1] != detail::ElementSegment(pageId))
      continue;
    bool sameExistence =
        c2.BeforeExists == change.BeforeExists && c2.AfterExists == change.AfterExists;
    // A whole entry that is added or removed in the same way as its whole page is derived.
    if (p.size() == i + 2 && q.size() == i + 2 && sameExistence) return true;
    // A whole entry for a tab is derived when that tab of its page is added or removed in the same
    // way.
    if (!tabId.empty() && p.size() == i + 2 && q.size() == i + 4 && q[i + 2] == "tabs" &&
        q[i + 3] == detail::ElementSegment(tabId) && c2.BeforeExists != c2.AfterExists &&
        sameExistence) {
      return true;
    }
    // A label or icon change is derived when the page, or the page's tab (whose path is two
    // segments longer: tabs and the tab element), gets the same new value. In the test where page
    // and entry both go from A to Z only the page line remains; an entry label of its own, Y,
    // keeps its line.
    if ((p.back() == "label" || p.back() == "icon") && q.back() == p.back()) {
      bool shape = tabId.empty() ? q.size() == p.size()
                                 : q.size() == p.size() + 2 && q[i + 2] == "tabs" &&
                                       q[i + 3] == detail::ElementSegment(tabId);
      if (shape && Same(AfterOf(c2), AfterOf(change))) return true;
    }
  }
  return false;
}

base::Result<std::vector<std::string>> ChangeMessages(const json::Value& before,
                                                      const json::Value& after) {
  base::Result<std::vector<Change>> changes = Diff(before, after);
  // A Diff failure is returned as is, with no lines.
  if (!changes) return std::unexpected(changes.error());
  std::vector<std::string> lines;
  bool compilerChanged = false;
  ChangeLabels labels(before, after);
  for (const Change& c : *changes) {
    // A change at the root has no label and gets no line, so documents of different root kinds
    // give no lines.
    if (c.Path.empty()) continue;
    // All compiler changes, whatever their count, collapse into the single line that CompilerLine
    // adds after every other line.
    if (c.Path[0] == "toolchain" || c.Path[0] == "toolchainLock") {
      compilerChanged = true;
      continue;
    }
    if (derivedPageChange(*changes, before, after, c)) continue;
    std::string label = labels.Path(c.Path, c.AfterExists);
    if (!c.BeforeExists) {
      lines.push_back(label + ": aggiunto");
    } else if (!c.AfterExists) {
      lines.push_back(label + ": eliminato");
    } else {
      // labels.Value can give a value its display form before simpleValue sees it: in the test, a
      // parameterId going from p1 to p2 shows as "Temperatura" to "Pressione". If either side has
      // no short form, the line says modificato.
      std::optional<std::string> from = simpleValue(labels.Value(false, c.Path, c.Before));
      std::optional<std::string> to = simpleValue(labels.Value(true, c.Path, c.After));
      lines.push_back(from && to ? label + ": da " + *from + " a " + *to : label + ": modificato");
    }
  }
  if (compilerChanged) lines.push_back(CompilerLine(before, after));
  return lines;
}

}  // namespace projectdoc
