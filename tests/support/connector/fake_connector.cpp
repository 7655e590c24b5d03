/*
 * A fake local connector that opens a session with the server under test over HTTP and then links
 * back over a WebSocket RPC peer. It answers the server's calls from in-memory projects,
 * revisions, write transactions and history exports. mu_ guards all of this state, and cv_
 * coordinates link endings, reverse-order answers and shutdown. Every incoming call enters through
 * Serve, which applies any Behaviour a test set for that operation and otherwise falls through to
 * Answer, which dispatches by name. Tests inspect the received calls, the last commit and the
 * history drops.
 */
#include "tests/support/connector/fake_connector.h"

#include <algorithm>

#include "core/archive/gzip.h"
#include "core/base/base64.h"
#include "core/base/hash.h"
#include "core/base/random.h"
#include "core/compilerstore/envelope.h"
#include "core/json/member.h"
#include "core/json/number.h"
#include "core/json/parse.h"
#include "core/json/texts.h"
#include "core/json/walk.h"
#include "core/json/write.h"
#include "tests/support/httpclient.h"

namespace testsupport {

namespace {

json::Value Text(std::string_view s) { return json::Value::String(s); }

// The content one "projects.chunk" answer carries at most.
constexpr size_t kFakeChunkBytes = 262144;

// Reads an integer member whatever form the number is stored in. A missing or non-number member
// gives nullopt, and a double is truncated toward zero, so 3.9 becomes 3.
std::optional<int64_t> IntOf(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.Find(key);
  if (!v || !v->IsNumber()) return std::nullopt;
  if (v->Form() == json::NumberForm::kInt) return v->AsInt();
  if (v->Form() == json::NumberForm::kText) return json::ParseInt64(v->NumberTextView());
  return static_cast<int64_t>(v->AsDouble());
}

// Each heartbeat is bounded at ten seconds, so a silent server cannot stall the caller
// indefinitely.
base::Result<json::Value> HeartbeatOn(rpc::Peer& peer) {
  return peer.Call(base::Context::Background().WithTimeout(std::chrono::seconds(10)),
                   "connector.heartbeat", json::Value::NewObject());
}

// Wraps the code and message as an rpc failure error, so the peer sends back a coded failure
// rather than an answer.
std::unexpected<base::Error> Failure(std::string code, std::string message) {
  return std::unexpected(rpc::FailureError({std::move(code), std::move(message)}));
}

// The version of a project: a digest of everything in it.
std::string VersionOf(const FakeProject& p, const std::map<std::string, std::string>& digests) {
  // Each metadata entry hashes as name=text, or as the name followed by "null" when the text is
  // null. Each file hashes as its name and digest, and every entry ends with a newline. Any change
  // to a text or a file therefore changes the version, which Begin compares to reject writes based
  // on an old state.
  base::Sha256Hasher h;
  for (const auto& [name, text] : p.metadata) {
    h.Update(name);
    if (text) {
      h.Update("=");
      h.Update(*text);
    } else {
      h.Update("null");
    }
    h.Update("\n");
  }
  for (const auto& [name, digest] : digests) {
    h.Update(name);
    h.Update(digest);
    h.Update("\n");
  }
  return h.FinishHex();
}

// {"data": standard base64 of at most kFakeChunkBytes of `content` from the payload's "offset"}.
base::Result<json::Value> ChunkAnswer(const std::string& content, const json::Value& payload,
                                      std::string_view name) {
  // A missing offset becomes -1 and is rejected. An offset equal to the size is accepted and
  // yields empty data, marking the end. For example, 300000 bytes at offset 262144 yields the last
  // 37856 bytes.
  const int64_t offset = IntOf(payload, "offset").value_or(-1);
  if (offset < 0 || offset > static_cast<int64_t>(content.size())) {
    return Failure("", "no such chunk of " + std::string(name));
  }
  json::Value answer = json::Value::NewObject();
  answer.Obj().Set("data", Text(base::Base64Encode(std::string_view(content).substr(
                               static_cast<size_t>(offset), kFakeChunkBytes))));
  return answer;
}

// The media snapshot a revision retains, or null.
json::Value MediaSnapshotOf(const FakeRevision& r) {
  // A revision without a catalog has no snapshot. One whose catalog text does not parse still gets
  // a snapshot, with a null catalog.
  if (!r.catalog) return json::Value();
  auto catalog = json::Parse(*r.catalog);
  json::Value files = json::Value::NewObject();
  for (const auto& [name, content] : r.files) {
    json::Value f = json::Value::NewObject();
    f.Obj().Set("bytes", json::Value::Int(static_cast<int64_t>(content.size())));
    f.Obj().Set("sha256", Text(base::Sha256Hex(content)));
    files.Obj().Set(name, std::move(f));
  }
  json::Value s = json::Value::NewObject();
  s.Obj().Set("catalog", catalog ? *catalog : json::Value());
  s.Obj().Set("files", std::move(files));
  return s;
}

std::string RemoteKey(std::string_view shared, std::string_view ostrel) {
  return std::string(shared) + "\n" + std::string(ostrel);
}

}  // namespace

// Each factory sets exactly one field. Serve acts on them in a fixed order: respond_text before
// the payload is parsed, then wait, disconnect, failure and respond.
FakeConnector::Behaviour FakeConnector::Behaviour::Delay(std::chrono::milliseconds d) {
  Behaviour b;
  b.wait = d;
  return b;
}

FakeConnector::Behaviour FakeConnector::Behaviour::Fail(std::string code, std::string message) {
  Behaviour b;
  b.failure = rpc::Failure{std::move(code), std::move(message)};
  return b;
}

FakeConnector::Behaviour FakeConnector::Behaviour::Drop() {
  Behaviour b;
  b.disconnect = true;
  return b;
}

FakeConnector::Behaviour FakeConnector::Behaviour::Answer(
    std::function<base::Result<json::Value>(const json::Value&)> fn) {
  Behaviour b;
  b.respond = std::move(fn);
  return b;
}

FakeConnector::Behaviour FakeConnector::Behaviour::AnswerText(
    std::function<base::Result<json::Value>(std::string_view)> fn) {
  Behaviour b;
  b.respond_text = std::move(fn);
  return b;
}

struct FakeConnector::Transaction {
  std::string project;
  // declared comes from projects.begin, while written collects the decoded chunks that Commit
  // checks against it.
  std::map<std::string, std::pair<int64_t, std::string>> declared;  // name -> (bytes, sha256)
  std::map<std::string, std::string> written;
};

// A reverse-order gate holds n calls of one operation until all of them have arrived, then
// releases them from the last arrival to the first.
struct FakeConnector::Reverse {
  int n = 0;
  int arrived = 0;
  int turn = 0;  // the arrival index answered next, counting down
};

// A new connector reports no toolchains on a windows/amd64 host until SetToolchains replaces that
// answer. If the session or the link fails, the connector is destroyed and its error is returned.
base::Result<std::unique_ptr<FakeConnector>> FakeConnector::Start(std::string address, Options o) {
  std::unique_ptr<FakeConnector> c(new FakeConnector(std::move(address), std::move(o)));
  c->toolchains_ = json::Value::NewObject();
  c->toolchains_.Obj().Set("toolchains", json::Value::NewArray());
  c->toolchains_.Obj().Set("hostPlatform", Text("windows/amd64"));
  if (auto st = c->OpenSession(); !st) return std::unexpected(st.error());
  if (c->o_.link) {
    if (auto st = c->Link(); !st) return std::unexpected(st.error());
  }
  return c;
}

// Under the lock, closing_ makes Serve refuse new calls and wakes ReverseTurn waiters, and every
// peer ever linked is closed. The threads are swapped out so they are joined without mu_ held,
// because each run thread takes mu_ as it ends.
FakeConnector::~FakeConnector() {
  std::vector<std::thread> runs;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    for (const auto& peer : peers_) peer->Close();
    runs.swap(runs_);
  }
  cv_.notify_all();
  for (std::thread& t : runs) t.join();
  // The link's operations run on threads of their own and may outlive its read loop.
  std::unique_lock lock(mu_);
  // Operations may still be running after their read loop has ended, so destruction waits until
  // serving_ is zero.
  cv_.wait(lock, [&] { return serving_ == 0; });
}

