/*
 * Keeps a per-thread memo of expanded parameter lists, so that repeated requests within one run
 * reuse a single build. A parameterRun installs a memo in the thread-local pointer unless one is
 * already current. runParameters goes through that memo's get, or builds directly when none is
 * current. get tries three things in order: an entry whose parameter and type lists are the same
 * nodes with the same lengths, then an entry whose recorded builtFrom content equals the current
 * lists, and only then a fresh build, which it counts and keeps. dropRunParameters empties the
 * current memo.
 */
#include "core/authoring/configuration/parametermemo.h"

#include <utility>

#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/engine/reading.h"
#include "core/json/member.h"

namespace authoring {

namespace {

// The memo of the run under way on this thread, if any. Each run owns its memo; only the pointer
// lives here, so runs on different threads never share one.
thread_local parameterMemo* current = nullptr;

// The owner positions are filled only when a vector is passed; identity builds and builds outside
// a run pass none.
std::shared_ptr<const expandedParameters> Build(const json::Value& configuration, bool identity,
                                                const std::vector<std::string>& ids,
                                                std::vector<int32_t>* owners = nullptr) {
  auto out = std::make_shared<expandedParameters>();
  out->list = expandedParametersWithOwners(configuration, identity, ids, owners);
  return out;
}

// A missing list matches only a kept null; a present list needs a non-null kept copy with
// identical content.
bool SameContent(const json::Value& kept, const json::Value* list) {
  if (list == nullptr) return kept.IsNull();
  return !kept.IsNull() && json::Identical(kept, *list);
}

// A member that is not an array is treated as absent, giving a null node identity and a count of
// zero below.
const json::Value* List(const json::Value& configuration, std::string_view key) {
  const json::Value* v = configuration.Find(key);
  return v != nullptr && v->IsArray() ? v : nullptr;
}

}  // namespace

// The index is built on the first find or contains and reused after that, which is why it is a
// mutable optional.
const FirstByID& firstByIDOnDemand::index() const {
  if (!index_) index_.emplace(listOf(&list_));
  return *index_;
}

std::shared_ptr<const expandedParameters> parameterMemo::get(const json::Value& configuration,
                                                             bool identity,
                                                             const std::vector<std::string>& ids) {
  const json::Value* parameters = List(configuration, "parameters");
  const json::Value* types = List(configuration, "variableTypes");
  const void* parametersID = parameters != nullptr ? parameters->Identity() : nullptr;
  const size_t parameterCount = parameters != nullptr ? parameters->Arr().size() : 0;
  const void* typesID = types != nullptr ? types->Identity() : nullptr;
  const size_t typeCount = types != nullptr ? types->Arr().size() : 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    entry& e = entries_[i];
    const bool sameLists = e.parameters.Identity() == parametersID &&
                           e.parameterCount == parameterCount && e.types.Identity() == typesID &&
                           e.typeCount == typeCount;
    if (e.identity != identity) continue;
    // Without array parameters, the same two lists suffice whatever the configuration node or the
    // ids. A null parametersID is excluded, so two configurations that both lack parameters never
    // share an entry.
    if (!e.arrays && sameLists && parametersID != nullptr) return e.list;
    if (e.configuration.Identity() != configuration.Identity() || e.ids != ids) continue;
    // Same configuration and ids but different lists means the entry is stale. It is erased, and
    // the loop stops at once because erasing shifts the later entries.
    if (sameLists) return e.list;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  // Lists of identical content (a configuration parsed again): the entries the expansion made
  // are its own copies and serve again; the parameter objects are this configuration's. The
  // content is compared with what the list was built from, whatever changed since in place.
  const json::Value* rawTypes = json::NonNullMember(&configuration, "variableTypes");
  // Content reuse applies only to requests without identity on a container configuration that has
  // a parameter array. A variableTypes member that exists but is not an array skips it.
  if (!identity && parameters != nullptr && configuration.Identity() != nullptr &&
      (rawTypes == nullptr || types != nullptr)) {
    for (const entry& e : entries_) {
      // The counts are compared first, so the full content comparison runs only on entries of
      // matching size.
      if (e.source == nullptr || e.parameterCount != parameterCount || e.typeCount != typeCount ||
          !SameContent(e.source->parameters, parameters) || !SameContent(e.source->types, types)) {
        continue;
      }
      auto list = std::make_shared<expandedParameters>();
      const json::Array& kept = e.list->list.Arr();
      list->list = json::Value::NewArray(kept.size());
      // Entries the expansion made (owner -1) are shared from the kept list, and the others take
      // this configuration's parameter at that position. For example, owners [0,-1,1] give
      // [params[0], kept[1], params[1]].
      for (size_t j = 0; j < kept.size(); ++j) {
        const int32_t owner = e.source->owners[j];
        list->list.Arr().push_back(owner >= 0 ? parameters->Arr()[static_cast<size_t>(owner)]
                                              : kept[j]);
      }
      // The new entry is keyed to this configuration but keeps the same source, so later parses of
      // identical content can match it too.
      keep(configuration, parameters, types, identity, false, ids, list, e.source);
      return list;
    }
  }
  // Counted before building, so builds() tells tests whether a request was served from the memo.
  ++builds_;
  std::vector<int32_t> owners;
  std::shared_ptr<const expandedParameters> list =
      Build(configuration, identity, ids, identity ? nullptr : &owners);
  // Only containers have an identity; a scalar configuration is never kept.
  if (configuration.Identity() != nullptr) {
    const bool arrays = hasArrayParameter(configuration);
    std::shared_ptr<const builtFrom> source;
    if (!identity && !arrays && parameters != nullptr) {
      // Clones keep the comparison basis as it was at build time, even if the configuration's
      // lists are later edited in place.
      source = std::make_shared<const builtFrom>(
          builtFrom{parameters->Clone(), types != nullptr ? types->Clone() : json::Value(),
                    std::move(owners)});
    }
    keep(configuration, parameters, types, identity, arrays, ids, list, std::move(source));
  }
  return list;
}

void parameterMemo::keep(const json::Value& configuration, const json::Value* parameters,
                         const json::Value* types, bool identity, bool arrays,
                         const std::vector<std::string>& ids,
                         std::shared_ptr<const expandedParameters> list,
                         std::shared_ptr<const builtFrom> source) {
  // The counts are taken now, so an append to the same node later shows up as a length mismatch in
  // get.
  entries_.push_back({configuration, parameters != nullptr ? *parameters : json::Value(),
                      parameters != nullptr ? parameters->Arr().size() : 0,
                      types != nullptr ? *types : json::Value(),
                      types != nullptr ? types->Arr().size() : 0, identity, arrays, ids,
                      std::move(list), std::move(source)});
}

// Only the outermost run creates and installs a memo; a nested run leaves own_ null and uses the
// outer one.
parameterRun::parameterRun() {
  if (current == nullptr) {
    own_ = std::make_unique<parameterMemo>();
    current = own_.get();
  }
}

parameterRun::~parameterRun() {
  // Only the run that installed the memo clears the pointer; its memo is then destroyed along with
  // own_.
  if (own_ != nullptr) current = nullptr;
}

parameterMemo& parameterRun::memo() const { return *current; }

std::shared_ptr<const expandedParameters> runParameters(const json::Value& configuration,
                                                        bool identity,
                                                        const std::vector<std::string>& ids) {
  if (current != nullptr) return current->get(configuration, identity, ids);
  // Outside a run every call builds a fresh list, without owner positions and without keeping it.
  return Build(configuration, identity, ids);
}

void dropRunParameters() {
  // Outside a run there is nothing to forget, so this does nothing.
  if (current != nullptr) current->drop();
}

}  // namespace authoring
