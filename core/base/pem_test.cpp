/*
 * Tests the PEM reader on well-formed, malformed and surrounded blocks, checking type, content,
 * headers and the begin and end offsets. Also tests the writer's line layout and that its output
 * reads back.
 */
#include "core/base/pem.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace base {
namespace {

// "hello" in base64 is "aGVsbG8=".
constexpr char kBlock[] = "-----BEGIN TEST-----\naGVs\nbG8=\n-----END TEST-----\n";

TEST(PEMTest, DecodeFindsTheFirstWellFormedBlock) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> bytes;  // nullopt: no block
    size_t begin = 0;
    // Zero stands for the text's full length, so cases whose block runs to the end of the text
    // leave it out.
    size_t end = 0;  // 0: the end of the text
    std::vector<PEMHeader> headers = {};
  };
  const std::string block = kBlock;
  const std::string other = "-----BEGIN TEST-----\nd29ybGQ=\n-----END TEST-----\n";  // "world"
  // In "preamble" the block begins at 5, the length of "key:\n"; that line holds a colon but
  // stands before BEGIN, so it is not a header. In the bad-base64 case, the block found begins
  // right after the first block, whose length is its sizeof less the terminator.
  const Case cases[] = {
      {"plain", block, "hello"},
      {"preamble", "key:\n" + block, "hello", 5},
      {"rest after the block", block + "tail", "hello", 0, block.size()},
      {"second block stays in the rest", block + other, "hello", 0, block.size()},
      {"CRLF lines", "-----BEGIN TEST-----\r\naGVsbG8=\r\n-----END TEST-----\r\n", "hello"},
      {"blanks in the content and after the END line",
       "-----BEGIN TEST-----\n aGVs\tbG8= \n-----END TEST----- \t\n", "hello"},
      {"no final line break", "-----BEGIN TEST-----\naGVsbG8=\n-----END TEST-----", "hello"},
      {"empty block", "-----BEGIN TEST-----\n-----END TEST-----\n", ""},
      {"headers",
       "-----BEGIN TEST-----\nProc-Type: 4,ENCRYPTED\nDEK-Info : x \naGVsbG8=\n"
       "-----END TEST-----\n",
       "hello",
       0,
       0,
       {{"Proc-Type", "4,ENCRYPTED"}, {"DEK-Info", "x"}}},
      {"BEGIN inside a line", "x" + block, std::nullopt},
      {"no END line", "-----BEGIN TEST-----\naGVsbG8=\n", std::nullopt},
      {"END of another type", "-----BEGIN TEST-----\naGVsbG8=\n-----END TESTS-----\n",
       std::nullopt},
      {"text after the END line", "-----BEGIN TEST-----\naGVsbG8=\n-----END TEST----- x\n",
       std::nullopt},
      {"BEGIN line without dashes", "-----BEGIN TEST\naGVsbG8=\n-----END TEST-----\n",
       std::nullopt},
      {"bad base64 passes over to the next block",
       "-----BEGIN TEST-----\na*Vs\n-----END TEST-----\n" + other, "world",
       sizeof("-----BEGIN TEST-----\na*Vs\n-----END TEST-----\n") - 1},
      {"nothing", "", std::nullopt},
      {"many BEGIN lines and no END line",
       [] {
         // The first BEGIN line's search for an END line runs over the rest of the text and fails.
         // That ends DecodePEM at once, instead of retrying after each of the 4000 BEGIN lines.
         std::string s;
         for (int i = 0; i < 4000; ++i) s += "-----BEGIN TEST-----\n";
         return s;
       }(),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PEMBlock> got = DecodePEM(c.text);
    ASSERT_EQ(got.has_value(), c.bytes.has_value());
    // For failing cases, the only check is that nothing was found.
    if (!got) continue;
    EXPECT_EQ(got->type, "TEST");
    EXPECT_EQ(got->bytes, *c.bytes);
    EXPECT_EQ(got->begin, c.begin);
    EXPECT_EQ(got->end, c.end == 0 ? c.text.size() : c.end);
    ASSERT_EQ(got->headers.size(), c.headers.size());
    for (size_t i = 0; i < c.headers.size(); ++i) {
      EXPECT_EQ(got->headers[i].name, c.headers[i].name);
      EXPECT_EQ(got->headers[i].value, c.headers[i].value);
    }
  }
}

// The 100 bytes make 136 base64 characters. The lines are therefore the 26-character BEGIN line,
// 64, 64 and 8 characters of content, and the 24-character END line.
TEST(PEMTest, EncodeWritesLinesOf64AndReadsBack) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i * 7);
  std::string text = EncodePEM("PUBLIC KEY", bytes);
  EXPECT_TRUE(text.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_TRUE(text.ends_with("\n-----END PUBLIC KEY-----\n"));
  std::vector<size_t> lengths;
  for (size_t pos = 0; pos < text.size();) {
    size_t lf = text.find('\n', pos);
    lengths.push_back(lf - pos);
    pos = lf + 1;
  }
  EXPECT_EQ(lengths, (std::vector<size_t>{26, 64, 64, 8, 24}));
  auto block = DecodePEM(text);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->type, "PUBLIC KEY");
  EXPECT_EQ(block->bytes, bytes);
  EXPECT_EQ(block->end, text.size());
  // Empty content leaves no base64 line between BEGIN and END.
  EXPECT_EQ(EncodePEM("X", ""), "-----BEGIN X-----\n-----END X-----\n");
}

}  // namespace
}  // namespace base
