/*
 * Tests Validate on one valid descriptor altered one way per case. It checks that only bound
 * failures ask for full transfer, also after wrapping, and that both types write their fields in
 * order.
 */
#include "core/presentation/presentation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace presentation {
namespace {

// Passes every check: 64-character lowercase digests, positive sizes, and a 100-byte patch below
// the 1200-byte output.
BinaryDelta ValidDelta() {
  return {.formatVersion = 1,
          .algorithm = kDeltaAlgorithm,
          .baseSha256 = std::string(64, 'a'),
          .baseBytes = 1000,
          .outputSha256 = std::string(64, 'b'),
          .outputBytes = 1200,
          .patchSha256 = std::string(64, 'c'),
          .patchBytes = 100};
}

TEST(PresentationTest, BinaryDelta) {
  struct Case {
    const char* name;
    std::function<void(BinaryDelta&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"valid", [](BinaryDelta&) {}, ""},
      {"64 MiB objects and an 8 MiB patch",
       [](BinaryDelta& d) {
         // Exactly at the bounds is still valid, because the limits are compared with >, and the 8
         // MiB patch stays below the 64 MiB output.
         d.baseBytes = d.outputBytes = kMaxObjectBytes;
         d.patchBytes = kMaxPatchBytes;
       },
       ""},
      {"format 2", [](BinaryDelta& d) { d.formatVersion = 2; }, kErrDelta},
      {"algorithm zstd", [](BinaryDelta& d) { d.algorithm = "zstd"; }, kErrDelta},
      {"base digest", [](BinaryDelta& d) { d.baseSha256 = "x"; }, kErrDelta},
      {"output digest", [](BinaryDelta& d) { d.outputSha256 = std::string(64, 'B'); }, kErrDelta},
      {"patch digest", [](BinaryDelta& d) { d.patchSha256 = ""; }, kErrDelta},
      {"empty base", [](BinaryDelta& d) { d.baseBytes = 0; }, kErrDelta},
      {"negative output", [](BinaryDelta& d) { d.outputBytes = -5; }, kErrDelta},
      {"empty patch", [](BinaryDelta& d) { d.patchBytes = 0; }, kErrDelta},
      {"malformed speaks before the bounds",
       [](BinaryDelta& d) {
         // An empty algorithm makes the descriptor malformed, so kErrDelta wins over the oversized
         // patch.
         d.algorithm = "";
         d.patchBytes = kMaxPatchBytes + 1;
       },
       kErrDelta},
      {"base above 64 MiB", [](BinaryDelta& d) { d.baseBytes = kMaxObjectBytes + 1; },
       kErrDeltaUnavailable},
      {"output above 64 MiB", [](BinaryDelta& d) { d.outputBytes = kMaxObjectBytes + 1; },
       kErrDeltaUnavailable},
      {"patch above 8 MiB",
       [](BinaryDelta& d) {
         // Raises the output first, so the patch is rejected by kMaxPatchBytes itself rather than
         // by the patch >= output rule.
         d.outputBytes = kMaxObjectBytes;
         d.patchBytes = kMaxPatchBytes + 1;
       },
       kErrDeltaUnavailable},
      {"patch as large as the output", [](BinaryDelta& d) { d.patchBytes = d.outputBytes; },
       kErrDeltaUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryDelta d = ValidDelta();
    c.change(d);
    base::Status st = d.Validate();
    // A passing status is compared as an empty message.
    EXPECT_EQ(st ? "" : st.error().message, c.message);
    if (!st) {
      // FullTransfer must be present exactly in the kErrDeltaUnavailable cases.
      EXPECT_EQ(NeedsFullTransfer(st.error()), std::string_view(c.message) == kErrDeltaUnavailable);
    }
  }
}

TEST(PresentationTest, FullTransferIsRecognisedAfterWrapping) {
  BinaryDelta d = ValidDelta();
  d.patchBytes = d.outputBytes;
  base::Status st = d.Validate();
  ASSERT_FALSE(st);
  // Wrapping keeps both the payload and the kLimit code.
  base::Error wrapped = base::Wrap(st.error(), "object 3");
  EXPECT_TRUE(NeedsFullTransfer(wrapped));
  EXPECT_EQ(wrapped.code, base::Code::kLimit);
  // Same message but no payload: recognition goes by payload, not by text.
  base::Error same_text;
  same_text.message = kErrDeltaUnavailable;
  EXPECT_FALSE(NeedsFullTransfer(same_text));
}

TEST(PresentationTest, WritesFieldsInOrder) {
  std::string out;
  json::Writer w(out);
  // The largest uint64_t shows that generation is written unsigned and in full.
  Base{"r", "p", 18446744073709551615u}.Write(w);
  ValidDelta().Write(w);
  ASSERT_TRUE(w.Finish());
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  EXPECT_EQ(out, R"({"releaseId":"r","presentationId":"p","generation":18446744073709551615})"
                 R"({"formatVersion":1,"algorithm":"zstd-raw-dictionary-v1","baseSha256":")" +
                     a + R"(","baseBytes":1000,"outputSha256":")" + b +
                     R"(","outputBytes":1200,"patchSha256":")" + c + R"(","patchBytes":100})");
}

}  // namespace
}  // namespace presentation