base::Status FakeConnector::OpenSession() {
  // The access token is the hex SHA-256 of 32 random bytes. It is sent with the session request
  // and later in SessionHeaders.
  access_ = base::Hex(base::Sha256(base::RandomBytes(32)));
  json::Value body = json::Value::NewObject();
  body.Obj().Set("accessToken", Text(access_));
  body.Obj().Set("name", Text(o_.name));
  if (!o_.presenceId.empty()) body.Obj().Set("presenceId", Text(o_.presenceId));
  HttpCall call;
  call.method = "POST";
  call.target = "/api/local-connector/session";
  call.headers = o_.headers;
  call.headers.emplace_back("Content-Type", "application/json");
  call.body = *json::Write(body);
  HttpAnswer answer = Http(address_, call);
  // answer.error is appended so that transport failures, which carry no useful status or body, are
  // still described.
  if (answer.status != 200) {
    return base::Fail("session: " + std::to_string(answer.status) + " " + answer.body +
                      answer.error);
  }
  auto created = json::Parse(answer.body);
  if (!created || !created->IsObject()) return base::Fail("session: bad answer " + answer.body);
  // The session's id goes into SessionHeaders, and its token authorizes DialAgent.
  id_ = json::TextMember(*created, "id");
  agent_ = json::TextMember(*created, "token");
  return {};
}

std::vector<std::pair<std::string, std::string>> FakeConnector::SessionHeaders() const {
  return {{"X-Vorn-Connector", id_}, {"X-Vorn-Connector-Session", access_}};
}

