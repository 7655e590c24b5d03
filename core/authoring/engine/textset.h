// A set of texts that live in a document the caller keeps alive, for the checks that look for
// repeated ids in long lists: open addressing over views, so adding a text allocates nothing
// unless the table grows.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace authoring {

class textSet {
 public:
  // Room for `expected` texts before the table grows.
  explicit textSet(size_t expected = 0);
  // Adds `text`; false when it was there already.
  bool insert(std::string_view text);

 private:
  void grow();

  std::vector<std::string_view> slots_;  // a view without data is a free slot
  size_t size_ = 0;
  bool empty_ = false;  // "" is kept apart: its view may have no data
};

}  // namespace authoring
