/*
 * Runs an HTTPS server on a background thread that serves one connection at a time. The
 * constructor builds a self-signed P-256 certificate, loads it into a TLS context, binds a
 * loopback port and only then starts Loop. The destructor sets stop_, which Loop checks between
 * polls, and joins before freeing the socket and context.
 */
#include "tests/support/tlsserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {
namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "tls test server: %s\n", what);
  std::abort();
}

void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  if (ext == nullptr) Die("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

TLSServer::TLSServer(Handler handler) : handler_(std::move(handler)) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) Die("key");
  X509* cert = X509_new();
  // Version value 2 means X.509 v3, which the extensions below need; validity runs from one hour
  // before now to 24 hours after.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  // CA:TRUE lets a client take this very certificate as its trust anchor, and the alt names cover
  // both ways of addressing the server.
  AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExtension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  if (X509_sign(cert, key, EVP_sha256()) == 0) Die("sign");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  cert_pem_.assign(data, static_cast<size_t>(len));
  BIO_free(bio);

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate(ctx, cert) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    Die("context");
  }
  // Freeing here is fine because the context keeps its own references to the certificate and key.
  X509_free(cert);
  EVP_PKEY_free(key);
  ctx_ = ctx;

  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port asks the kernel for a free one, which getsockname reads back.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      listen(listener_, 16) != 0) {
    Die("listen");
  }
  socklen_t sl = sizeof sa;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &sl);
  port_ = ntohs(sa.sin_port);
  // The thread starts last so Loop sees every field already set.
  thread_ = std::thread([this] { Loop(); });
}

TLSServer::~TLSServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TLSServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void TLSServer::Loop() {
  // A client that stops reading (a body past its bound) makes a write fail, not end the program;
  // and no signal meant for the process (a child's SIGCHLD) may cut a timed read or write short,
  // since those are never restarted.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms timeout bounds how long the destructor waits for stop_ to be noticed.
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval tv{30, 0};  // a stuck client cannot hold the server for long
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buf[4096];
      // Reading stops at end of stream, an error or the 30-second timeout; without a blank line no
      // answer is sent, and bytes after it (a body) are dropped.
      while (head.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      if (head.find("\r\n\r\n") != std::string::npos) {
        // The handler gets the request line and headers ending in the last header's CRLF, without
        // the empty line: "GET / HTTP/1.1\r\nHost: x\r\n".
        std::string answer = handler_(head.substr(0, head.find("\r\n\r\n") + 2));
        size_t off = 0;
        while (off < answer.size()) {
          // SSL_write may send part of the buffer, so the loop resumes at off until everything is
          // sent or a write fails.
          int n = SSL_write(ssl, answer.data() + off, static_cast<int>(answer.size() - off));
          if (n <= 0) break;
          off += static_cast<size_t>(n);
        }
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
  }
}

}  // namespace testsupport
