/*
 * Tests that drive connectorSource against a FakeConnector agent linked to a live server. They
 * cover snapshot decoding and its refusals, and check that the byte-level reader agrees with the
 * tree decoder on every input. They also cover the one-message size bound, the compiler catalog,
 * and the commit transaction. A commit is expected to run as begin, one writeChunk per kChunkBytes
 * slice of each file, commit, then a fresh read. The commit tests also check per-chunk progress,
 * history-source forwarding, stops on changed input or a dropped link with nothing committed, and
 * metadata sent as gzip of compact, key-sorted JSON.
 */
#include "app/services/connector/connector_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/api/reply.h"
#include "app/testing/json_text.h"
#include "app/testing/live_ostrel.h"
#include "core/archive/gzip.h"
#include "core/base/base64.h"
#include "core/base/hash.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/rpc/message.h"
#include "core/taskprogress/store.h"
#include "tests/support/app/api_matchers.h"
#include "tests/support/matchers.h"

namespace app {
namespace {

using testing::LiveOstrel;
using testing::Parse;
using testsupport::FakeConnector;
using testsupport::FakeProject;
using Behaviour = testsupport::FakeConnector::Behaviour;
using testsupport::FailsWith;
using testsupport::HasAPIError;
using testsupport::IsOk;

// 64 lower-case hexadecimal characters, the one Version shape a snapshot may carry; 'c' is a hex
// digit, so this value passes.
const std::string kVersion(64, 'c');
// Id of the taskprogress operation the commit tests start; progress is later looked up by owner
// and this id.
const std::string kOperation = "0b8e9a3c-5d0f-4b7e-9a41-6f2d8c1e7a55";

// The answer ignores the payload and returns the parsed text; the parse result is dereferenced
// unchecked, so `text` must be valid JSON.
Behaviour Answering(std::string text) {
  return Behaviour::Answer(
      [text](const json::Value&) { return base::Result<json::Value>(*json::Parse(text)); });
}

// A project with a document and two files, held by `agent`.
FakeProject Sample() {
  // The null "toolchain.lock" checks that null documents survive a commit. "media/b.png" is left
  // out of every commit, so a later check can show that unlisted files stay as they were.
  FakeProject p;
  p.metadata["project.json"] = R"({"name":"Linea <1>","version":1})";
  p.metadata["toolchain.lock"] = std::nullopt;
  p.files["media/a.png"] = "png";
  p.files["media/b.png"] = std::string(10, 'b');
  return p;
}

// Members are built in declaration order: the server first, then an agent linked to it, then a
// source on that agent's session.
struct Source {
  LiveOstrel o;
  std::unique_ptr<FakeConnector> agent = o.Agent();
  connectorSource source{testing::Access::Hub(o.app()), o.Session(*agent)};

