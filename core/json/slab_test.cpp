#include "core/json/internal/slab.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/json/parse.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace json {
namespace {

// A document large enough to take several slabs, with long texts and nested containers.
std::string Document(int items) {
  std::string s = R"({"items":[)";
  for (int i = 0; i < items; ++i) {
    if (i) s += ',';
    s += R"({"id":"item-with-a-long-identifier-)" + std::to_string(i) +
         R"(","tags":["alpha","a tag longer than fourteen bytes"],"n":)" + std::to_string(i) + "}";
  }
  return s + "]}";
}

// Trees built on one thread are freed on others (the HTTP workers do this), some only after the
// threads that built and first held them have ended; the survivors keep their content.
TEST(Slab, TreesBuiltOnOneThreadAreFreedOnAnother) {
  const std::string text = Document(6000);
  const std::string expected = *Write(*Parse(text));
  std::vector<Value> built(4);
  std::thread builder([&] {
    for (Value& v : built) v = *Parse(text);
    built[1] = built[0].Clone();  // frees a parsed tree on the builder
  });
  builder.join();

  Value survivor;  // a subtree of a tree whose other parts another thread frees
  std::vector<std::thread> freers;
  for (size_t i = 0; i < built.size(); ++i) {
    Value tree = std::move(built[i]);
    if (i == 2) survivor = tree.Find("items")->Arr()[5999];
    freers.emplace_back([tree = std::move(tree), &expected]() mutable {
      EXPECT_EQ(*Write(tree), expected);
      tree = Value();
    });
  }
  for (std::thread& t : freers) t.join();
  EXPECT_EQ(*Write(survivor), R"({"id":"item-with-a-long-identifier-5999","n":5999,)"
                              R"("tags":["alpha","a tag longer than fourteen bytes"]})");
}

// A tree whose nodes come from several slabs, interleaved: each slab goes once its last block
// has gone, whichever tree and thread freed it (the leak checker sees a slab kept).
TEST(Slab, TreeMixingSlabsFreesEachOnce) {
  const std::string text = Document(3000);
  Value a = *Parse(text), b = *Parse(text);
  Value mixed = Value::NewArray(0);
  for (size_t i = 0; i < 3000; ++i) {
    mixed.Arr().push_back(a.Find("items")->Arr()[i]);
    mixed.Arr().push_back(b.Find("items")->Arr()[2999 - i].Clone());
  }
  Value kept = mixed.Arr()[4001];
  std::thread other([a = std::move(a)]() mutable { a = Value(); });
  b = Value();
  mixed = Value();
  other.join();
  EXPECT_EQ(*Write(kept), R"({"id":"item-with-a-long-identifier-999","n":999,)"
                          R"("tags":["alpha","a tag longer than fourteen bytes"]})");
}

#if defined(__SANITIZE_ADDRESS__)
// A node freed while the rest of its slab lives is poisoned: reading it is still reported.
TEST(SlabDeathTest, UseOfAFreedNodeIsReported) {
  auto use_after_free = [] {
    Value root = *Parse(R"({"gone":["a text longer than fourteen bytes"],"kept":[1]})");
    Value kept = *root.Find("kept");
    const Array* gone = &root.Find("gone")->Arr();
    root = Value();
    return gone->size();
  };
  EXPECT_DEATH((void)use_after_free(), "use-after-poison");
}
#endif

}  // namespace
}  // namespace json
