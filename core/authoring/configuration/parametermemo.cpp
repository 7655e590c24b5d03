#include "core/authoring/configuration/parametermemo.h"

#include <utility>

#include "core/authoring/configuration/expandedparameters.h"
#include "core/authoring/engine/reading.h"

namespace authoring {

namespace {

// The memo of the run under way on this thread, if any. Each run owns its memo; only the pointer
// lives here, so runs on different threads never share one.
thread_local parameterMemo* current = nullptr;

std::shared_ptr<const expandedParameters> Build(const json::Value& configuration, bool identity,
                                                const std::vector<std::string>& ids) {
  auto out = std::make_shared<expandedParameters>();
  out->list = expandedParametersWithMetadataIdentity(configuration, identity, ids);
  return out;
}

const json::Value* List(const json::Value& configuration, std::string_view key) {
  const json::Value* v = configuration.Find(key);
  return v != nullptr && v->IsArray() ? v : nullptr;
}

}  // namespace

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
    if (!e.arrays && sameLists && parametersID != nullptr) return e.list;
    if (e.configuration.Identity() != configuration.Identity() || e.ids != ids) continue;
    if (sameLists) return e.list;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  ++builds_;
  std::shared_ptr<const expandedParameters> list = Build(configuration, identity, ids);
  // Only containers have an identity; a scalar configuration is never kept.
  if (configuration.Identity() != nullptr) {
    bool arrays = false;
    if (parameters != nullptr) {
      for (const json::Value& p : parameters->Arr()) arrays = arrays || isTrue(&p, "isArray");
    }
    entries_.push_back({configuration, parameters != nullptr ? *parameters : json::Value(),
                        parameterCount, types != nullptr ? *types : json::Value(), typeCount,
                        identity, arrays, ids, list});
  }
  return list;
}

parameterRun::parameterRun() {
  if (current == nullptr) {
    own_ = std::make_unique<parameterMemo>();
    current = own_.get();
  }
}

parameterRun::~parameterRun() {
  if (own_ != nullptr) current = nullptr;
}

parameterMemo& parameterRun::memo() const { return *current; }

std::shared_ptr<const expandedParameters> runParameters(const json::Value& configuration,
                                                        bool identity,
                                                        const std::vector<std::string>& ids) {
  if (current != nullptr) return current->get(configuration, identity, ids);
  return Build(configuration, identity, ids);
}

void dropRunParameters() {
  if (current != nullptr) current->drop();
}

}  // namespace authoring