  // On failure this records a test failure and returns an empty snapshot, so the calling test can
  // go on to its own checks.
  projectSnapshot Read(const std::string& id) {
    json::Value payload = json::Value::NewObject();
    payload.Obj().Set("id", json::Value::String(id));
    auto s = source.snapshot(base::Context::Background(), "projects.read", payload);
    EXPECT_THAT(s, IsOk());
    return s ? *s : projectSnapshot{};
  }
};

TEST(ProjectSnapshot, DecodingAndChecks) {
  struct Case {
    std::string name, reply;
    // Cases with an error expect exactly this text from the refusal.
    std::string error;  // "" when the snapshot is valid
  };
  const std::string v = "\"version\":\"" + kVersion + "\"";
  // Keys match in any letter case and unknown keys are ignored. "project.json" must be present and
  // not null. The version must be 64 lower-case hex characters: one upper-case digit or one
  // character short is refused.
  Case cases[] = {
      {"whole",
       R"({"path":"C:/p",)" + v +
           R"(,"metadata":{"project.json":"{}","checkout.json":null},)"
           R"("files":[{"name":"media/a","bytes":3,"sha256":"x"}],"historyBackend":"git",)"
           R"("extra":true})",
       ""},
      {"keys in other letter case",
       R"({"VERSION":")" + kVersion + R"(","Metadata":{"project.json":"{}"}})", ""},
      {"upper-case hex",
       R"({"version":")" + std::string(63, 'c') + R"(C","metadata":{"project.json":"{}"}})",
       kErrInvalidSnapshot},
      {"short version",
       R"({"version":")" + std::string(63, 'c') + R"(","metadata":{"project.json":"{}"}})",
       kErrInvalidSnapshot},
      {"null project", "{" + v + R"(,"metadata":{"project.json":null}})", kErrInvalidSnapshot},
      {"no project", "{" + v + R"(,"metadata":{"media/index.json":"[]"}})", kErrInvalidSnapshot},
      {"null reply", "null", kErrInvalidSnapshot},
      {"number document", "{" + v + R"(,"metadata":{"project.json":"{}","x":1}})",
       "Connector source snapshot: metadata x is neither text nor null"},
      {"fractional size", "{" + v + R"(,"metadata":{"project.json":"{}"},"files":[{"bytes":1.5}]})",
       "Connector source snapshot: bytes: integer expected, got 1.5"},
      {"list reply", "[]", "Connector source snapshot: not an object"},
  };
  Source t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets the agent's answer before its call, so every call sees that case's reply.
    t.agent->On("projects.read", Answering(c.reply));
    // The payload is null; the fake's answer ignores it.
    auto s = t.source.snapshot(base::Context::Background(), "projects.read", json::Value());
    if (!c.error.empty()) {
      ASSERT_THAT(s, FailsWith(c.error));
      // Snapshot refusals are plain errors, not API errors, so they carry no HTTP status of their
      // own.
      EXPECT_EQ(AsAPIError(s.error()), nullptr);
      continue;
    }
    ASSERT_THAT(s, IsOk());
    EXPECT_EQ(s->Version, kVersion);
    EXPECT_EQ(s->Metadata.at("project.json"), "{}");
  }
  // Decoded directly, the first case also shows what snapshot() discards. The path and history
  // backend are kept, a null document stays as an empty optional rather than being dropped, and
  // the file's fields come through. A digest of "x" is accepted at this stage.
  auto whole = decodeProjectSnapshot(Parse(cases[0].reply));
  ASSERT_THAT(whole, IsOk());
  EXPECT_EQ(whole->Path, "C:/p");
  EXPECT_EQ(whole->HistoryBackend, "git");
  EXPECT_FALSE(whole->Metadata.at("checkout.json").has_value());
  ASSERT_EQ(whole->Files.size(), 1u);
  EXPECT_EQ(whole->Files[0].Name, "media/a");
  EXPECT_EQ(whole->Files[0].Bytes, 3);
}

// Read from the bytes of the reply's result, a snapshot is what the conversion of the result's
// value gives: the same texts and records, the same refusals, the same choice among repeated keys
// and keys in other letter case. A result that is no JSON fails.
TEST(ProjectSnapshot, ReadFromTheResultsBytes) {
  const std::string v = "\"version\":\"" + kVersion + "\"";
  // The inputs cover escapes, a surrogate pair and a line separator inside a document, whitespace,
  // repeated keys, keys in other letter case, members of the wrong type, and non-object results.
  // Both readers must agree on all of them.
  const std::string results[] = {
      R"({"path":"C:/p",)" + v +
          R"(,"metadata":{"project.json":"{\"a\":\"\u003c\u2028\ud83d\ude00\"}",)"
          R"("checkout.json":null},"files":[{"name":"media/a","bytes":3,"sha256":"x"}],)"
          R"("historyBackend":"git","extra":[1,{"x":null}]})",
      R"( { "metadata" : { "project.json" : "1" } , "Metadata":{"project.json":"2"} } )",
      R"({"METADATA":{"a":"1"},"meta":1,"metadata":null})",
      R"({"metadata":null,"METADATA":{"a":"1"}})",
      R"({"metadata":{"a":"1"},"metadata":{"b":"2"}})",
      R"({"metadata":{"a":1,"a":"x"}})",
      R"({"metadata":{"a":"x","c":[1],"b":{}}})",
      R"({"metadata":[]})",
      R"({"metadata":"x"})",
      R"({"version":5,"metadata":{"a":1}})",
      R"({"files":"x","metadata":{"a":1}})",
      R"({"files":[{"name":"f","bytes":2.0,"sha256":"s"},null],"path":"p","path":"q"})",
      "null",
      "[]",
      R"("x")",
      "{}",
  };
  // Renders either the error message or every field in one fixed order, so a single string
  // comparison covers both success and refusal.
  const auto show = [](const base::Result<projectSnapshot>& s) {
    if (!s) return "error: " + s.error().message;
    std::string out = s->Path + "|" + s->Version + "|" + s->HistoryBackend + "|";
    for (const auto& [name, text] : s->Metadata) out += name + "=" + text.value_or("null") + ";";
    for (const fileRecord& f : s->Files) {
      out += f.Name + "," + std::to_string(f.Bytes) + "," + f.SHA256 + ";";
    }
    return out;
  };
  for (const std::string& result : results) {
    SCOPED_TRACE(result);
    std::optional<base::Result<projectSnapshot>> read;
    // Valid JSON always gives an OK status, even when the snapshot itself is refused; that verdict
    // is placed in `read`.
    ASSERT_THAT(readProjectSnapshot(result, false, read), IsOk());
    ASSERT_TRUE(read.has_value());
    // The reference is the same result parsed into a tree with numbers as doubles, then decoded.
    auto value = json::Parse(result, json::ParseOptions{.numbers_as_doubles = true});
    ASSERT_THAT(value, IsOk());
    EXPECT_EQ(show(*read), show(decodeProjectSnapshot(*value)));
  }
  // Malformed JSON anywhere fails the status itself rather than giving a refusal. That includes
  // members the snapshot ignores, a value after a repeated key, a number too large for a double,
  // trailing data, and an empty input.
  for (const char* result :
       {R"({"metadata":{"a":"\q"}})", R"({"metadata":{"a":"x"},"path":tru})", R"({"a":[1,],"a":2})",
        R"({"metadata":{"a":"x"},"metadata":{"b":01}})", R"({"metadata":{"a":[1,}}})",
        R"({"files":[{"bytes":1e400}]})", R"({"a":1} 2)", "[1,]", ""}) {
    SCOPED_TRACE(result);
    std::optional<base::Result<projectSnapshot>> read;
    EXPECT_FALSE(readProjectSnapshot(result, false, read).has_value());
  }
}

// A snapshot comes back in one link message, its documents carried as JSON text: what counts is
// their escaped size, with room for the rest of the reply.
TEST(ProjectSnapshot, FitsOneLinkMessage) {
  // The 32 MiB bound the too-large message names. Worked cases: a document 128 KiB under the bound
  // fits, and a document of the whole bound does not. Half the bound in quotes escapes to twice
  // its size, which fills the bound with no room left. Control characters escape to six bytes
  // each: (33554432/6 − 32768) × 6 = 33357822 fits, while (33554432/6 + 16384) × 6 = 33652734 does
  // not.
  const size_t link = 32 << 20;
  struct Case {
    const char* what;
    std::string document;
    size_t files;
    bool fits;
  } cases[] = {
      {"small", "{}", 0, true},
      {"within the room for the frame", std::string(link - (128 << 10), ' '), 0, true},
      {"the whole message", std::string(link, ' '), 0, false},
      {"half of it in quotes, escaped to twice as much", std::string(link / 2, '"'), 0, false},
      {"a sixth of it in control characters, escaped to six times as much",
       std::string(link / 6 - (32 << 10), '\x01'), 0, true},
      {"a little more of them", std::string(link / 6 + (16 << 10), '\x01'), 0, false},
      {"many files", std::string(link - (128 << 10), ' '), 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProjectMetadata metadata{{"project.json", c.document}, {"toolchain.lock", std::nullopt}};
    // Each record has a one-byte size and a 64-character digest. A thousand of them, on top of a
    // document already near the bound, push the snapshot over.
    std::vector<fileRecord> files(c.files, fileRecord{"media/a.png", 1, std::string(64, 'a')});
    EXPECT_EQ(snapshotFits(metadata, files), c.fits);
  }
}

// A document that jsonBytes wrote is measured by its quotes, backslashes and HTML characters alone:
// to the byte as much as any text, right at the bound of the link.
TEST(ProjectSnapshot, AWrittenDocumentFitsByTheSameMeasure) {
  // The pattern mixes characters that grow when escaped (quote, backslash, <, >, &) with a
  // non-ASCII letter, a line separator, a control character, a newline and a stray high byte.
  // jsonBytes decides how each of these is written.
  std::string pattern = "<a href=\"x\">\\ & \u00e8 \u2028 \x01\n\xff";
  std::string content;
  while (content.size() < (5 << 20)) content += pattern;
  // Padding with 'a' adds exactly one escaped byte per byte, so the size can be tuned to the byte.
  auto text = [&](size_t pad) {
    return jsonBytes(json::Value::String(content + std::string(pad, 'a'))).value();
  };
  // {"project.json": text} within the frame's room: the document's escaped size at the bound.
  const size_t bound = rpc::kMaxMessageBytes - (64 << 10) - json::QuotedSize("project.json") - 1;
  // This pad brings the escaped size of the padded text exactly to the bound, so extra = 1 is one
  // byte over.
  const size_t pad = bound - json::QuotedSize(text(0), json::kReply);
  for (size_t extra : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(extra);
    ProjectMetadata metadata{{"project.json", text(pad + extra)}};
    EXPECT_EQ(snapshotFits(metadata, {}), extra == 0);
    // The shortcut for a document jsonBytes wrote counts only quotes, backslashes and HTML
    // characters. It must reach the same verdict as the full measure, down to the single byte.
    EXPECT_EQ(snapshotFits(metadata, {}, "project.json"), extra == 0);
  }
}

TEST(CompilerCatalog, ListsAndRefusals) {
  struct Case {
    std::string reply;
    bool valid;
  };
  // A valid catalog needs a "toolchains" array and a string "hostPlatform"; both may be empty, and
  // extra keys are ignored. Anything else is refused, including a missing list, null, an object,
  // or a host platform that is a number.
  Case cases[] = {
      {R"({"toolchains":[],"hostPlatform":""})", true},
      {R"({"toolchains":[{"id":"gcc"}],"hostPlatform":"windows/amd64","x":1})", true},
      {R"({"hostPlatform":"windows/amd64"})", false},
      {R"({"toolchains":null,"hostPlatform":"windows/amd64"})", false},
      {R"({"toolchains":{},"hostPlatform":"windows/amd64"})", false},
      {R"({"toolchains":[1]})", false},
      {R"({"toolchains":[],"hostPlatform":7})", false},
      {R"(null)", false},
  };
  Source t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    t.agent->On("compiler.toolchains", Answering(c.reply));
    auto catalog = t.source.compilerCatalog(base::Context::Background());
    if (c.valid) {
      ASSERT_THAT(catalog, IsOk());
      EXPECT_TRUE(catalog->Toolchains.IsArray());
      continue;
    }
    // Refusals are 409 with the message naming the Connector's catalog, not
    // kMsgToolchainCatalogInvalid, which covers the server's own catalog.
    ASSERT_THAT(catalog, HasAPIError(409, kCodeToolchainCatalogInvalid));
    const apiError* e = AsAPIError(catalog.error());
    EXPECT_EQ(e->Message, kMsgConnectorCatalogInvalid);
  }
  // Every catalog request sends an empty object as its payload.
  auto last = t.agent->Calls().back();
  EXPECT_EQ(last.operation, "compiler.toolchains");
  EXPECT_EQ(*json::Write(last.payload), "{}");
}

TEST(Commit, WritesFilesInChunksAndMetadataThenReadsAgain) {
  Source t;
  t.agent->PutProject("p1", Sample());
  projectSnapshot base = t.Read("p1");
  t.agent->ClearCalls();

  taskprogress::Store store;
  auto started = store.Start(base::Context::Background(), "owner", kOperation);
  ASSERT_THAT(started, IsOk());

  // 262145 is kChunkBytes + 1, so this file takes exactly two chunks, the second one byte long.
  // The i*7 pattern puts NUL and other non-text bytes in the content, so the chunks must carry it
  // as binary through base64.
  std::string big(262145, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // Starts from the base's documents, changes "project.json" (keeping a '<' that must not be
  // escaped), and adds a document that did not exist.
  ProjectMetadata metadata = base.Metadata;
  metadata["project.json"] = R"({"name":"Linea <2>"})";
  metadata["media/index.json"] = "[]";
  // Running under the operation's context makes the commit report its progress to `store`.
  auto after = t.source.commit(started->context, "p1", metadata,
                               {{"media/big.bin", big}, {"media/a.png", "PNG"}}, base);
  ASSERT_THAT(after, IsOk());
  EXPECT_NE(after->Version, base.Version);
  // The last phase the commit reported is "saving-copy".
  EXPECT_EQ(store.Get("owner", kOperation)->Phase, "saving-copy");

  std::vector<std::string> ops = t.agent->Operations();
  // One begin, three chunks (one for a.png, two for big.bin), one commit, then the re-read that
  // gives `after`.
  EXPECT_EQ(
      ops, (std::vector<std::string>{"projects.begin", "projects.writeChunk", "projects.writeChunk",
                                     "projects.writeChunk", "projects.commit", "projects.read"}));
  auto calls = t.agent->Calls();
  // The begin payload lists every file in name order with the size and SHA-256 of the new content,
  // together with the project id and the base version.
  EXPECT_EQ(*json::Write(calls[0].payload),
            R"({"files":[{"bytes":3,"name":"media/a.png","sha256":")" + base::Sha256Hex("PNG") +
                R"("},{"bytes":262145,"name":"media/big.bin","sha256":")" + base::Sha256Hex(big) +
                R"("}],"id":"p1","version":")" + base.Version + "\"}");
  struct Chunk {
    std::string name;
    int64_t offset;
    size_t bytes;
  };
  // Offsets are byte positions within each file; the first chunk of big.bin is exactly kChunkBytes
  // long.
  Chunk chunks[] = {
      {"media/a.png", 0, 3}, {"media/big.bin", 0, 262144}, {"media/big.bin", 262144, 1}};
  for (size_t i = 0; i < 3; ++i) {
    const json::Value& p = calls[1 + i].payload;
    // Each chunk echoes the transaction id the fake returned from begin.
    EXPECT_EQ(p.Find("transaction")->Str(), "tx-1");
    EXPECT_EQ(p.Find("name")->Str(), chunks[i].name);
    // The offset travels as a JSON integer.
    EXPECT_EQ(*json::Write(*p.Find("offset")), std::to_string(chunks[i].offset));
    EXPECT_EQ(base::Base64Decode(p.Find("data")->Str())->size(), chunks[i].bytes);
  }
  const json::Value& commit = calls[4].payload;
  EXPECT_EQ(commit.Find("author")->Str(), "Test Connector");
  // commit() sends no history source, so the member is absent rather than null or empty.
  EXPECT_EQ(commit.Find("historySourceId"), nullptr);

  // The agent now holds exactly what was sent, metadata texts untouched.
  auto p = t.agent->Project("p1");
  ASSERT_TRUE(p.has_value());
  // Files left out of the commit keep their content, document texts arrive byte for byte, and the
  // null document stays null. The re-read snapshot matches what the agent now holds.
  EXPECT_EQ(p->files.at("media/big.bin"), big);
  EXPECT_EQ(p->files.at("media/a.png"), "PNG");
  EXPECT_EQ(p->files.at("media/b.png"), std::string(10, 'b'));
  EXPECT_EQ(p->metadata.at("project.json"), R"({"name":"Linea <2>"})");
  EXPECT_FALSE(p->metadata.at("toolchain.lock").has_value());
  EXPECT_EQ(after->Metadata, p->metadata);
}

