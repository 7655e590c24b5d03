/*
 * Tests WebSocket from outside: a Fixture starts a test server whose handler accepts the upgrade,
 * runs a per-test body and hands back one string outcome through a promise, which the test
 * compares with what its client saw. Clients are Beast websocket streams (WsClient), raw TCP
 * sockets that parse frames by hand, the plain HTTP test client, or WebSocket::Dial itself. Two
 * tests drive the internal GrowthGuard over ScarceBuffer, a string buffer that runs out of memory
 * on purpose, with no server at all: once directly and once under a Beast read, both plain and
 * compressed.
 */
#include "core/http/websocket.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <future>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/http/internal/growth_guard.h"
#include "core/http/testing/testclient.h"
#include "tests/support/matchers.h"

namespace http {
namespace {

using testsupport::IsOk;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;
using testclient::Running;

// Taken fresh at each call, so every write gets the full 10 s whatever ran before it.
auto Soon() { return base::Clock::now() + std::chrono::seconds(10); }
constexpr auto kStallTimeout = std::chrono::seconds(10);

tcp::endpoint Endpoint(const std::string& addr) {
  size_t colon = addr.rfind(':');
  return {asio::ip::make_address(addr.substr(0, colon)),
          static_cast<unsigned short>(std::stoi(addr.substr(colon + 1)))};
}

// A blocking WebSocket client.
struct WsClient {
  asio::io_context io;
  ws::stream<tcp::socket> ws{io};
  ws::response_type res;

  // The deflate option is set before the handshake, so the offer goes into the upgrade request;
  // `res` keeps the 101 answer, whose extension header a test checks.
  explicit WsClient(const std::string& addr, bool deflate = false) {
    ws.next_layer().connect(Endpoint(addr));
    ws::permessage_deflate pmd;
    pmd.client_enable = deflate;
    ws.set_option(pmd);
    ws.handshake(res, "test", "/ws");
  }
  // One whole message per call into a fresh buffer; a failure is left in `ec` and gives whatever
  // text was read.
  std::string Read(beast::error_code& ec) {
    beast::flat_buffer buf;
    ws.read(buf, ec);
    return beast::buffers_to_string(buf.data());
  }
};

// The handler of one test: accepts, then runs `body`; its outcome is reported through `done`.
struct Fixture {
  // Set exactly once by the handler, with either the accept failure or the body's result.
  std::promise<std::string> done;
  std::function<std::string(WebSocket&, Request&)> body;
  WebSocketOptions options;
  ServerOptions server_options;
  std::unique_ptr<Running> srv;

