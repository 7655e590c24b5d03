// The expanded parameter list of one run (a draft, a compilation), built once and shared by every
// check and pass of the run that asks for it.
//
// A list is kept per configuration, identity flag and requested ids. It is built again when the
// configuration is another node (a pass replaced it) or its "parameters" or "variableTypes" list
// is another node or has another length (a pass appended parameters); a pass that changes a
// parameter or a type in place calls dropRunParameters. Without an array variable the list
// depends on the two lists alone (references choose array elements only): then another
// configuration holding the same two lists, or other requested ids, share it; and a list
// without metadata identity serves lists of identical content, with the configuration's own
// parameter objects in place of the first one's. Outside a run every request builds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/authoring/engine/context.h"
#include "core/json/value.h"

namespace authoring {

// The first entry of each id of a list, indexed on the first question: most lists are only
// read through other indexes.
class firstByIDOnDemand {
 public:
  explicit firstByIDOnDemand(const json::Value& list) : list_(list) {}
  firstByIDOnDemand(const firstByIDOnDemand&) = delete;
  firstByIDOnDemand& operator=(const firstByIDOnDemand&) = delete;
  const json::Value* find(std::string_view id) const { return index().find(id); }
  bool contains(std::string_view id) const { return index().contains(id); }

 private:
  const FirstByID& index() const;
  const json::Value& list_;
  mutable std::optional<FirstByID> index_;  // a list belongs to the run of one thread
};

// One expanded list and the first entry of each id in it. Never changed once built: passes
// that need another list make their own.
struct expandedParameters {
  json::Value list;
  firstByIDOnDemand byID{list};  // refers to `list`
};

// The content a list without metadata identity was built from: copies of the parameter and type
// lists as they were then, and for each entry the position of the parameter it is (-1 for an
// entry the expansion made).
struct builtFrom {
  json::Value parameters, types;  // types null when the configuration had no list
  std::vector<int32_t> owners;
};

// The lists of one run.
class parameterMemo {
 public:
  // The expanded list of `configuration` (expandedParametersWithMetadataIdentity), from the memo
  // when one with the same key is still valid.
  std::shared_ptr<const expandedParameters> get(const json::Value& configuration, bool identity,
                                                const std::vector<std::string>& ids);
  // Forgets every list.
  void drop() { entries_.clear(); }
  // How many lists the memo has built (a seam for tests).
  int builds() const { return builds_; }

 private:
  // The nodes are held, so that none is reused while the entry lives.
  struct entry {
    json::Value configuration;
    json::Value parameters;  // null when the configuration has no list
    size_t parameterCount;
    json::Value types;
    size_t typeCount;
    bool identity;
    bool arrays;  // some parameter is an array: the configuration and the ids count
    std::vector<std::string> ids;
    std::shared_ptr<const expandedParameters> list;
    // For a list without metadata identity and array: what it was built from.
    std::shared_ptr<const builtFrom> source;
  };
  void keep(const json::Value& configuration, const json::Value* parameters,
            const json::Value* types, bool identity, bool arrays,
            const std::vector<std::string>& ids, std::shared_ptr<const expandedParameters> list,
            std::shared_ptr<const builtFrom> source);
  std::vector<entry> entries_;
  int builds_ = 0;
};

// Makes a memo the current thread's for the life of the object. A run started inside another
// one joins it: the outer memo stays current.
class parameterRun {
 public:
  parameterRun();
  ~parameterRun();
  parameterRun(const parameterRun&) = delete;
  parameterRun& operator=(const parameterRun&) = delete;
  // The current memo (the outer run's when this one joined it).
  parameterMemo& memo() const;

 private:
  std::unique_ptr<parameterMemo> own_;
};

// The expanded list through the current run's memo; outside a run, a fresh one.
std::shared_ptr<const expandedParameters> runParameters(const json::Value& configuration,
                                                        bool identity,
                                                        const std::vector<std::string>& ids);
// Forgets the current run's lists: a pass changed parameters or types in place.
void dropRunParameters();

}  // namespace authoring