TEST(Commit, ReportsProgressPerChunk) {
  Source t;
  t.agent->PutProject("p1", Sample());
  projectSnapshot base = t.Read("p1");
  taskprogress::Store store;
  auto started = store.Start(base::Context::Background(), "owner", kOperation);
  ASSERT_THAT(started, IsOk());
  // Formats the stored progress as "phase completed/total unit".
  auto progress = [&] {
    auto s = store.Get("owner", kOperation);
    return s->Phase + " " + std::to_string(s->Completed) + "/" + std::to_string(s->Total) + " " +
           s->Unit;
  };
  // The agent notes the progress each time a call reaches it, then answers as the folder does.
  std::vector<std::string> seen;
  // Behaviours run where the agent answers, so `seen` is guarded by this mutex.
  std::mutex mu;
  // The noting behaviour answers null. It is kept for chunks and commit, but replaced for begin
  // just below, because a null answer is not a valid transaction.
  for (const char* op : {"projects.begin", "projects.writeChunk", "projects.commit"}) {
    t.agent->On(op, Behaviour::Answer([&, op = std::string(op)](const json::Value&) {
                  std::lock_guard lock(mu);
                  seen.push_back(op + " " + progress());
                  return base::Result<json::Value>(json::Value());
                }));
  }
  t.agent->On("projects.begin", Answering(R"({"transaction":"t.1"})"));
  std::string big(262145, 'x');
  auto r = t.source.commit(started->context, "p1", base.Metadata, {{"big", big}}, base);
  ASSERT_THAT(r, IsOk());
  // Progress is noted before each chunk is answered: 0 of 262145 bytes, then 262144 of 262145. At
  // commit time the phase is "saving-copy" with 0/0 and an empty unit.
  EXPECT_EQ(seen, (std::vector<std::string>{"projects.writeChunk copying 0/262145 bytes",
                                            "projects.writeChunk copying 262144/262145 bytes",
                                            "projects.commit saving-copy 0/0 "}));

  // No files: begin with an empty list, commit, read; "copying" 0 of 0.
  seen.clear();
  t.agent->ClearCalls();
  // With no files, begin still goes out with an empty list while progress reads "copying 0/0", and
  // no writeChunk follows.
  t.agent->On("projects.begin", Behaviour::Answer([&](const json::Value& payload) {
                std::lock_guard lock(mu);
                seen.push_back("begin " + progress() + " " + *json::Write(*payload.Find("files")));
                return base::Result<json::Value>(*json::Parse(R"({"transaction":"t2"})"));
              }));
  r = t.source.commit(started->context, "p1", base.Metadata, {}, base);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(seen, (std::vector<std::string>{"begin copying 0/0 bytes []",
                                            "projects.commit saving-copy 0/0 "}));
  EXPECT_EQ(t.agent->Operations(),
            (std::vector<std::string>{"projects.begin", "projects.commit", "projects.read"}));
}