  // `srv` is declared last, so it is destroyed first, while `done`, `body` and `options`, which
  // its handler reaches through `this`, still exist.
  void Start() {
    srv = std::make_unique<Running>(
        [this](ResponseWriter& w, Request& r) {
          auto sock = WebSocket::Accept(w, r, options);
          if (!sock) return done.set_value("accept: " + sock.error().message);
          done.set_value(body(**sock, r));
        },
        server_options);
  }
  std::string Outcome() {
    auto f = done.get_future();
    // Bounded, so a handler that never finishes fails the test as "hung" instead of blocking it.
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "hung";
    return f.get();
  }
};

// Reads into one kept message and writes from one kept room: a large message, then smaller
// ones, must come out whole and exact, with their own kind.
std::string Echo(WebSocket& s, Request& r) {
  WebSocket::Message m;
  std::string room;
  for (;;) {
    if (auto st = s.Read(r.context, m); !st) return st.error().message;
    // The tests send only the two bytes 0x01 0x02 as binary and every other message as text, so
    // the kind must match exactly that.
    if (m.binary != (m.data == std::string("\x01\x02", 2))) return "wrong kind";
    // Moving `room` in and then assigning copies the message into the storage the last write
    // handed back, so its capacity is reused.
    std::string text = std::move(room);
    text.assign(m.data);
    if (auto st = s.WriteFragmented(std::move(text), 16 * 1024, kStallTimeout, Soon(), &room);
        !st) {
      return st.error().message;
    }
    // A successful write with `room` must hand the text's memory back emptied.
    if (!room.empty()) return "room not emptied";
  }
}

TEST(WebSocket, EchoesSmallAndLargeMessagesWithAndWithoutCompression) {
  for (bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "deflate" : "plain");
    Fixture f;
    f.body = Echo;
    f.Start();
    WsClient c(f.srv->addr(), deflate);
    // The server's compression option is on by default, so the extension is agreed exactly when
    // the client offered it.
    EXPECT_EQ(c.res[beast::http::field::sec_websocket_extensions].find("permessage-deflate") !=
                  beast::string_view::npos,
              deflate);
    // 3 MiB of printable text (3 << 20 = 3145728 bytes), far more than one 16 KiB piece; each byte
    // lies in 32..126, e.g. i = 1 gives 32 + 31 % 95 = 63, '?'.
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
      big[i] = static_cast<char>(' ' + ((i * 31) ^ (i >> 9)) % 95);
    // The empty message checks that a zero-length text still makes a round trip.
    for (const std::string& msg : {std::string("hello"), std::string(), big}) {
      c.ws.text(true);
      beast::error_code wec;
      c.ws.write(asio::buffer(msg), wec);
      // A failed write also prints the handler's outcome, which tells why the server side ended.
      ASSERT_FALSE(wec) << wec.message() << " size " << msg.size() << " " << f.Outcome();
      beast::error_code ec;
      std::string got = c.Read(ec);
      ASSERT_FALSE(ec) << ec.message();
      EXPECT_TRUE(c.ws.got_text());
      EXPECT_EQ(got.size(), msg.size());
      // EXPECT_EQ would print both 3 MiB strings on a mismatch; the sizes above give the readable
      // part.
      EXPECT_TRUE(got == msg);
    }
    // Binary messages are read alike.
    c.ws.binary(true);
    c.ws.write(asio::buffer(std::string("\x01\x02", 2)));
    beast::error_code ec;
    EXPECT_EQ(c.Read(ec), std::string("\x01\x02", 2));
    // going_away is code 1001, which Echo's failed Read must carry in its peer-closed message.
    c.ws.close(ws::close_code::going_away);
    std::string out = f.Outcome();
    EXPECT_TRUE(out.starts_with(kErrWebSocketPeerClosed)) << out;
    EXPECT_NE(out.find("1001"), std::string::npos) << out;
  }
}

// Reads raw frames (server frames are unmasked): opcode, fin and payload of each.
struct Frame {
  int opcode;
  bool fin;
  std::string payload;
};

// A raw socket reads the frames as they are on the wire, so the piece bound and the opcodes can be
// checked directly.
TEST(WebSocket, FragmentedWriteIsOneMessageInFramesOfAtMostThePiece) {
  Fixture f;
  std::string text(5000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  f.options.compression = false;
  // WriteFragmented takes its text by value, so `text` is copied and stays intact for the
  // comparison below.
  f.body = [&](WebSocket& s, Request&) -> std::string {
    auto st = s.WriteFragmented(text, 1000, kStallTimeout, Soon());
    return st ? "ok" : st.error().message;
  };
  f.Start();
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect(Endpoint(f.srv->addr()));
  // A hand-written upgrade request with no Sec-WebSocket-Extensions header, so nothing is
  // compressed.
  asio::write(sock, asio::buffer(std::string(
                        "GET /ws HTTP/1.1\r\nHost: test\r\nConnection: Upgrade\r\nUpgrade: "
                        "websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                        "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")));
  std::string head;
  char ch;
  // One byte at a time, so no byte of the first frame is consumed along with the headers.
  while (!head.ends_with("\r\n\r\n")) {
    asio::read(sock, asio::buffer(&ch, 1));
    head += ch;
  }
  ASSERT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
  // The 101 answer must carry the accept value that the handshake derives from the key sent above.
  EXPECT_NE(head.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << head;
  std::vector<Frame> frames;
  do {
    unsigned char h[2];
    asio::read(sock, asio::buffer(h, 2));
    // The low 7 bits hold the length; 126 means a 16-bit big-endian length follows, e.g. bytes
    // 0x03 0xE8 give 1000.
    size_t len = h[1] & 0x7f;
    // Server frames are never masked, so the mask bit must be clear.
    ASSERT_EQ(h[1] & 0x80, 0);
    if (len == 126) {
      unsigned char e[2];
      asio::read(sock, asio::buffer(e, 2));
      len = (size_t{e[0]} << 8) | e[1];
    }
    // 127 would announce a 64-bit length, which no frame of at most 1000 bytes needs.
    ASSERT_NE(len, 127u);
    // The opcode is the low 4 bits of the first byte and FIN is its top bit.
    Frame fr{h[0] & 0x0f, (h[0] & 0x80) != 0, std::string(len, '\0')};
    asio::read(sock, asio::buffer(fr.payload));
    frames.push_back(std::move(fr));
  } while (!frames.back().fin);
  // 5000 bytes in pieces of 1000 is exactly 5 frames, only the last with FIN.
  ASSERT_EQ(frames.size(), 5u);
  std::string joined;
  for (size_t i = 0; i < frames.size(); ++i) {
    // Opcode 1 marks the text frame that opens the message; 0 marks each continuation.
    EXPECT_EQ(frames[i].opcode, i == 0 ? 1 : 0);  // text, then continuations
    EXPECT_LE(frames[i].payload.size(), 1000u);
    joined += frames[i].payload;
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(f.Outcome(), "ok");
}

TEST(WebSocket, MessageOverTheReadLimitFailsRead) {
  Fixture f;
  // The first message of exactly 1000 bytes must be read; the second, of 1001, must fail it.
  f.options.read_limit = 1000;
  f.body = [](WebSocket& s, Request& r) -> std::string {
    auto m = s.Read(r.context);
    if (!m) return "first: " + m.error().message;
    m = s.Read(r.context);
    return m ? "read " + std::to_string(m->data.size()) : m.error().message;
  };
  f.Start();
  WsClient c(f.srv->addr());
  c.ws.write(asio::buffer(std::string(1000, 'a')));
  c.ws.write(asio::buffer(std::string(1001, 'a')));
  beast::error_code ec;
  c.Read(ec);
  // The close frame (1009) is sent, but the unread rest of the message can make the server's
  // side reset the connection first; the client then sees that instead.
  EXPECT_TRUE(ec);
  // Only when the close frame arrived first can its code, too_big (1009), be checked.
  if (ec == ws::error::closed) {
    EXPECT_EQ(c.ws.reason().code, ws::close_code::too_big);
  }
  EXPECT_EQ(f.Outcome(), kErrWebSocketTooBig);
}

TEST(WebSocket, CloseSendsItsCodeAndAbortSendsNoCloseFrame) {
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort" : "close");
    Fixture f;
    f.body = [&](WebSocket& s, Request&) -> std::string {
      if (abort) {
        s.Abort();
        return "aborted";
      }
      // The reason is 29 bytes, within the 123 a close frame allows.
      auto st = s.Close(1013, "RPC busy: response queue full");
      return st ? "closed" : st.error().message;
    };
    f.Start();
    WsClient c(f.srv->addr());
    beast::error_code ec;
    c.Read(ec);
    if (abort) {
      EXPECT_TRUE(ec) << "no error";
      // Abort sends no close frame, so the client sees a broken connection, not a clean close.
      EXPECT_NE(ec, ws::error::closed) << ec.message();
      EXPECT_EQ(f.Outcome(), "aborted");
    } else {
      EXPECT_EQ(ec, ws::error::closed) << ec.message();
      EXPECT_EQ(c.ws.reason().code, 1013);
      EXPECT_EQ(std::string(c.ws.reason().reason.data(), c.ws.reason().reason.size()),
                "RPC busy: response queue full");
      EXPECT_EQ(f.Outcome(), "closed");
    }
  }
}

// A peer that closes its connection without a close frame ends the read as such, apart from a
// connection that failed otherwise.
TEST(WebSocket, ReadTellsAConnectionEndedWithoutACloseFrame) {
  Fixture f;
  f.body = [](WebSocket& s, Request& r) -> std::string {
    auto m = s.Read(r.context);
    return m ? "read" : m.error().message;
  };
  f.Start();
  WsClient c(f.srv->addr());
  beast::error_code ec;
  // Shutting down only the sending side ends the stream without a close frame, which Read must
  // report as kErrWebSocketEnded.
  c.ws.next_layer().shutdown(tcp::socket::shutdown_send, ec);
  EXPECT_EQ(f.Outcome(), kErrWebSocketEnded);
}

using StringBuffer =
    asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>;

// A string buffer whose memory runs out once it would hold more than `room` bytes.
class ScarceBuffer : public StringBuffer {
 public:
  // `max` becomes the buffer's own size bound, apart from `room_`, the point where memory runs
  // out.
  ScarceBuffer(std::string& text, size_t room, size_t max = std::numeric_limits<size_t>::max())
      : StringBuffer(text, max), room_(room) {}
  // Throws bad_alloc once the held plus requested bytes pass `room_`: with room 16 and 8 held,
  // prepare(9) asks for 17 and throws.
  mutable_buffers_type prepare(size_t n) {
    if (size() + n > room_) throw std::bad_alloc();
    return StringBuffer::prepare(n);
  }

 private:
  size_t room_;
};

// Growth that finds no memory fails as a full buffer would, noted as such and with what the
// buffer held untouched; a buffer that is full is no want of memory.
TEST(WebSocket, AReadBufferThatFindsNoMemoryToGrowSaysItIsFull) {
  std::string text;
  // 16 bytes of memory and no size bound of its own.
  internal::GrowthGuard<ScarceBuffer> scarce{ScarceBuffer(text, 16)};
  asio::buffer_copy(scarce.prepare(8), asio::buffer("abcdefgh", 8));
  scarce.commit(8);
  // 8 + 9 = 17 passes the 16 bytes of room: the guard reports a full buffer (length_error) and
  // notes the want of memory.
  EXPECT_THROW(scarce.prepare(9), std::length_error);
  EXPECT_TRUE(scarce.out_of_memory());
  EXPECT_EQ(scarce.size(), 8u);
  scarce.consume(3);
  EXPECT_EQ(beast::buffers_to_string(scarce.data()), "defgh");
  // After consume(3) 5 bytes are held, and 5 + 4 = 9 still fits in the 16.
  asio::buffer_copy(scarce.prepare(4), asio::buffer("ijkl", 4));  // room there is still serves
  scarce.commit(4);
  EXPECT_EQ(beast::buffers_to_string(scarce.data()), "defghijkl");

  std::string other;
  // Ample memory but a size bound of 8: prepare(9) is a full buffer, not a want of memory.
  internal::GrowthGuard<ScarceBuffer> full{ScarceBuffer(other, 1 << 20, 8)};
  EXPECT_THROW(full.prepare(9), std::length_error);
  EXPECT_FALSE(full.out_of_memory());
}

// A message that outgrows the memory there is, read as the server reads, plain or compressed:
// the read ends with an error, the want of memory noted, and nothing is thrown out of the I/O
// loop.
TEST(WebSocket, AMessageThatOutgrowsTheMemoryEndsTheReadNotTheIOLoop) {
  // 64 KiB of printable text, sixteen times the 4096 bytes of room below.
  std::string text(64 * 1024, '\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>(' ' + ((i * 31) ^ (i >> 9)) % 95);
  for (bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "deflate" : "plain");
    asio::io_context io;
    // Port 0 lets the system pick a free port, which the client address is then built from.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::string addr = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    // The client runs on its own thread, since this one blocks in accept and the handshake.
    auto client = std::async(std::launch::async, [&] {
      WsClient c(addr, deflate);
      // The server may end the connection before the whole message is written.
      beast::error_code ec;
      c.ws.write(asio::buffer(text), ec);
      // Reading until the server ends keeps the client from closing its side first.
      if (!ec) (void)c.Read(ec);  // until the server ends the connection
    });
    ws::stream<tcp::socket> server(acceptor.accept());
    ws::permessage_deflate pmd;
    // The server allows deflate, so the client's flag alone decides whether the message arrives
    // compressed.
    pmd.server_enable = true;
    server.set_option(pmd);
    server.accept();
    std::string got;
    internal::GrowthGuard<ScarceBuffer> into{ScarceBuffer(got, 4096)};
    std::optional<beast::error_code> ended;
    // The read runs inside io.run on this thread, so an exception escaping the buffer would
    // surface there instead of as this error code.
    server.async_read(into, [&](beast::error_code ec, size_t) { ended = ec; });
    EXPECT_NO_THROW(io.run());
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, ws::error::buffer_overflow) << ended->message();
    EXPECT_TRUE(into.out_of_memory());
    EXPECT_LE(got.size(), 4096u);
    beast::error_code ignored;
    // Closing the socket ends the client's pending write or read, so client.get() returns.
    server.next_layer().close(ignored);
    client.get();
  }
}

// Ping while the reader waits: the pong reaches the callback with the ping's payload.
TEST(WebSocket, PingIsAnsweredWithItsPayload) {
  Fixture f;
  f.body = [](WebSocket& s, Request& r) -> std::string {
    // OnPong calls back only while a Read is pending, so the reader thread is started before the
    // ping.
    std::promise<std::string> pong;
    s.OnPong([&](std::string_view p) { pong.set_value(std::string(p)); });
    std::promise<std::string> read;
    std::thread reader([&] {
      auto m = s.Read(r.context);
      read.set_value(m ? m->data : m.error().message);
    });
    auto st = s.Ping("ping-7");
    std::string got = pong.get_future().get();
    (void)s.WriteFragmented("pong " + got, 1024, kStallTimeout, Soon());
    reader.join();
    // On success the status adds nothing, so the outcome is the pong payload and the read result:
    // "ping-7/bye".
    return (st ? "" : st.error().message) + got + "/" + read.get_future().get();
  };
  f.Start();
  WsClient c(f.srv->addr());
  beast::error_code ec;
  // The Beast client answers the ping on its own while this read waits.
  EXPECT_EQ(c.Read(ec), "pong ping-7");  // the client answers pings while it reads
  c.ws.write(asio::buffer(std::string("bye")));
  EXPECT_EQ(f.Outcome(), "ping-7/bye");
}

TEST(WebSocket, ReadEndsWithItsContext) {
  Fixture f;
  f.body = [](WebSocket& s, Request& r) -> std::string {
    // No message is ever sent, so the read ends at 20 ms, which aborts the link; the write after
    // it must fail as closed.
    auto m = s.Read(r.context.WithTimeout(std::chrono::milliseconds(20)));
    std::string out = m ? "read" : m.error().message;
    auto again = s.WriteFragmented("x", 1, kStallTimeout, Soon());
    return out + "/" + (again ? "written" : again.error().message);
  };
  f.Start();
  WsClient c(f.srv->addr());
  EXPECT_EQ(f.Outcome(), std::string(base::kContextDeadlineExceeded) + "/" + kErrWebSocketClosed);
}

// A peer that takes nothing: the write fails by its stall deadline and the link is dead.
TEST(WebSocket, StalledPeerFailsTheWriteAtTheStallDeadline) {
  Fixture f;
  f.body = [](WebSocket& s, Request&) -> std::string {
    // 64 MiB that the client never reads: once the socket buffers are full the peer takes nothing,
    // and the 30 ms stall timeout ends the write.
    std::string big(64 << 20, 'z');
    auto st = s.WriteFragmented(big, 64 * 1024, std::chrono::milliseconds(30), Soon());
    auto again = s.WriteFragmented("x", 1, kStallTimeout, Soon());
    return (st ? "written" : st.error().message) + "/" +
           (again ? "written" : again.error().message);
  };
  f.Start();
  WsClient c(f.srv->addr());
  EXPECT_EQ(f.Outcome(), std::string(kErrWebSocketWriteTimeout) + "/" + kErrWebSocketClosed);
}

TEST(WebSocket, RequestsThatAreNotUpgradesGet400) {
  struct Case {
    const char* name;
    std::string request;
    const char* error;
  };
  // Fields every case but the first and last reuse; each case breaks one rule of the upgrade.
  const std::string ok_fields = "Host: t\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  // The plain GET lacks both tokens yet expects the Connection error, so that check comes first;
  // "keep-alive, Upgrade" shows the token is found inside a list; "abc=" is no 16-byte key.
  const Case cases[] = {
      {"plain GET", "GET / HTTP/1.1\r\nHost: t\r\n\r\n", kErrWebSocketNoConnectionUpgrade},
      {"POST",
       "POST / HTTP/1.1\r\n" + ok_fields +
           "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
           "Content-Length: 0\r\n\r\n",
       kErrWebSocketNotGet},
      {"no Upgrade",
       "GET / HTTP/1.1\r\n" + ok_fields +
           "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
       kErrWebSocketNoUpgrade},
      {"version 8",
       "GET / HTTP/1.1\r\n" + ok_fields +
           "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: "
           "8\r\n\r\n",
       kErrWebSocketBadVersion},
      {"short key",
       "GET / HTTP/1.1\r\nHost: t\r\nSec-WebSocket-Key: abc=\r\nConnection: Upgrade\r\nUpgrade: "
       "websocket\r\nSec-WebSocket-Version: 13\r\n\r\n",
       kErrWebSocketBadKey},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    // Never reached: every case must fail in Accept, which answers 400 itself.
    f.body = [](WebSocket&, Request&) -> std::string { return "accepted"; };
    f.Start();
    testclient::Client c(f.srv->addr());
    ASSERT_TRUE(c.Send(k.request));
    testclient::Response r = c.Read();
    EXPECT_EQ(r.status, 400);
    // The 400 answer carries the error text as its body.
    EXPECT_EQ(r.body, k.error);
    EXPECT_EQ(f.Outcome(), std::string("accept: ") + k.error);
  }
}

// The server's time limits, far shorter than the idle time here, do not apply to the link.
TEST(WebSocket, ServerTimeLimitsDoNotCutAnIdleLink) {
  Fixture f;
  // The server limits are 200 ms, while the client below stays idle for 600 ms, three times as
  // long.
  f.server_options = testclient::ShortLimits(std::chrono::milliseconds(200));
  f.body = Echo;
  f.Start();
  WsClient c(f.srv->addr());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  c.ws.write(asio::buffer(std::string("still here")));
  beast::error_code ec;
  EXPECT_EQ(c.Read(ec), "still here");
  EXPECT_FALSE(ec) << ec.message();
  c.ws.close(ws::close_code::normal);
  EXPECT_TRUE(f.Outcome().starts_with(kErrWebSocketPeerClosed));
}

TEST(WebSocket, DialedClientTalksToTheServer) {
  for (bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "deflate" : "plain");
    Fixture f;
    f.body = Echo;
    f.Start();
    WebSocketOptions o;
    o.compression = deflate;
    auto c = WebSocket::Dial(f.srv->addr(), "/ws", o);
    ASSERT_THAT(c, IsOk());
    // 100000 bytes in 1024-byte pieces: 97 full frames and a last one of 672.
    std::string big(100000, 'x');
    for (const std::string& msg : {std::string("hello"), big}) {
      ASSERT_THAT((*c)->WriteFragmented(msg, 1024, kStallTimeout, Soon()), IsOk());
      auto got = (*c)->Read(base::Context::Background().WithTimeout(std::chrono::seconds(10)));
      ASSERT_THAT(got, IsOk());
      EXPECT_TRUE(got->data == msg);
    }
    // Close with 1000 ends the server's Echo, whose Read then fails as peer-closed.
    EXPECT_THAT((*c)->Close(1000, "bye"), IsOk());
    EXPECT_NE(f.Outcome().find(kErrWebSocketPeerClosed), std::string::npos);
  }
  // An address without a port must make Dial fail.
  EXPECT_FALSE(WebSocket::Dial("127.0.0.1", "/").has_value());
}

}  // namespace
}  // namespace http
