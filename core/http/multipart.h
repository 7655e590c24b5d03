// Reading a multipart/form-data request body as it arrives: one part after the other, each part's
// content streamed, the whole body and the number of parts bounded.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/http/http.h"

namespace http {

// Bounds of one form.
struct MultipartLimits {
  uint64_t body = UINT64_MAX;  // bytes of the whole body; reading past them fails
  size_t parts = SIZE_MAX;     // parts in all; finding one more fails Next
};

// One part's head.
struct MultipartPart {
  std::string name;       // the form field name; "" unless the disposition is "form-data"
  std::string file_name;  // the file name as sent (path elements kept); "" when none
  Header header;          // every header of the part
};

// Failures a caller tells apart (as the error's message): the body went past its limit, the
// form holds more parts than allowed.
inline constexpr std::string_view kBodyTooLarge = "request body too large";
inline constexpr std::string_view kTooManyParts = "too many parts in multipart form";

// A media type with its parameters, as in a Content-Type or Content-Disposition value.
struct MediaType {
  std::string type;                           // lower case: "multipart/form-data"
  std::map<std::string, std::string> params;  // lower-case names; extended values decoded
};
// Parses "type; name=value; name*=UTF-8''%c3%a8"; fails on a malformed value or a repeated
// parameter.
base::Result<MediaType> ParseMediaType(std::string_view value);

// The reader of one form. It also reads the content of the current part as a BodyReader.
class MultipartReader : public BodyReader {
 public:
  // Opens `body` as a form of Content-Type `content_type`; fails unless that is
  // "multipart/form-data" with a non-empty boundary.
  static base::Result<MultipartReader> Open(std::string_view content_type, BodyReader* body,
                                            MultipartLimits limits = {});

  // The head of the next part, skipping what is left of the current one; nullopt at the end of
  // the form. Fails on a broken form or body, and with kTooManyParts past the part limit.
  base::Result<std::optional<MultipartPart>> Next();
  // Reads the current part's content; 0 at its end (or before the first part).
  base::Result<size_t> Read(char* buf, size_t n) override;
  // Sets `out` to the current part's content, read up to `limit` plus one byte, so that a part
  // over the limit shows as out.size() > limit.
  base::Status ReadPart(uint64_t limit, std::string& out);

  MultipartReader(MultipartReader&&) = default;
  MultipartReader& operator=(MultipartReader&&) = default;

 private:
  MultipartReader(BodyReader* body, std::string_view boundary, MultipartLimits limits);
  base::Status Fill();
  base::Result<std::string_view> Line();
  base::Result<MultipartPart> Head();
  bool Delimiter(std::string_view line);
  bool Final(std::string_view line) const;

  BodyReader* body_;
  MultipartLimits limits_;
  std::string nl_ = "\r\n";
  std::string dash_boundary_;     // "--" boundary
  std::string nl_dash_boundary_;  // nl "--" boundary
  std::string buf_;               // bytes read from the body and not consumed: [pos_, end_)
  size_t pos_ = 0, end_ = 0;
  uint64_t read_ = 0;  // bytes taken from the body
  bool eof_ = false;   // the body has ended
  bool finished_ = false;
  bool in_part_ = false;    // a part's content is being read
  uint64_t delivered_ = 0;  // content bytes of the current part handed out
  size_t parts_ = 0;
  std::optional<base::Error> failed_;  // a failure of the body, repeated to every later call
};

}  // namespace http