TEST(Commit, HistorySourceIsSentWhenGivenEvenEmpty) {
  Source t;
  t.agent->PutProject("p1", Sample());
  projectSnapshot base = t.Read("p1");
  // This loader would give empty content, but with no files listed it is never called.
  auto load = [](const fileRecord&, std::string&) { return base::Result<std::string_view>(""); };
  // An empty string and "h-1" must arrive exactly as given; an absent value must arrive as absent.
  for (std::optional<std::string> source :
       {std::optional<std::string>(""), std::optional<std::string>("h-1"),
        std::optional<std::string>()}) {
    // Each commit changes the project's version, so the base is read again; a stale base would be
    // refused.
    base = t.Read("p1");
    auto r = t.source.commitFiles(base::Context::Background(), "p1", base.Metadata, load, base, {},
                                  source);
    ASSERT_THAT(r, IsOk());
    auto c = t.agent->LastCommit();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->historySourceId, source);
  }
}

TEST(Commit, StopsOnChangedInputAndLeavesTheProjectAlone) {
  Source t;
  t.agent->PutProject("p1", Sample());
  projectSnapshot base = t.Read("p1");
  const FakeProject before = *t.agent->Project("p1");
  // Both records describe four-byte contents, "1234" and "abcd".
  std::vector<fileRecord> files = {{"media/first", 4, base::Sha256Hex("1234")},
                                   {"media/second", 4, base::Sha256Hex("abcd")}};

  struct Case {
    std::string name;
    connectorSource::Loader loader;
    std::string error;
    size_t chunks;  // chunks sent before the stop
  };
  // The first file matches its record, so its one chunk goes out. The second then fails the check,
  // by length or by content, and is not sent. A failing loader stops at the first file with its
  // own error unchanged.
  Case cases[] = {
      {"one byte short",
       [](const fileRecord& f, std::string&) {
         return base::Result<std::string_view>(f.Name == "media/first" ? "1234" : "abc");
       },
       kErrTransferInputChanged, 1},
      {"same length, other bytes",
       [](const fileRecord& f, std::string&) {
         return base::Result<std::string_view>(f.Name == "media/first" ? "1234" : "abce");
       },
       kErrTransferInputChanged, 1},
      {"loader fails",
       [](const fileRecord&, std::string&) {
         return base::Result<std::string_view>(base::Fail("gone"));
       },
       "gone", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.agent->ClearCalls();
    auto r = t.source.commitFiles(base::Context::Background(), "p1", base.Metadata, c.loader, base,
                                  files, std::nullopt);
    ASSERT_THAT(r, FailsWith(c.error));
    auto ops = t.agent->Operations();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "projects.writeChunk"),
              static_cast<long>(c.chunks));
    // None of the cases reaches commit.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "projects.commit"), 0);
  }

  // A link that drops half-way: the agent commits nothing.
  t.agent->ClearCalls();
  int chunks = 0;
  // The link drops while the second chunk is being answered, so commit is never sent.
  t.agent->On("projects.writeChunk", Behaviour::Answer([&](const json::Value&) {
                if (++chunks == 2) t.agent->Disconnect();
                return base::Result<json::Value>(json::Value());
              }));
  auto load = [](const fileRecord& f, std::string& buffer) {
    buffer = f.Name == "media/first" ? "1234" : "abcd";  // loaded into the commit's buffer
    return base::Result<std::string_view>(buffer);
  };
  auto dropped = t.source.commitFiles(base::Context::Background(), "p1", base.Metadata, load, base,
                                      files, std::nullopt);
  // The drop comes back as the hub's file-error text for projects.* operations.
  ASSERT_THAT(dropped, FailsWith("File progetto sul Connector: RPC disconnected"));
  auto after = t.agent->Project("p1");
  // The agent's version and files are those from before the attempt.
  EXPECT_EQ(after->version, before.version);
  EXPECT_EQ(after->files, before.files);
}

