// Every wait of the peer is on a condition variable under one lock together with the closed flag,
// so a close wakes calls, pings, writers and workers alike; each kind of waiter has its own
// variable, so a reply or a finished write wakes no thread that could not use it. The tables of
// pending calls and pings have their own locks, held only for one lookup, insertion or removal.
#include "core/rpc/peer.h"

#include <atomic>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/random.h"
#include "core/json/walk.h"

namespace rpc {

struct Peer::Mailbox {
  std::optional<Message> reply;  // guarded by mu_
  bool pong = false;             // guarded by mu_
  // The call's reader of its result, set before the call is sent. `read_mu` is held while it
  // runs; the reader is cleared once it has run (a second reply of the call, dropped, is not
  // handed to it) and when the call returns, so it never runs after its caller has gone.
  std::mutex read_mu;
  ResultReader read;  // guarded by read_mu
};

namespace {

constexpr auto kCloseFrameTimeout = std::chrono::seconds(1);

// The room a link keeps for its next frame, and a worker for its next reply: up to a chunk's size
// always; beyond it (a snapshot's size) only while every link together keeps no more than
// kLargeRooms, so that a busy session reads and writes large messages without growing fresh
// memory each time, while many sessions do not each keep the room of the largest message they
// ever saw.
constexpr size_t kKeptFrameRoom = 1 << 20;
constexpr size_t kLargeRooms = 32 << 20;
std::atomic<size_t> large_rooms{0};

class FrameRoom {
 public:
  FrameRoom() = default;
  FrameRoom(const FrameRoom&) = delete;
  FrameRoom& operator=(const FrameRoom&) = delete;
  ~FrameRoom() { Uncount(); }

  // Keeps the room of `text` for the next message, or gives it back.
  void Settle(std::string& text) {
    const size_t room = text.capacity();
    if (room <= kKeptFrameRoom) {
      Uncount();
    } else if (!Count(room)) {
      // A swap: assigning an empty string would keep the room.
      std::string().swap(text);
    }
  }

 private:
  void Uncount() {
    if (counted_ == 0) return;
    large_rooms.fetch_sub(counted_, std::memory_order_relaxed);
    counted_ = 0;
  }
  bool Count(size_t room) {
    size_t all = large_rooms.load(std::memory_order_relaxed);
    do {
      if (all - counted_ + room > kLargeRooms) {
        Uncount();
        return false;
      }
    } while (
        !large_rooms.compare_exchange_weak(all, all - counted_ + room, std::memory_order_relaxed));
    counted_ = room;
    return true;
  }

