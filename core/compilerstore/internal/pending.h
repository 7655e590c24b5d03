// What a store operation puts in "pending" leaves on every way out.
#pragma once

#include <string>
#include <utility>

#include "core/compilerstore/files.h"
#include "core/platform/root.h"

namespace compilerstore {

// A fresh name inside "pending".
inline std::string PendingName() { return std::string(kPendingFolder) + "/" + temporaryName(); }

// Removes a name of `root` (a folder with all it holds when `tree`) when it goes out of scope,
// unless the name was handed on with Keep(). A failed removal leaves the entry behind, as a
// process that dies does.
class Removal {
 public:
  Removal(const platform::Root& root, std::string name, bool tree = false)
      : root_(root), name_(std::move(name)), tree_(tree) {}
  ~Removal() {
    if (!kept_) (void)(tree_ ? root_.RemoveAll(name_) : root_.Remove(name_));
  }
  Removal(const Removal&) = delete;
  Removal& operator=(const Removal&) = delete;

  void Keep() { kept_ = true; }

 private:
  const platform::Root& root_;
  std::string name_;
  bool tree_;
  bool kept_ = false;
};

}  // namespace compilerstore