TEST(Commit, RefusalsOfTheAgentAndBadTransactions) {
  Source t;
  t.agent->PutProject("p1", Sample());
  projectSnapshot base = t.Read("p1");
  // Changed on disk since it was read.
  FakeProject changed = Sample();
  changed.files["media/c.png"] = "new";
  // The project changes on the agent after `base` was read, so the base version no longer matches.
  t.agent->PutProject("p1", changed);
  auto stale = t.source.commit(base::Context::Background(), "p1", base.Metadata, {}, base);
  // The agent's "changed" refusal comes back as 409 kCodeProjectSourceChanged.
  ASSERT_THAT(stale, HasAPIError(409, kCodeProjectSourceChanged));

  base = t.Read("p1");
  // A begin answer with a transaction id of "-x", an empty id, a missing id, a number, or no
  // object at all is refused as an invalid transaction.
  for (std::string answer : {R"({"transaction":"-x"})", R"({"transaction":""})", R"({})",
                             R"({"transaction":7})", R"("t1")"}) {
    SCOPED_TRACE(answer);
    t.agent->On("projects.begin", Answering(answer));
    auto r = t.source.commit(base::Context::Background(), "p1", base.Metadata, {{"f", "x"}}, base);
    ASSERT_THAT(r, FailsWith(kErrInvalidTransaction));
  }
}

