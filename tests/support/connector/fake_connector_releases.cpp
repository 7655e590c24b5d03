/*
 * GETs `path` from address_ with 60 s allowed per read or write; any status but 200, including 0
 * when the exchange failed, fails with the path, status, body and client error.
 */
#include "tests/support/connector/fake_connector.h"
#include "tests/support/httpclient.h"

namespace testsupport {

base::Result<std::string> FakeConnector::FetchRelease(const std::string& path) const {
  HttpCall call;
  call.target = path;
  call.wait_seconds = 60;
  HttpAnswer a = Http(address_, call);
  if (a.status != 200) {
    return base::Fail("GET " + path + ": HTTP " + std::to_string(a.status) + " " + a.body +
                      a.error);
  }
  return std::move(a.body);
}

}  // namespace testsupport