base::Result<std::unique_ptr<http::WebSocket>> FakeConnector::DialAgent(
    const http::WebSocketOptions& o) const {
  return http::WebSocket::Dial(address_, "/api/connector-agent/preview", o,
                               {{"Authorization", "Bearer " + agent_}});
}

base::Status FakeConnector::Link() {
  http::WebSocketOptions wo;
  wo.compression = o_.deflate;
  auto ws = DialAgent(wo);
  if (!ws) return std::unexpected(ws.error());
  // A relink replaces peer_, but earlier peers stay in peers_, so the destructor still closes
  // them.
  std::shared_ptr<rpc::Peer> peer = rpc::New(std::move(*ws));
  std::lock_guard lock(mu_);
  peer_ = peer;
  peers_.push_back(peer);
  // ended_ is cleared so that Ended describes only this link.
  ended_.clear();
  runs_.emplace_back([this, peer] {
    auto st = peer->Run(base::Context::Background(),
                        [this](const base::Context& ctx, std::string_view op,
                               std::string_view payload) { return Serve(ctx, op, payload); });
    std::lock_guard lock(mu_);
    // Only the current link records how it ended: "ended" on a clean return, otherwise the error
    // message. A link that has already been replaced leaves ended_ alone.
    if (peer_ == peer) ended_ = st ? "ended" : st.error().message;
    cv_.notify_all();
  });
  // The server makes a link current just after the handshake; a heartbeat answers "connected"
  // only on the current link, so once it does, calls come this way.
  // The bound only keeps a broken server from hanging the test.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until;) {
    // Heartbeats are retried every 5 ms. A failure on an open peer means the link is not current
    // yet, while a closed peer ends the wait with the heartbeat's error.
    auto beat = HeartbeatOn(*peer);
    if (beat) return {};
    if (peer->Closed()) return std::unexpected(beat.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return base::Fail("link never became current");
}

std::shared_ptr<rpc::Peer> FakeConnector::CurrentPeer() const {
  std::lock_guard lock(mu_);
  return peer_;
}

void FakeConnector::Disconnect() {
  // Only the current peer is closed. Its run thread then records the ending, and Linked turns
  // false.
  if (auto peer = CurrentPeer()) peer->Close();
}

bool FakeConnector::Linked() const {
  std::lock_guard lock(mu_);
  return peer_ && !peer_->Closed();
}

std::string FakeConnector::Ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

base::Result<json::Value> FakeConnector::Heartbeat() {
  std::shared_ptr<rpc::Peer> peer = CurrentPeer();
  if (!peer) return base::Fail("not linked");
  return HeartbeatOn(*peer);
}

base::Result<std::unique_ptr<http::WebSocket>> FakeConnector::DialRaw() { return DialAgent({}); }

void FakeConnector::PutProject(const std::string& id, FakeProject p) {
  // Digests are computed before the lock is taken. Storing the project replaces any project with
  // the same id and drops its cached metadata values, so the next snapshot rebuilds them.
  std::map<std::string, std::string> digests;
  for (const auto& [name, content] : p.files) digests[name] = base::Sha256Hex(content);
  p.version = VersionOf(p, digests);
  std::lock_guard lock(mu_);
  projects_[id] = std::move(p);
  digests_[id] = std::move(digests);
  metadata_values_.erase(id);
}

std::optional<FakeProject> FakeConnector::Project(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = projects_.find(id);
  if (it == projects_.end()) return std::nullopt;
  return it->second;
}

void FakeConnector::SetToolchains(json::Value answer) {
  std::lock_guard lock(mu_);
  toolchains_ = std::move(answer);
}

std::optional<FakeCommit> FakeConnector::LastCommit() const {
  std::lock_guard lock(mu_);
  return last_commit_;
}

void FakeConnector::On(const std::string& operation, Behaviour b) {
  std::lock_guard lock(mu_);
  behaviours_[operation] = std::move(b);
}

void FakeConnector::Clear(const std::string& operation) {
  std::lock_guard lock(mu_);
  behaviours_.erase(operation);
}

// turn starts at n-1 so the last arrival answers first. With n=3, the calls arriving as 0, 1 and 2
// answer in the order 2, 1, 0.
void FakeConnector::ReverseNext(const std::string& operation, int n) {
  auto r = std::make_shared<Reverse>();
  r->n = n;
  r->turn = n - 1;
  std::lock_guard lock(mu_);
  reverse_[operation] = std::move(r);
}

std::vector<FakeConnector::Received> FakeConnector::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakeConnector::Operations() const {
  std::vector<std::string> ops;
  std::lock_guard lock(mu_);
  for (const Received& r : calls_) ops.push_back(r.operation);
  return ops;
}

void FakeConnector::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

// Waits for this call's turn when the operation answers in reverse order.
void FakeConnector::ReverseTurn(const std::string& operation) {
  std::unique_lock lock(mu_);
  auto it = reverse_.find(operation);
  if (it == reverse_.end()) return;
  std::shared_ptr<Reverse> r = it->second;
  // Once n calls have arrived the entry is erased, so later calls pass straight through. The
  // shared_ptr keeps the gate alive for the callers still waiting on it.
  int mine = r->arrived++;
  if (r->arrived == r->n) reverse_.erase(it);
  cv_.notify_all();
  // closing_ also releases waiters, so destruction is never blocked by a gate that will not fill.
  cv_.wait(lock, [&] { return closing_ || (r->arrived == r->n && r->turn == mine); });
  // Lowering the turn hands it to the previous arrival, whose wait then succeeds on the notify
  // below.
  --r->turn;
  cv_.notify_all();
}

base::Result<json::Value> FakeConnector::Serve(const base::Context& ctx, std::string_view operation,
                                               std::string_view payload) {
  {
    // Calls are refused once closing starts. Otherwise they are counted in serving_ for the
    // destructor to wait on, and the Done guard decrements the count on every return path.
    std::lock_guard lock(mu_);
    if (closing_) return base::Fail("agent stopped");
    ++serving_;
  }
  struct Done {
    FakeConnector* c;
    ~Done() {
      {
        std::lock_guard lock(c->mu_);
        --c->serving_;
      }
      c->cv_.notify_all();
    }
  } done{this};
  std::string op(operation);
  std::function<base::Result<json::Value>(std::string_view)> text_answer;
  {
    std::lock_guard lock(mu_);
    if (auto it = behaviours_.find(op); it != behaviours_.end())
      text_answer = it->second.respond_text;
  }
  // A text answer gets the raw payload before parsing and recording, so such calls are missing
  // from Calls and are never gated, delayed or failed.
  if (text_answer) return text_answer(payload);
  json::Value value;
  // An empty payload stays null rather than being treated as a parse error.
  if (!payload.empty()) {
    auto parsed = json::Parse(payload);
    if (!parsed) return Failure("bad_payload", parsed.error().message);
    value = std::move(*parsed);
  }
  Behaviour b;
  {
    std::lock_guard lock(mu_);
    // Calls are recorded before their behaviour acts, so calls that are dropped or failed still
    // appear in Calls. The Behaviour is copied under the lock, so a concurrent On or Clear does
    // not affect a call already received.
    calls_.push_back({op, value, std::string(payload)});
    if (auto it = behaviours_.find(op); it != behaviours_.end()) b = it->second;
  }
  ReverseTurn(op);
  if (b.wait.count() > 0 && ctx.SleepFor(b.wait)) return base::Fail("agent stopped");
  if (b.disconnect) {
    // A drop closes the current link from inside its own call and fails that call.
    Disconnect();
    return base::Fail("disconnected");
  }
  if (b.failure) return std::unexpected(rpc::FailureError(*b.failure));
  if (b.respond) return b.respond(value);
  return Answer(op, value);
}

base::Result<json::Value> FakeConnector::Answer(const std::string& operation,
                                                const json::Value& payload) {
  // projects.create and projects.checkout share Create. AnswerHistory and AnswerJobs are tried
  // before the catch-all for names starting "projects.history", so any operation they answer never
  // reaches History.
  if (operation == "projects.read") return SnapshotOf(payload);
  if (operation == "projects.open") return Open(payload);
  if (operation == "projects.create" || operation == "projects.checkout") return Create(payload);
  // projects.checkNewFolder always succeeds with a null answer.
  if (operation == "projects.checkNewFolder") return json::Value();
  if (operation == "projects.list") return List();
  if (operation == "projects.forget") return Forget(payload);
  if (operation == "projects.chunk") return Chunk(payload);
  if (operation == "projects.begin") return Begin(payload);
  if (operation == "projects.writeChunk") return WriteChunk(payload);
  if (operation == "projects.commit") return Commit(payload);
  if (auto history = AnswerHistory(operation, payload)) return std::move(*history);
  if (auto jobs = AnswerJobs(operation, payload)) return std::move(*jobs);
  if (operation.starts_with("projects.history") ||
      operation.starts_with("projects.remoteHistory")) {
    return History(operation, payload);
  }
  if (operation == "compiler.toolchains") {
    std::lock_guard lock(mu_);
    return toolchains_;
  }
  return Failure("", "unknown operation " + operation);
}

base::Result<json::Value> FakeConnector::SnapshotOf(const json::Value& payload) const {
  std::string id(json::TextMember(payload, "id"));
  std::lock_guard lock(mu_);
  return SnapshotLocked(id);
}

// The caller must hold mu_. digests_.at relies on every project having a digests entry, which
// PutProject and Commit maintain.
base::Result<json::Value> FakeConnector::SnapshotLocked(const std::string& id) const {
  auto it = projects_.find(id);
  if (it == projects_.end()) return Failure("project_not_found", "project " + id + " not found");
  const FakeProject& p = it->second;
  const std::map<std::string, std::string>& digests = digests_.at(id);
  json::Value s = json::Value::NewObject();
  s.Obj().Set("path", Text(p.path));
  s.Obj().Set("version", Text(p.version));
  // The texts as values, made once for every read of what was last written.
  json::Value& metadata = metadata_values_[id];
  // The metadata values are built once per id and reused until PutProject, Forget or Commit erases
  // the cache.
  if (metadata.IsNull()) {
    metadata = json::Value::NewObject(p.metadata.size());
    for (const auto& [name, text] : p.metadata) {
      metadata.Obj().Set(name, text ? Text(*text) : json::Value());
    }
  }
  s.Obj().Set("metadata", metadata);
  json::Value files = json::Value::NewArray();
  for (const auto& [name, content] : p.files) {
    json::Value f = json::Value::NewObject();
    f.Obj().Set("name", Text(name));
    f.Obj().Set("bytes", json::Value::Int(static_cast<int64_t>(content.size())));
    f.Obj().Set("sha256", Text(digests.at(name)));
    files.Arr().push_back(std::move(f));
  }
  s.Obj().Set("files", std::move(files));
  if (!p.historyBackend.empty()) s.Obj().Set("historyBackend", Text(p.historyBackend));
  return s;
}

base::Result<json::Value> FakeConnector::Open(const json::Value& payload) const {
  std::string_view path = json::TextMember(payload, "path");
  std::lock_guard lock(mu_);
  for (const auto& [id, p] : projects_) {
    if (p.path == path) return SnapshotLocked(id);
  }
  return Failure("project_not_found", "no project at " + std::string(path));
}

base::Result<json::Value> FakeConnector::Create(const json::Value& payload) {
  const json::Value* project = payload.Find("project");
  std::string id(json::TextMember(project, "id"));
  // The project object is written back to text and kept as "project.json". A missing project or an
  // empty id is rejected as bad_payload.
  auto text = project ? json::Write(*project) : base::Result<std::string>(base::Fail("no project"));
  if (id.empty() || !text) return Failure("bad_payload", "no project to create");
  FakeProject p;
  p.path = json::TextMember(payload, "path");
  p.metadata["project.json"] = std::move(*text);
  // A collaborative copy starts with its record.
  if (const json::Value* checkout = payload.Find("checkout")) {
    auto record = json::Write(*checkout);
    if (!record) return Failure("bad_payload", "bad checkout record");
    p.metadata["checkout.json"] = std::move(*record);
  }
  {
    std::lock_guard lock(mu_);
    // The duplicate check releases the lock before PutProject, which takes the lock itself, and
    // the lock is taken again for the snapshot.
    if (projects_.contains(id)) return Failure("project_exists", "project " + id + " exists");
  }
  PutProject(id, std::move(p));
  std::lock_guard lock(mu_);
  return SnapshotLocked(id);
}

base::Result<json::Value> FakeConnector::List() const {
  json::Value list = json::Value::NewArray();
  std::lock_guard lock(mu_);
  for (const auto& [id, p] : projects_) {
    json::Value entry = json::Value::NewObject();
    entry.Obj().Set("id", Text(id));
    entry.Obj().Set("path", Text(p.path));
    list.Arr().push_back(std::move(entry));
  }
  json::Value answer = json::Value::NewObject();
  answer.Obj().Set("projects", std::move(list));
  return answer;
}

base::Result<json::Value> FakeConnector::Forget(const json::Value& payload) {
  std::string id(json::TextMember(payload, "id"));
  std::lock_guard lock(mu_);
  // erase returns 0 for an unknown id. The digests and cached values are dropped together with the
  // project.
  if (projects_.erase(id) == 0) return Failure("project_not_found", "project " + id + " not found");
  digests_.erase(id);
  metadata_values_.erase(id);
  return json::Value();
}

base::Result<json::Value> FakeConnector::Chunk(const json::Value& payload) {
  std::string id(json::TextMember(payload, "id"));
  std::string name(json::TextMember(payload, "name"));
  std::lock_guard lock(mu_);
  auto it = projects_.find(id);
  if (it == projects_.end()) return Failure("project_not_found", "project " + id + " not found");
  auto file = it->second.files.find(name);
  if (file == it->second.files.end()) return Failure("", "no such chunk of " + name);
  return ChunkAnswer(file->second, payload, name);
}

void FakeConnector::PutRevision(const std::string& id, FakeRevision r) {
  std::lock_guard lock(mu_);
  revisions_[id].push_back(std::move(r));
}

void FakeConnector::PutRemoteRevision(const std::string& shared, const std::string& ostrel,
                                      FakeRevision r) {
  std::lock_guard lock(mu_);
  remote_revisions_[RemoteKey(shared, ostrel)].push_back(std::move(r));
}

// The caller must hold mu_. Remote revisions are keyed by projectId and ostrelId, and local ones
// by id. Within the log, the first revision whose id equals "revision" is returned.
const FakeRevision* FakeConnector::RevisionOf(const json::Value& payload, bool remote) const {
  auto log = remote ? remote_revisions_.find(RemoteKey(json::TextMember(payload, "projectId"),
                                                       json::TextMember(payload, "ostrelId")))
                    : revisions_.find(std::string(json::TextMember(payload, "id")));
  if (log == (remote ? remote_revisions_.end() : revisions_.end())) return nullptr;
  for (const FakeRevision& r : log->second) {
    if (r.id == json::TextMember(payload, "revision")) return &r;
  }
  return nullptr;
}

base::Result<json::Value> FakeConnector::History(const std::string& operation,
                                                 const json::Value& payload) {
  std::lock_guard lock(mu_);
  // The list carries only ids, newest first. Any cursor is echoed back unchanged and is not used
  // for paging.
  if (operation == "projects.history") {
    // Newest first, with the cursor it was asked for.
    json::Value list = json::Value::NewArray();
    if (auto log = revisions_.find(std::string(json::TextMember(payload, "id")));
        log != revisions_.end()) {
      for (auto r = log->second.rbegin(); r != log->second.rend(); ++r) {
        json::Value entry = json::Value::NewObject();
        entry.Obj().Set("id", Text(r->id));
        list.Arr().push_back(std::move(entry));
      }
    }
    json::Value answer = json::Value::NewObject();
    answer.Obj().Set("revisions", std::move(list));
    if (const json::Value* c = payload.Find("cursor")) answer.Obj().Set("cursor", *c);
    return answer;
  }
  // Every other history operation reads a single revision. Those whose names start
  // "projects.remote" use the remote logs.
  const bool remote = operation.starts_with("projects.remote");
  const FakeRevision* r = RevisionOf(payload, remote);
  if (!r) return Failure("history_revision_not_found", "no such revision");
  if (operation == "projects.historyRead") {
    json::Value answer = json::Value::NewObject();
    answer.Obj().Set("id", Text(r->id));
    auto project = json::Parse(r->projectJson);
    answer.Obj().Set("project", project ? *project : json::Value());
    return answer;
  }
  // Local media returns the snapshot itself, while the remote form wraps it under "media".
  if (operation == "projects.historyMedia") return MediaSnapshotOf(*r);
  if (operation == "projects.remoteHistoryMedia") {
    json::Value answer = json::Value::NewObject();
    answer.Obj().Set("media", MediaSnapshotOf(*r));
    return answer;
  }
  // Any other history operation is treated as a chunk read of one of the revision's files.
  std::string name(json::TextMember(payload, "name"));
  auto file = r->files.find(name);
  if (file == r->files.end()) return Failure("", "no such chunk of " + name);
  return ChunkAnswer(file->second, payload, name);
}

base::Result<json::Value> FakeConnector::Begin(const json::Value& payload) {
  auto tx = std::make_shared<Transaction>();
  tx->project = json::TextMember(payload, "id");
  if (const json::Value* files = payload.Find("files"); files && files->IsArray()) {
    for (const json::Value& f : files->Arr()) {
      // A file declared without bytes gets -1, which no written file can match, so its commit
      // always fails. A repeated name keeps its last declaration.
      tx->declared[std::string(json::TextMember(f, "name"))] = {
          IntOf(f, "bytes").value_or(-1), std::string(json::TextMember(f, "sha256"))};
    }
  }
  std::lock_guard lock(mu_);
  auto it = projects_.find(tx->project);
  if (it == projects_.end()) return Failure("project_not_found", "project not found");
  // A begin carrying an old version is refused with project_source_changed, because any committed
  // change alters the version.
  if (it->second.version != json::TextMember(payload, "version")) {
    return Failure("project_source_changed", "il progetto e cambiato sul disco");
  }
  // Transaction ids run tx-0, tx-1 and so on, and are never reused.
  std::string id = "tx-" + std::to_string(next_transaction_++);
  transactions_[id] = std::move(tx);
  json::Value answer = json::Value::NewObject();
  answer.Obj().Set("transaction", Text(id));
  return answer;
}

base::Result<json::Value> FakeConnector::WriteChunk(const json::Value& payload) {
  auto data = base::Base64Decode(json::TextMember(payload, "data"));
  if (!data) return Failure("bad_chunk", data.error().message);
  std::string name(json::TextMember(payload, "name"));
  std::lock_guard lock(mu_);
  auto it = transactions_.find(std::string(json::TextMember(payload, "transaction")));
  if (it == transactions_.end()) return Failure("", "unknown transaction");
  Transaction& tx = *it->second;
  if (!tx.declared.contains(name)) return Failure("", "file not declared: " + name);
  std::string& file = tx.written[name];
  // The first chunk reserves the declared size, with a negative size treated as 0.
  if (file.empty()) {
    file.reserve(static_cast<size_t>(std::max<int64_t>(tx.declared[name].first, 0)));
  }
  // Chunks must arrive in order. The offset must equal the bytes written so far, so after 262144
  // bytes the next offset must be 262144. A missing offset is nullopt and is always rejected.
  if (IntOf(payload, "offset") != static_cast<int64_t>(file.size())) {
    return Failure("", "chunk out of order");
  }
  file += *data;
  return json::Value();
}

base::Result<json::Value> FakeConnector::Commit(const json::Value& payload) {
  auto packed = base::Base64Decode(json::TextMember(payload, "metadataGzip"));
  if (!packed) return Failure("", packed.error().message);
  // The unpacked metadata is limited to 64 MiB (64<<20).
  auto text = archive::Gunzip(*packed, 64 << 20);
  if (!text) return Failure("", text.error().message);
  // The table's texts, each unescaped once straight into the string the project keeps; a table
  // with members of other kinds is read whole, those members kept as null.
  json::TextMap texts;
  std::optional<std::string> other;
  // roomy is true when the string has at least kReadAhead bytes of spare capacity past its end.
  const bool roomy = text->capacity() - text->size() >= json::kReadAhead;
  // If the fast reader fails or meets a member that is not a string, the table is parsed whole.
  // Non-string members are kept as null, and metadata that is not an object fails the commit.
  if (!json::ReadTexts(*text, roomy, texts, other) || other) {
    auto table = json::Parse(*text);
    if (!table || !table->IsObject()) return Failure("", "metadata is not an object");
    texts.clear();
    for (const json::Member& m : table->Obj()) {
      texts[std::string(m.Key())] =
          m.value.IsString() ? std::optional(std::string(m.value.Str())) : std::nullopt;
    }
  }
  std::lock_guard lock(mu_);
  auto it = transactions_.find(std::string(json::TextMember(payload, "transaction")));
  if (it == transactions_.end()) return Failure("", "unknown transaction");
  std::shared_ptr<Transaction> tx = it->second;
  // The transaction is erased before its files are checked, so a failed commit cannot be retried
  // and needs a new begin.
  transactions_.erase(it);
  for (const auto& [name, declared] : tx->declared) {
    // Each declared file must match both size and SHA-256 exactly. A declared empty file with the
    // digest of empty content passes without any chunk.
    const std::string& got = tx->written[name];
    if (static_cast<int64_t>(got.size()) != declared.first ||
        base::Sha256Hex(got) != declared.second) {
      return Failure("", "incomplete file " + name);
    }
  }
  FakeProject& p = projects_[tx->project];
  std::map<std::string, std::string>& digests = digests_[tx->project];
  // The declared digests have just been verified against the written bytes. Files not named in the
  // transaction keep their earlier content and digests, while the metadata is replaced whole.
  for (const auto& [name, declared] : tx->declared) digests[name] = declared.second;
  p.metadata = std::move(texts);
  metadata_values_.erase(tx->project);
  for (auto& [name, content] : tx->written) p.files[name] = std::move(content);
  p.version = VersionOf(p, digests);
  if (o_.keepHistory) {
    auto meta = [&p](const std::string& name) {
      auto at = p.metadata.find(name);
      return at == p.metadata.end() ? std::nullopt : at->second;
    };
    // A revision's id is the new version. A missing "project.json" is stored as "null", and the
    // revision keeps "media/index.json" as its catalog along with a copy of every file under
    // media/.
    FakeRevision r{p.version, meta("project.json").value_or("null"), meta("media/index.json"), {}};
    for (const auto& [name, content] : p.files) {
      if (name.starts_with("media/")) r.files[name] = content;
    }
    revisions_[tx->project].push_back(std::move(r));
  }
  FakeCommit c{tx->project, std::string(json::TextMember(payload, "author")), std::nullopt};
  // historySourceId is recorded only when it is a string.
  if (const json::Value* h = payload.Find("historySourceId"); h && h->IsString()) {
    c.historySourceId = std::string(h->Str());
  }
  last_commit_ = std::move(c);
  return json::Value();
}

// --- history transfer ---

void FakeConnector::SetPortableHistory(bool portable) {
  std::lock_guard lock(mu_);
  portable_history_ = portable;
}

void FakeConnector::SetHistoryExport(const std::string& id,
                                     std::vector<std::pair<std::string, std::string>> files) {
  std::lock_guard lock(mu_);
  history_exports_[id] = std::move(files);
}

std::vector<std::string> FakeConnector::HistoryDrops() const {
  std::lock_guard lock(mu_);
  return history_drops_;
}

std::optional<base::Result<json::Value>> FakeConnector::AnswerHistory(const std::string& operation,
                                                                      const json::Value& payload) {
  // Returning nullopt tells Answer that the operation is not a history-transfer one. Exporting an
  // id that has no files yields an empty list, and its token is always "export-<id>".
  const std::string id(json::TextMember(payload, "id"));
  std::lock_guard lock(mu_);
  json::Value answer = json::Value::NewObject();
  if (operation == "projects.historyFeatures") {
    answer.Obj().Set("portable", json::Value::Bool(portable_history_));
    return answer;
  }
  if (operation == "projects.historyExport") {
    json::Value files = json::Value::NewArray();
    for (const auto& [name, content] : history_exports_[id]) {
      json::Value f = json::Value::NewObject();
      f.Obj().Set("name", Text(name));
      f.Obj().Set("bytes", json::Value::Int(static_cast<int64_t>(content.size())));
      f.Obj().Set("sha256", Text(base::Sha256Hex(content)));
      files.Arr().push_back(std::move(f));
    }
    answer.Obj().Set("token", Text("export-" + id));
    answer.Obj().Set("files", std::move(files));
    return answer;
  }
  if (operation == "projects.historyExportChunk") {
    const std::string name(json::TextMember(payload, "name"));
    const int64_t offset = IntOf(payload, "offset").value_or(-1);
    for (const auto& [file, content] : history_exports_[id]) {
      // A chunk needs an exact file name and an offset within the content. An offset equal to the
      // size yields empty data.
      if (file != name || offset < 0 || offset > static_cast<int64_t>(content.size())) continue;
      answer.Obj().Set("data", Text(base::Base64Encode(std::string_view(content).substr(
                                   static_cast<size_t>(offset), kFakeChunkBytes))));
      return answer;
    }
    return Failure("", "no such history chunk of " + name);
  }
  if (operation == "projects.historyExportDrop") {
    // The dropped token is only recorded for HistoryDrops. No export state is released.
    history_drops_.emplace_back(json::TextMember(payload, "token"));
    return json::Value();
  }
  return std::nullopt;
}

base::Result<FakeConnector::Fetched> FakeConnector::FetchCompiler(
    const std::string& digest, const compilerstore::Store& store) {
  // Each request must return exactly the status given in want. For example, a server that answers
  // a Range request with 200 fails the resumed fetch below.
  const auto get = [&](const std::string& target, int want,
                       std::optional<std::string> range = {}) -> base::Result<std::string> {
    HttpCall call;
    call.target = target;
    call.headers = o_.headers;
    if (range) call.headers.emplace_back("Range", *range);
    HttpAnswer a = Http(address_, call);
    if (a.status != want) {
      return base::Fail("GET " + target + ": " + std::to_string(a.status) + " " + a.body + a.error);
    }
    return std::move(a.body);
  };
  const base::Context ctx = base::Context::Background();
  Fetched out;
  // Fetches a compiler the way a connector installs one: read the signing key, verify the
  // distribution envelope against that key and the digest, and ask the store which components are
  // missing. Each missing component is then downloaded and passed to Receive.
  auto key = get("/api/signing-key", 200);
  if (!key) return std::unexpected(std::move(key.error()));
  auto key_record = json::Parse(*key);
  if (!key_record || !key_record->IsObject()) return base::Fail("signing key answer: " + *key);
  const json::Value* pem = key_record->Obj().Find("publicKey");
  const json::Value* id = key_record->Obj().Find("keyId");
  if (pem == nullptr || !pem->IsString() || id == nullptr || !id->IsString()) {
    return base::Fail("signing key answer: " + *key);
  }
  out.keyId = std::string(id->Str());
  const std::string base = "/api/toolchains/" + digest;
  auto envelope = get(base + "/distribution", 200);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  auto recipe = compilerstore::VerifyEnvelope(*envelope, pem->Str(), digest);
  if (!recipe) return std::unexpected(std::move(recipe.error()));
  out.recipe = *recipe;
  auto plan = store.PlanInstallation(ctx, *recipe);
  if (!plan) return std::unexpected(std::move(plan.error()));
  for (const compilerstore::Component& c : plan->missing) {
    const std::string target = base + "/components/" + c.digest;
    base::Result<std::string> archive;
    // Only the first missing component, and only when it has at least two bytes, is fetched in two
    // ranges. For example, 1000 bytes are fetched as bytes=0-499 and then bytes=500-. resumed
    // records that this happened.
    if (out.components == 0 && c.bytes > 1) {
      // A transfer cut short and resumed where it stopped.
      const int64_t half = c.bytes / 2;
      archive = get(target, 206, "bytes=0-" + std::to_string(half - 1));
      auto rest = get(target, 206, "bytes=" + std::to_string(half) + "-");
      if (archive && rest) *archive += *rest;
      // If the second range failed, its error replaces the result. A failure of the first range is
      // already held in archive.
      if (!rest) archive = std::unexpected(std::move(rest.error()));
      out.resumed = true;
    } else {
      archive = get(target, 200);
    }
    if (!archive) return std::unexpected(std::move(archive.error()));
    ++out.components;
    size_t pos = 0;
    // The reader copies from the downloaded bytes in pieces of at most n, and returns 0 once
    // everything has been handed over.
    auto received = store.Receive(ctx, *recipe, c, [&](char* p, size_t n) -> base::Result<size_t> {
      const size_t take = std::min(n, archive->size() - pos);
      std::copy_n(archive->data() + pos, take, p);
      pos += take;
      return take;
    });
    if (!received) return std::unexpected(std::move(received.error()));
  }
  return out;
}

}  // namespace testsupport