  size_t counted_ = 0;  // this link's part of large_rooms
};

base::Error Disconnected() { return base::Error{kErrDisconnected, 0, {}}; }

// Whether a transport failure says the connection is gone (closed here, by the peer, or lost),
// rather than that the write ran out of time or was refused.
bool LinkEnded(const base::Error& e) {
  const std::string_view m = e.message;
  return m == http::kErrWebSocketClosed || m.starts_with(http::kErrWebSocketPeerClosed) ||
         m.starts_with(http::kErrWebSocketLost);
}

// Removes `key` from `table` when the waiter returns, so a late reply or pong finds no one.
template <class Box>
class Registration {
 public:
  Registration(std::mutex& mu, std::unordered_map<std::string, std::shared_ptr<Box>>& table,
               std::string key, std::shared_ptr<Box> box)
      : mu_(mu), table_(table), key_(std::move(key)) {
    std::lock_guard lock(mu_);
    table_[key_] = std::move(box);
  }
  ~Registration() {
    std::lock_guard lock(mu_);
    table_.erase(key_);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::mutex& mu_;
  std::unordered_map<std::string, std::shared_ptr<Box>>& table_;
  std::string key_;
};

}  // namespace

std::shared_ptr<Peer> New(std::unique_ptr<http::WebSocket> socket,
                          std::chrono::milliseconds stall_timeout) {
  std::shared_ptr<Peer> p(new Peer(std::move(socket), stall_timeout));
  // The transport has no pong handler of its own to chain to: the router is the whole handler.
  p->socket_->OnPong([weak = std::weak_ptr<Peer>(p)](std::string_view data) {
    if (auto self = weak.lock()) self->RoutePong(data);
  });
  return p;
}

base::Clock::time_point rpcFragmentDeadline(base::Clock::time_point now, const base::Context& ctx) {
  return http::StallDeadline(now, kStallTimeout, ctx.Deadline());
}

Peer::~Peer() = default;

bool Peer::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void Peer::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  cv_.notify_all();
  busy_cv_.notify_all();
  socket_->Abort();
}

base::Status Peer::WriteMessage(const base::Context& ctx, const Message& m) {
  auto text = Encode(m);
  if (!text) return std::unexpected(text.error());
  return WriteText(ctx, std::move(*text));
}

base::Status Peer::WriteText(const base::Context& ctx, std::string text, std::string* room) {
  base::Context bounded = ctx.WithTimeout(kWriteBound);
  {
    std::unique_lock lock(mu_);
    bounded.Wait(cv_, lock, [&] { return closed_ || !writing_; });
    if (auto err = bounded.Err()) return std::unexpected(*err);
    if (closed_) return std::unexpected(Disconnected());
    writing_ = true;
  }
  struct SlotRelease {
    Peer* p;
    ~SlotRelease() {
      {
        std::lock_guard lock(p->mu_);
        p->writing_ = false;
      }
      p->cv_.notify_all();
    }
  } release{this};

  // From here the end of the bound closes the link: a message is never left half-written on a
  // live connection. The deadline does the same inside the transport.
  std::stop_callback cut(bounded.Token(), [this] { Close(); });
  if (auto err = bounded.Err()) {
    Close();
    return std::unexpected(*err);
  }
  // The transport keeps moving the deadline on as rpcFragmentDeadline does, from the last time
  // the other side took bytes, within the bound.
  auto st = socket_->WriteFragmented(std::move(text), kFrameBytes, stall_timeout_,
                                     bounded.Deadline(), room);
  if (!st) {
    bool closed_by_other = Closed();
    Close();
    if (auto err = bounded.Err()) return std::unexpected(*err);
    // A link that ended under the write is a disconnection, whether the reader saw its end first
    // or the write did; one that the write's own deadline cut (which the reader may see first)
    // is that deadline's failure.
    if (st.error().message == http::kErrWebSocketWriteTimeout) return st;
    if (closed_by_other || LinkEnded(st.error())) return std::unexpected(Disconnected());
    return st;
  }
  if (auto err = bounded.Err()) return std::unexpected(*err);
  return {};
}

base::Result<json::Value> Peer::Call(const base::Context& ctx, std::string_view operation,
                                     const json::Value& payload, const ResultReader* read) {
  std::string room;
  return Call(
      ctx, operation, [&payload](json::Writer& w) { w.Tree(payload); }, room, read);
}

base::Result<json::Value> Peer::Call(const base::Context& ctx, std::string_view operation,
                                     const PayloadWriter& payload, std::string& room,
                                     const ResultReader* read) {
  std::string id = base::NewUUID();
  auto box = std::make_shared<Mailbox>();
  if (read != nullptr) box->read = *read;
  // However the call returns, a reader still running on the reading thread finishes first and
  // none starts afterwards: it may use what its caller keeps on the stack.
  struct Abandon {
    Mailbox& box;
    ~Abandon() {
      std::lock_guard lock(box.read_mu);
      box.read = nullptr;
    }
  } abandon{*box};
  Registration<Mailbox> reg(pending_mu_, pending_, id, box);
  room.clear();
  if (auto st = EncodeRequest(room, id, operation, payload); !st) {
    return std::unexpected(st.error());
  }
  if (auto st = WriteText(ctx, std::move(room), &room); !st) return std::unexpected(st.error());

  std::unique_lock lock(mu_);
  ctx.Wait(cv_, lock, [&] { return box->reply.has_value() || closed_; });
  if (!box->reply) {
    if (closed_) return std::unexpected(Disconnected());
    return std::unexpected(ctx.Err().value_or(Disconnected()));
  }
  Message reply = std::move(*box->reply);
  lock.unlock();
  if (reply.error) return std::unexpected(FailureError(std::move(*reply.error)));
  return std::move(reply.result);
}

base::Status Peer::Event(std::string_view operation, const json::Value& payload) {
  auto encoded = EncodePayload(payload);
  if (!encoded) return std::unexpected(encoded.error());
  Message event;
  event.operation = std::string(operation);
  event.payload = std::move(*encoded);
  return WriteMessage(base::Context::Background(), event);
}

base::Status Peer::Send(const Message& m) { return WriteMessage(base::Context::Background(), m); }

base::Status Peer::Ping(const base::Context& ctx) {
  base::Context bounded = ctx.WithTimeout(kPingTimeout);
  if (auto err = bounded.Err()) return std::unexpected(*err);
  std::string data = base::NewUUID();
  auto box = std::make_shared<Mailbox>();
  Registration<Mailbox> reg(pongs_mu_, pongs_, data, box);
  if (Closed()) return std::unexpected(Disconnected());
  if (auto st = socket_->Ping(data, bounded.Deadline()); !st) {
    if (Closed()) return std::unexpected(Disconnected());
    return st;
  }
  std::unique_lock lock(mu_);
  bounded.Wait(cv_, lock, [&] { return box->pong || closed_; });
  if (box->pong) return {};
  if (closed_) return std::unexpected(Disconnected());
  return std::unexpected(bounded.Err().value_or(Disconnected()));
}

void Peer::RoutePong(std::string_view data) {
  std::shared_ptr<Mailbox> box;
  {
    std::lock_guard lock(pongs_mu_);
    auto it = pongs_.find(std::string(data));
    if (it == pongs_.end()) return;
    box = it->second;
  }
  {
    std::lock_guard lock(mu_);
    if (box->pong) return;
    box->pong = true;
  }
  cv_.notify_all();
}

base::Status Peer::ReadResult(Message& m, std::string_view raw) {
  std::shared_ptr<Mailbox> box;
  if (m.reply) {
    std::lock_guard lock(pending_mu_);
    auto it = pending_.find(m.id);
    if (it != pending_.end()) box = it->second;
  }
  if (box) {
    std::lock_guard lock(box->read_mu);
    if (ResultReader read = std::exchange(box->read, nullptr)) {
      if (auto st = read(raw); !st) return std::unexpected(BadMessage(st.error().message));
      return {};
    }
  }
  auto v = DecodeResult(raw);
  if (!v) return std::unexpected(std::move(v.error()));
  m.result = std::move(*v);
  return {};
}

void Peer::RouteReply(Message m) {
  std::shared_ptr<Mailbox> box;
  {
    std::lock_guard lock(pending_mu_);
    auto it = pending_.find(m.id);
    if (it == pending_.end()) return;  // late, duplicate or unknown: dropped
    box = it->second;
  }
  {
    std::lock_guard lock(mu_);
    if (box->reply) return;
    box->reply = std::move(m);
  }
  cv_.notify_all();
}

void Peer::Work(const base::Context& ctx, const Handler& handler) {
  // The room of this worker's replies: a large one (a project snapshot) is kept within the
  // bound of all links' large rooms.
  std::string room;
  FrameRoom kept;
  for (;;) {
    Message m;
    {
      std::unique_lock lock(mu_);
      if (inbox_.empty()) {
        ++idle_workers_;
        work_cv_.wait(lock, [&] { return !inbox_.empty() || stop_workers_; });
        --idle_workers_;
        if (inbox_.empty()) return;
      }
      m = std::move(inbox_.front());
      inbox_.pop_front();
    }
    Operate(ctx, handler, std::move(m), room);
    kept.Settle(room);
  }
}

void Peer::Operate(const base::Context& ctx, const Handler& handler, Message m, std::string& room) {
  if (!ctx.Done()) {
    std::optional<base::Result<json::Value>> result;
    try {
      result = handler(ctx, m.operation, m.payload);
    } catch (...) {
      // A faulty handler costs its own operation, never the link.
    }
    if (!m.id.empty()) {
      Message reply;
      reply.id = std::move(m.id);
      reply.reply = true;
      if (!result) {
        reply.error = Failure{kCodeHandlerFailed, kErrHandlerFailed};
      } else if (*result) {
        reply.result = std::move(**result);
      } else if (const Failure* f = AsFailure(result->error())) {
        reply.error = *f;
      } else {
        reply.error = Failure{"", result->error().message};
      }
      // A reply that cannot be sent has no one left to tell; one that cannot be encoded (over
      // the bound, or a number JSON cannot carry) tells the caller why, instead of leaving it to
      // wait out its bound.
      room.clear();
      auto encoded = EncodeTo(room, reply);
      if (!encoded) {
        reply.result = json::Value();
        reply.error = Failure{"", encoded.error().message};
        encoded = EncodeTo(room, reply);
      }
      if (encoded) (void)WriteText(base::Context::Background(), std::move(room), &room);
    }
  }
  std::lock_guard lock(mu_);
  --operations_;
}

bool Peer::HandOn(Message& m, const base::Context& ctx,
                  const std::shared_ptr<const Handler>& handler,
                  std::vector<std::thread>& workers) {
  bool start = false;
  {
    std::lock_guard lock(mu_);
    if (operations_ >= kMaxInboundOperations) return false;
    ++operations_;
    start = inbox_.size() + 1 > idle_workers_;
  }
  // The operation's slot goes back unless the operation reaches the inbox, whatever stops it.
  struct Slot {
    Peer* p;
    bool kept = false;
    ~Slot() {
      if (kept) return;
      std::lock_guard lock(p->mu_);
      --p->operations_;
    }
  } slot{this};
  if (start) {
    try {
      workers.emplace_back([this, ctx, handler] { Work(ctx, *handler); });
    } catch (const std::system_error&) {
      return false;  // no thread to run it on: as busy as sixteen running operations
    }
  }
  {
    std::lock_guard lock(mu_);
    inbox_.push_back(std::move(m));
    slot.kept = true;
  }
  work_cv_.notify_one();
  return true;
}

base::Error Peer::ReadLoop(const base::Context& ctx, const std::shared_ptr<const Handler>& handler,
                           std::vector<std::thread>& workers) {
  // The socket's read limit is kMaxMessageBytes, the default of http::WebSocketOptions.
  http::WebSocket::Message frame;  // its room is kept from one frame to the next
  FrameRoom room;
  for (;;) {
    if (auto read = socket_->Read(ctx, frame); !read) return std::move(read.error());
    // The message is read where it lies, in the frame's room, and so is its result.
    if (frame.data.capacity() - frame.data.size() < json::kReadAhead) {
      frame.data.reserve(frame.data.size() + json::kReadAhead);
    }
    std::string_view raw_result;
    auto m = DecodeLeavingResult(frame.data, true, raw_result);
    if (m && !raw_result.empty()) {
      if (auto st = ReadResult(*m, raw_result); !st) m = std::unexpected(std::move(st.error()));
    }
    room.Settle(frame.data);
    if (!m) return std::move(m.error());
    if (m->reply) {
      RouteReply(std::move(*m));
      continue;
    }
    if (m->operation.empty()) return base::Error{kErrInvalidFrame, 0, {}};
    if (auto err = ctx.Err()) return std::move(*err);
    if (HandOn(*m, ctx, handler, workers)) continue;
    if (!m->id.empty()) {
      bool queued = false;
      {
        std::lock_guard lock(mu_);
        if (busy_replies_.size() < kMaxInboundOperations) {
          Message busy;
          busy.id = std::move(m->id);
          busy.reply = true;
          busy.error = Failure{kCodeBusy, kErrBusyPending};
          busy_replies_.push_back(std::move(busy));
          queued = true;
        }
      }
      if (queued) {
        busy_cv_.notify_one();
        continue;
      }
    }
    (void)socket_->Close(kCloseTryAgainLater, kErrBusyQueueFull,
                         base::Clock::now() + kCloseFrameTimeout);
    return FailureError(Failure{kCodeBusy, kErrBusyQueueFull});
  }
}

base::Status Peer::Run(const base::Context& ctx, Handler handler) {
  base::Context child = ctx.WithCancel();
  auto shared_handler = std::make_shared<const Handler>(std::move(handler));
  {
    std::lock_guard lock(mu_);
    busy_replies_.clear();
    inbox_.clear();
    stop_workers_ = false;
  }
  // Inbound operations run on threads kept for the link's life: at most one per operation in
  // flight, started when every one there is busy.
  std::vector<std::thread> workers;
  auto join_workers = [&] {
    {
      std::lock_guard lock(mu_);
      stop_workers_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : workers) t.join();
  };

  auto replies = [this, child] {
    for (;;) {
      Message m;
      {
        std::unique_lock lock(mu_);
        child.Wait(busy_cv_, lock, [&] { return closed_ || !busy_replies_.empty(); });
        if (closed_ || child.Done()) return;
        m = std::move(busy_replies_.front());
        busy_replies_.pop_front();
      }
      if (!WriteMessage(child, m)) {
        Close();
        return;
      }
    }
  };
  std::thread reply_writer;
  try {
    reply_writer = std::thread(replies);
  } catch (const std::system_error& e) {
    child.Cancel();
    Close();
    return base::Fail(std::string("RPC link cannot start: ") + e.what());
  }
  // The end of the context closes the link at once, whatever its threads are waiting for.
  std::stop_callback watch(child.Token(), [this] { Close(); });

  // Memory that runs out while a message is read, decoded or handed on ends the link, not the
  // process. Its error is made here: the failure's text takes memory.
  base::Error out_of_memory{kErrOutOfMemory, 0, {}, base::Code::kLimit};
  base::Error reason;
  try {
    reason = ReadLoop(child, shared_handler, workers);
  } catch (const std::bad_alloc&) {
    reason = std::move(out_of_memory);
  }
  if (reason.message == http::kErrWebSocketOutOfMemory) reason = std::move(out_of_memory);
  child.Cancel();
  Close();
  reply_writer.join();
  // Operations still running see the cancelled context; their handlers may use the owner's
  // state, so the owner gets control back only once they have returned.
  join_workers();
  return std::unexpected(std::move(reason));
}

}  // namespace rpc
