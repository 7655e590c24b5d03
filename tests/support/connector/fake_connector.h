// A Connector agent for tests, spoken to over the real server's routes: it opens a session like a
// browser does, links with its agent token over a real WebSocket, and answers the server's typed
// calls from an in-memory project folder: read, open (by path), create, list, forget, chunk and
// the write transaction, and the read-only history of a project with the images each revision
// retains, its own and that of shared projects kept by other servers. Each test can make an
// operation slow, fail, drop the link, answer out of order, or answer it itself (the folder, browse
// and presence operations have no answer here).
//
//   auto agent = testsupport::FakeConnector::Start(address);
//   ASSERT_THAT(agent, IsOk());
//   (*agent)->PutProject("p1", {.metadata = {{"project.json", R"({"name":"A"})"}}});
//   HttpCall call{.headers = (*agent)->SessionHeaders()};   // a browser request of the session
//   (*agent)->On("projects.read", {.failure = rpc::Failure{"project_source_changed", "changed"}});
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/compilerstore/records.h"
#include "core/compilerstore/store.h"
#include "core/http/websocket.h"
#include "core/json/value.h"
#include "core/rpc/peer.h"

namespace testsupport {

// One project as the agent keeps it. Its version is the SHA-256 of its content, recomputed on
// every change.
struct FakeProject {
  std::string path = "C:/Progetti/test";
  std::map<std::string, std::optional<std::string>> metadata;  // document name -> JSON text
  std::map<std::string, std::string> files;                    // relative name -> content
  std::string historyBackend;
  std::string version;  // set by the agent
};

// One revision of a project's history, as the agent keeps it.
struct FakeRevision {
  std::string id;           // 64 lower-case hexadecimal digits
  std::string projectJson;  // the project document of the revision
  // The image catalog the revision retains (a JSON text, normally a list); none: no images.
  std::optional<std::string> catalog;
  // The retained files by project file name ("media/<name>"); their sizes and digests make the
  // snapshot's "files" table.
  std::map<std::string, std::string> files;
};

// What a commit carried besides files.
struct FakeCommit {
  std::string project;
  std::string author;
  std::optional<std::string> historySourceId;
};

// How a fake agent opens its session.
struct FakeConnectorOptions {
  std::string name = "Test Connector";
  std::string presenceId;
  bool deflate = false;  // ask for permessage-deflate on the link
  bool link = true;      // link at once
  // Every commit also becomes a revision of the project's history, as a real agent keeps it: its
  // id the project's new version, its document and image catalog those committed.
  bool keepHistory = false;
  // Added to every HTTP request of the session route (the server's bearer token).
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeConnector {
 public:
  using Options = FakeConnectorOptions;

  // How the agent treats one operation until told otherwise.
  struct Behaviour {
    std::chrono::milliseconds wait{0};    // before answering
    std::optional<rpc::Failure> failure;  // answer with this failure
    bool disconnect = false;              // drop the link instead of answering
    // Replaces the folder's answer: (payload) -> result.
    std::function<base::Result<json::Value>(const json::Value& payload)> respond;
    // Answers from the payload's text, which is neither read into a tree nor recorded: an agent
    // whose own work stays out of a benchmark's figure.
    std::function<base::Result<json::Value>(std::string_view payload)> respond_text;

    static Behaviour Delay(std::chrono::milliseconds d);
    static Behaviour Fail(std::string code, std::string message);
    static Behaviour Drop();
    static Behaviour Answer(std::function<base::Result<json::Value>(const json::Value&)> fn);
    static Behaviour AnswerText(std::function<base::Result<json::Value>(std::string_view)> fn);
  };

  struct Received {
    std::string operation;
    json::Value payload;  // numbers as exact text
    std::string text;     // the payload's JSON text as it came
  };

  // Opens a session at `address` ("ip:port") and, unless told not to, links its agent.
  static base::Result<std::unique_ptr<FakeConnector>> Start(std::string address,
                                                            Options o = Options());
  ~FakeConnector();
  FakeConnector(const FakeConnector&) = delete;
  FakeConnector& operator=(const FakeConnector&) = delete;

  // The session, as the browser holds it.
  const std::string& id() const { return id_; }
  const std::string& accessToken() const { return access_; }
  const std::string& agentToken() const { return agent_; }
  // The two headers by which a browser request names this session.
  std::vector<std::pair<std::string, std::string>> SessionHeaders() const;

  // Links the agent; a link already there stays open until the server replaces it.
  base::Status Link();
  // Drops the current link without a close frame.
  void Disconnect();
  // True while the current link runs.
  bool Linked() const;
  // Why the current link ended (empty while it runs).
  std::string Ended() const;
  // "connector.heartbeat" to the server over the current link.
  base::Result<json::Value> Heartbeat();
  // A bare WebSocket linked as this session's agent (the current link is replaced), for tests
  // that send malformed messages.
  base::Result<std::unique_ptr<http::WebSocket>> DialRaw();

  // The project folder.
  void PutProject(const std::string& id, FakeProject p);
  std::optional<FakeProject> Project(const std::string& id) const;
  // A revision of project `id`'s history, newest last; and one of the revision log of shared
  // project `shared` kept by the server of identity `ostrel` ("" for none), reached through this
  // agent ("projects.remoteHistoryMedia" and "projects.remoteHistoryChunk").
  void PutRevision(const std::string& id, FakeRevision r);
  void PutRemoteRevision(const std::string& shared, const std::string& ostrel, FakeRevision r);
  // The answer of "compiler.toolchains".
  void SetToolchains(json::Value answer);
  // The last commit's non-file parts.
  std::optional<FakeCommit> LastCommit() const;

  // --- history transfer: "projects.historyFeatures" and the history export operations ---
  // The answer of "projects.historyFeatures" is {"portable": portable} (true until set).
  void SetPortableHistory(bool portable);
  // The files (name, content) that "projects.historyExport" of project `id` offers, in order;
  // none until set.
  void SetHistoryExport(const std::string& id,
                        std::vector<std::pair<std::string, std::string>> files);
  // The tokens released by "projects.historyExportDrop", in order of arrival.
  std::vector<std::string> HistoryDrops() const;

  // --- jobs: "compiler.status", "compiler.jobs.*", "compiler.preview.draft", "manager.jobs.*";
  // "opcua-read" answers {"read": the request's operation} ---
  // The answer of "compiler.status" (neither running nor installed until set).
  void SetCompiler(bool running, bool installed);
  // Adds a job record or replaces the one of its "id"; a "kind" that begins with "manager-" makes
  // a Manager job. Created jobs are "queued" with a fresh UUID.
  void PutJob(json::Value job);
  // A copy of job `id`, or null.
  json::Value Job(const std::string& id) const;

  // The status reply of "manager.inspect" from now on.
  void SetManagerStatus(json::Value status) {
    On("manager.inspect",
       Behaviour::Answer(
           [status](const json::Value&) -> base::Result<json::Value> { return status.Clone(); }));
  }

  // --- "preview.http": one simulated preview runtime behind every preview job. It takes the
  // login `user`/`password` (none until set) on POST "/api/auth/login" and answers 200 with a
  // fresh session cookie; GET "/api/runtime/engineering-state" and GET
  // "/api/admin/machines/{machine}/alarms/live" need a live session cookie, else 401 ---
  void SetPreviewLogin(std::string user, std::string password);
  // Ends every runtime session, so the next read with an old cookie gets 401.
  void ExpirePreviewSessions();
  // Logins the runtime accepted so far.
  int PreviewLogins() const;

  // Behaviour of `operation` from now on.
  void On(const std::string& operation, Behaviour b);
  void Clear(const std::string& operation);
  // Holds the next `n` calls of `operation` and answers them in reverse order of arrival.
  void ReverseNext(const std::string& operation, int n);

  // What FetchCompiler did besides receiving.
  struct Fetched {
    compilerstore::Recipe recipe;
    std::string keyId;     // the key id the server published
    int components = 0;    // archives fetched
    bool resumed = false;  // the first archive came in two ranged parts
  };
  // Fetches compiler `digest` as a Connector does: the server's signing key, the signed recipe
  // (verified against that key and the digest), then every component archive `store` lacks,
  // the first one in two parts with a Range request for the second, received into `store`.
  base::Result<Fetched> FetchCompiler(const std::string& digest, const compilerstore::Store& store);

  // Fetches a release, archive or installer from the server's token-free routes over plain HTTP,
  // as a Connector or a device does (fake_connector_releases.cpp): the body of a 200 answer, else
  // a failure naming the status and the answer.
  base::Result<std::string> FetchRelease(const std::string& path) const;

  // Every call received, in order of arrival; and their operation names.
  std::vector<Received> Calls() const;
  std::vector<std::string> Operations() const;
  void ClearCalls();

 private:
  struct Transaction;
  struct Reverse;
  explicit FakeConnector(std::string address, Options o)
      : address_(std::move(address)), o_(std::move(o)) {}
  base::Status OpenSession();
  // A WebSocket to the agent route with this session's agent token.
  base::Result<std::unique_ptr<http::WebSocket>> DialAgent(const http::WebSocketOptions& o) const;
  std::shared_ptr<rpc::Peer> CurrentPeer() const;
  base::Result<json::Value> Serve(const base::Context& ctx, std::string_view operation,
                                  std::string_view payload);
  base::Result<json::Value> Answer(const std::string& operation, const json::Value& payload);
  base::Result<json::Value> SnapshotOf(const json::Value& payload) const;
  base::Result<json::Value> SnapshotLocked(const std::string& id) const;  // mu_ held
  base::Result<json::Value> Open(const json::Value& payload) const;
  base::Result<json::Value> Create(const json::Value& payload);
  base::Result<json::Value> List() const;
  base::Result<json::Value> Forget(const json::Value& payload);
  base::Result<json::Value> Chunk(const json::Value& payload);
  // The history operations: the list, one revision, its media snapshot and its file chunks.
  base::Result<json::Value> History(const std::string& operation, const json::Value& payload);
  // The revision a history payload names (mu_ held); null when there is none.
  const FakeRevision* RevisionOf(const json::Value& payload, bool remote) const;
  base::Result<json::Value> Begin(const json::Value& payload);
  base::Result<json::Value> WriteChunk(const json::Value& payload);
  base::Result<json::Value> Commit(const json::Value& payload);
  void ReverseTurn(const std::string& operation);
  // The history transfer operations; nullopt for any other operation.
  std::optional<base::Result<json::Value>> AnswerHistory(const std::string& operation,
                                                         const json::Value& payload);
  // The job operations (fake_connector_jobs.cpp); nullopt for any other operation.
  std::optional<base::Result<json::Value>> AnswerJobs(const std::string& operation,
                                                      const json::Value& payload);
  // The simulated preview runtime (fake_connector_jobs.cpp); mu_ held.
  json::Value AnswerPreview(const json::Value& payload);

  std::string address_;
  Options o_;
  std::string id_, access_, agent_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<rpc::Peer> peer_;                // the current link
  std::vector<std::shared_ptr<rpc::Peer>> peers_;  // every link made
  std::string ended_;
  std::vector<std::thread> runs_;  // one read loop per link made
  int serving_ = 0;                // calls being answered
  bool closing_ = false;
  std::map<std::string, FakeProject> projects_;
  // Project -> its metadata object as a snapshot carries it, whose texts every snapshot shares;
  // made again after a change.
  mutable std::map<std::string, json::Value> metadata_values_;
  std::map<std::string, std::map<std::string, std::string>> digests_;  // project -> file -> sha256
  std::map<std::string, std::vector<FakeRevision>> revisions_;         // project -> history
  // "<shared project>\n<server identity>" -> revision log
  std::map<std::string, std::vector<FakeRevision>> remote_revisions_;
  json::Value toolchains_;
  std::map<std::string, Behaviour> behaviours_;
  std::map<std::string, std::shared_ptr<Reverse>> reverse_;
  std::map<std::string, std::shared_ptr<Transaction>> transactions_;
  int next_transaction_ = 1;
  std::optional<FakeCommit> last_commit_;
  std::vector<Received> calls_;
  // History transfer.
  bool portable_history_ = true;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> history_exports_;
  std::vector<std::string> history_drops_;
  // Jobs, in order of creation.
  bool compiler_running_ = false;
  bool compiler_installed_ = false;
  std::vector<json::Value> jobs_;
  // The preview runtime.
  std::optional<std::pair<std::string, std::string>> preview_login_;
  std::vector<std::string> preview_cookies_;  // live session cookies ("name=value")
  int preview_logins_ = 0;
};

}  // namespace testsupport