TEST(Commit, MetadataTravelsAsSortedUnescapedGzipJSON) {
  Source t;
  t.agent->PutProject("p1", Sample());
  projectSnapshot base = t.Read("p1");
  ProjectMetadata metadata = {
      {"z.json", "{}"}, {"project.json", R"({"a":"<&>"})"}, {"checkout.json", std::nullopt}};
  auto r = t.source.commit(base::Context::Background(), "p1", metadata, {}, base);
  ASSERT_THAT(r, IsOk());
  std::string packed;
  for (const auto& call : t.agent->Calls()) {
    if (call.operation == "projects.commit") packed = call.payload.Find("metadataGzip")->Str();
  }
  auto raw = base::Base64Decode(packed);
  ASSERT_THAT(raw, IsOk());
  auto text = archive::Gunzip(*raw, 1 << 20);
  ASSERT_THAT(text, IsOk());
  // Keys are sorted, nulls are kept, each document is a JSON string in compact form, and "<&>" is
  // written without HTML escaping.
  EXPECT_EQ(*text, R"({"checkout.json":null,"project.json":"{\"a\":\"<&>\"}","z.json":"{}"})");
  EXPECT_EQ((*raw)[8], '\x04');  // the gzip header's "fastest" flag

  // A document larger than what is escaped into the compressor at a time: the table and its
  // compressed bytes are those of the whole table compressed at once.
  std::string big;
  // Builds over 300 KiB of text with escapes, multibyte characters, a line separator and HTML
  // characters, so the document is escaped into the compressor in several pieces.
  while (big.size() < (300 << 10)) {
    big += R"({"k\u00e8":"\"q\"",)"
           "caf\xc3\xa9 \xe2\x80\xa8 <&> ";
  }
  metadata["big.json"] = big;
  base = t.Read("p1");
  t.agent->ClearCalls();
  ASSERT_THAT(t.source.commit(base::Context::Background(), "p1", metadata, {}, base), IsOk());
  for (const auto& call : t.agent->Calls()) {
    if (call.operation == "projects.commit") packed = call.payload.Find("metadataGzip")->Str();
  }
  std::string whole;
  // The reference is the whole table written at once, in the map's key order.
  json::Writer w(whole, json::kCompact);
  w.BeginObject();
  for (const auto& [name, doc] : metadata) {
    w.Key(name);
    if (doc) {
      w.String(*doc);
    } else {
      w.Null();
    }
  }
  w.EndObject();
  ASSERT_THAT(w.Finish(), IsOk());
  raw = base::Base64Decode(packed);
  ASSERT_THAT(raw, IsOk());
  EXPECT_EQ(*archive::Gunzip(*raw, 8 << 20), whole);
  // The gzip bytes match compressing the whole text at level 1, so feeding it in pieces does not
  // change the output.
  EXPECT_TRUE(*raw == *archive::Gzip(whole, 1));
}

}  // namespace
}  // namespace app
