#include "tests/support/httpclient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/eventually.h"

namespace testsupport {
namespace {

// Whether thread `tid` of this process waits in recvfrom (what recv calls).
bool WaitsInRecv(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return f >> number && number == SYS_recvfrom;
}

// Whether the peer has taken in everything sent on `fd`.
bool Delivered(int fd) {
  int unacknowledged = -1;
  return ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
}

std::atomic<int> g_signals{0};

// The reads of an answer go on after a signal. A signal that arrives while the client waits for
// the server must not end the answer, even with a handler that asks for restarts: a socket read
// with a time limit is never restarted.
TEST(HttpClientTest, ReadsOnAfterASignal) {
  struct sigaction quiet = {};
  quiet.sa_handler = [](int) { g_signals.fetch_add(1); };
  quiet.sa_flags = SA_RESTART;
  struct Restore {
    struct sigaction before = {};
    ~Restore() { sigaction(SIGUSR1, &before, nullptr); }
  } restore;
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &restore.before), 0);
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
  struct Case {
    const char* name;
    size_t before_signal;  // bytes of the answer sent before the signal
  } cases[] = {
      {"before the answer", 0},
      {"within the head", 12},
      {"within the body", answer.size() - 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const pid_t client = static_cast<pid_t>(syscall(SYS_gettid));
    bool signalled = false;
    std::thread server([&] {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string request;
      char buf[1024];
      for (ssize_t n;
           request.find("\r\n\r\n") == std::string::npos && (n = Recv(fd, buf, sizeof buf)) > 0;) {
        request.append(buf, static_cast<size_t>(n));
      }
      // The signal comes while the client waits for more, with nothing on its way: the rest
      // follows once the signal has been handled, so the wait it broke could find nothing.
      (void)SendAll(fd, std::string_view(answer).substr(0, c.before_signal));
      const int handled = g_signals.load();
      if (Eventually([&] { return Delivered(fd) && WaitsInRecv(client); }) &&
          syscall(SYS_tgkill, getpid(), client, SIGUSR1) == 0) {
        signalled = Eventually([&] { return g_signals.load() > handled; });
      }
      (void)SendAll(fd, std::string_view(answer).substr(c.before_signal));
      close(fd);
    });
    HttpAnswer got = Http("127.0.0.1:" + std::to_string(ntohs(a.sin_port)), HttpCall{});
    server.join();
    close(listener);
    EXPECT_TRUE(signalled);
    EXPECT_EQ(got.status, 200) << got.error;
    EXPECT_EQ(got.body, "hello");
  }
}

}  // namespace
}  // namespace testsupport
