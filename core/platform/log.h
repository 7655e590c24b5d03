// The application log: JSON lines written to a size-rotated file whose old files are compressed
// and pruned in the background.
#pragma once

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "core/base/error.h"
#include "core/json/value.h"
#include "core/platform/file.h"

namespace platform {

// The wall clock; an empty function means std::chrono::system_clock::now.
using NowFunc = std::function<std::chrono::system_clock::time_point()>;

inline constexpr uint64_t kLogMaxSize = 10 * 1024 * 1024;
inline constexpr int kLogMaxBackups = 3;
inline constexpr std::chrono::hours kLogMaxAge{7 * 24};

inline constexpr std::string_view kErrRecordTooLarge = "log record exceeds the maximum file size";

// Rotation policy of a RotatingWriter.
struct RotateOptions {
  // A write that would take the file past this many bytes starts a new file first.
  uint64_t max_size = kLogMaxSize;
  // Old files kept, newest first; 0 keeps them all.
  int max_backups = kLogMaxBackups;
  // Old files whose rotation time is further back than this are removed; 0 keeps them.
  std::chrono::system_clock::duration max_age = kLogMaxAge;
  // Clock for backup names and the age limit.
  NowFunc now{};
};

// An append-only file (mode 0600) that is renamed to "<stem>-<UTC time>.<ext>" (time as
// 2006-01-02T15-04-05.000) when full; old files are gzip-compressed to "<name>.gz" and pruned
// by a background thread. Safe to use from several threads.
class RotatingWriter {
 public:
  explicit RotatingWriter(std::string path, RotateOptions options = {});
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Appends `bytes` in one piece, starting a new file first when it would not fit.
  base::Status Write(std::string_view bytes);
  // Closes the file and waits for compression and pruning; the first error either met since
  // the last Close. A later Write opens the file again.
  base::Status Close();

 private:
  base::Status OpenExistingOrNew(uint64_t incoming);
  base::Status Rotate();
  void StartMill();
  void MillLoop();

  std::string path_;
  RotateOptions opt_;
  std::mutex mu_;
  File file_;
  uint64_t size_ = 0;

  std::mutex mill_mu_;
  std::condition_variable mill_cv_;
  bool mill_pending_ = false;
  bool mill_stop_ = false;
  std::optional<base::Error> mill_error_;
  std::thread mill_;
};

// One attribute of a log record: a key and a string, number, Boolean or JSON tree. Keys and
// string values are borrowed for the duration of the call.
struct Attr {
  using Val = std::variant<std::string_view, int64_t, uint64_t, double, bool, json::Value>;

  Attr(std::string_view k, std::string_view v) : key(k), value(v) {}
  Attr(std::string_view k, const char* v) : key(k), value(std::string_view(v)) {}
  Attr(std::string_view k, const std::string& v) : key(k), value(std::string_view(v)) {}
  Attr(std::string_view k, bool v) : key(k), value(v) {}
  Attr(std::string_view k, double v) : key(k), value(v) {}
  Attr(std::string_view k, json::Value v) : key(k), value(std::move(v)) {}
  template <std::signed_integral T>
  Attr(std::string_view k, T v) : key(k), value(static_cast<int64_t>(v)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Attr(std::string_view k, T v)
      : key(k), value(static_cast<uint64_t>(v)) {}

  std::string_view key;
  Val value;
};

enum class LogLevel { kInfo, kWarn, kError };

// Structured logger: one JSON object per line, {"time","level","msg", attributes in call order}.
// Writes are serialised; a record that cannot be written is dropped (Log reports why).
class Logger {
 public:
  // Logs to `out`, which the logger owns; with none, records are formatted and dropped.
  explicit Logger(std::unique_ptr<RotatingWriter> out, NowFunc now = {});
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Records at level INFO, WARN and ERROR, e.g. log.Info("listening", {{"addr", addr}}).
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {});
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {});
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {});
  // Writes one record and reports the failure, if any.
  base::Status Log(LogLevel level, std::string_view msg, std::initializer_list<Attr> attrs);
  // Closes the file (see RotatingWriter::Close).
  base::Status Close();

 private:
  std::mutex mu_;
  std::unique_ptr<RotatingWriter> out_;
  NowFunc now_;
  std::string line_;
};

// "2006-01-02T15:04:05.000Z": UTC with milliseconds, the form of the "time" key.
std::string LogTime(std::chrono::system_clock::time_point t);

}  // namespace platform
