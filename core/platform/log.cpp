/*
 * Writes the application log as JSON lines, one per record, into a file that is renamed to a
 * timestamped backup when the next write would not fit. A background "mill" thread then gzips
 * those backups and prunes them by count and by age. Logger formats each record under its own
 * mutex and hands it to RotatingWriter::Write. Write holds mu_ over file_ and size_. StartMill,
 * which runs after the first open and after every rotation, uses mill_mu_ to hand work to the
 * thread. Close joins the thread and reports the first error met since the previous Close.
 */
#include "core/platform/log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "core/base/timefmt.h"
#include "core/json/write.h"
#include "core/platform/file.h"

namespace platform {
namespace {

using SysTime = std::chrono::system_clock::time_point;

// An empty NowFunc falls back to the system clock; log times, backup names and the age cutoff all
// come from here.
SysTime Now(const NowFunc& now) { return now ? now() : std::chrono::system_clock::now(); }

// The backup stamp is the log time with '-' for ':' (no ':' in file names) and no 'Z'.
std::string Stamp(SysTime t) {
  // FormatRFC3339 gives for example "2024-05-01T00:00:07.000Z"; dropping the 'Z' and replacing the
  // colons leaves "2024-05-01T00-00-07.000".
  std::string s = base::FormatRFC3339(t, base::TimeFraction::kMillis);
  s.pop_back();
  std::replace(s.begin(), s.end(), ':', '-');
  return s;
}

// The time of a backup stamp, or nullopt when `s` is not one.
std::optional<SysTime> ParseStamp(std::string_view s) {
  // "2006-01-02T15-04-05.000": the log time's length with '-' where the time has ':'.
  constexpr size_t kLen = 23;
  // Index 13 separates hour from minute and index 16 separates minute from second; the other
  // dashes belong to the date. A name part such as "notastamp" fails the length check here.
  if (s.size() != kLen || s[13] != '-' || s[16] != '-') return std::nullopt;
  std::string text(s);
  text[13] = ':';
  text[16] = ':';
  // With the colons and the 'Z' back, the text is a full log time again, and ParseRFC3339 does the
  // rest of the checking.
  text += 'Z';
  auto t = base::ParseRFC3339(text);
  if (!t) return std::nullopt;
  return std::chrono::time_point_cast<SysTime::duration>(*t);
}

// "dir/app.log" split as "dir", "app-" and ".log": backups are "dir/app-<stamp>.log".
struct NameParts {
  std::string dir;
  std::string prefix;
  std::string ext;
};
// "dir/app.log" gives dir "dir", prefix "app-" and ext ".log". A name without a dot, or whose only
// dot is the first character such as ".hidden", gets an empty ext and "<name>-" as its prefix.
NameParts SplitName(const std::string& path) {
  size_t slash = path.rfind('/');
  NameParts p;
  p.dir = FolderOf(path);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = base.size();
  p.prefix = base.substr(0, dot) + "-";
  p.ext = base.substr(dot);
  return p;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat, so a symlink counts as present without its target being followed.
  return ::lstat(path.c_str(), &st) == 0;
}

constexpr std::string_view kGz = ".gz";

// Compresses `src` into `src.gz` and removes `src`; on failure the partial .gz is removed.
base::Status Compress(const std::string& src) {
  const std::string dst = src + std::string(kGz);
  // O_NOFOLLOW makes the open fail when `src` is a symlink.
  File in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.valid()) return base::FailSys("open " + src, errno);
  // O_TRUNC replaces a partial .gz left by an earlier attempt that was cut short.
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return base::FailSys("open " + dst, errno);
  // From here on gz owns `out`, and gzclose closes it; before that, `out` has to be closed by
  // hand.
  gzFile gz = gzdopen(out, "wb");
  if (gz == nullptr) {
    ::close(out);
    ::unlink(dst.c_str());
    return base::Fail("gzip " + dst + ": cannot start the compressor");
  }
  // Every failure after gzdopen goes through here, so the half-written .gz is never left behind,
  // while `src` stays.
  auto fail = [&](base::Error e) {
    gzclose(gz);
    ::unlink(dst.c_str());
    return std::unexpected(std::move(e));
  };
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::read(in.fd(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(base::SysError("read " + src, errno));
    if (n == 0) break;
    // gzwrite returns the number of bytes it took, and anything other than n counts as a failure;
    // no errno is kept for it.
    if (gzwrite(gz, buf.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
      return fail(base::Error{"gzip " + dst + ": write failed", 0, {}});
    }
  }
  // gzclose flushes the last compressed data, so a failure here means the .gz may be incomplete,
  // and it is removed.
  if (gzclose(gz) != Z_OK) {
    ::unlink(dst.c_str());
    return base::Fail("gzip " + dst + ": write failed");
  }
  // The source is removed only once the .gz is complete; ENOENT is accepted when the source has
  // already gone.
  if (::unlink(src.c_str()) != 0 && errno != ENOENT) return base::FailSys("remove " + src, errno);
  return {};
}

// Compresses and prunes the backups of `path`: at most max_backups kept (newest first; a file
// and its .gz count once), none older than max_age, the rest compressed.
base::Status MillOnce(const std::string& path, const RotateOptions& opt) {
  // Backups are found by name: "<prefix><stamp><ext>", optionally followed by ".gz".
  NameParts parts = SplitName(path);
  struct Backup {
    std::string name;
    SysTime time;
  };
  std::vector<Backup> backups;
  std::error_code ec;
  // The loop stops at the first directory error, which is reported after the loop.
  for (auto it = std::filesystem::directory_iterator(parts.dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string name = it->path().filename().string();
    std::string_view rest = name;
    if (!rest.starts_with(parts.prefix)) continue;
    rest.remove_prefix(parts.prefix.size());
    // For example "app-2024-05-07T00-00-00.000.log.gz" loses "app-", then ".gz", then ".log", and
    // the stamp that is left is parsed; "other.log" fails at the prefix.
    if (rest.ends_with(kGz)) rest.remove_suffix(kGz.size());
    if (!rest.ends_with(parts.ext)) continue;
    rest.remove_suffix(parts.ext.size());
    if (auto t = ParseStamp(rest)) backups.push_back({std::move(name), *t});
  }
  if (ec) return base::FailSys("read " + parts.dir, ec.value());
  // Newest first, and on equal times by name descending, so "x.log.gz" comes before "x.log".
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) {
    return a.time != b.time ? a.time > b.time : a.name > b.name;
  });

  std::vector<std::string> remove;
  std::vector<Backup> remaining;
  if (opt.max_backups > 0) {
    // Used as a set of stems, so a plain file and its .gz count once. With max_backups 3 and
    // backups stamped 11, 9, 7, 5 and 3, the ones stamped 5 and 3 are removed.
    std::map<std::string, bool> preserved;
    for (Backup& b : backups) {
      std::string_view stem = b.name;
      if (stem.ends_with(kGz)) stem.remove_suffix(kGz.size());
      preserved.emplace(std::string(stem), true);
      if (preserved.size() > static_cast<size_t>(opt.max_backups)) {
        remove.push_back(std::move(b.name));
      } else {
        remaining.push_back(std::move(b));
      }
    }
  } else {
    remaining = std::move(backups);
  }
  // A zero or negative max_age turns the age limit off.
  if (opt.max_age > std::chrono::system_clock::duration::zero()) {
    SysTime cutoff = Now(opt.now) - opt.max_age;
    std::erase_if(remaining, [&](Backup& b) {
      // Only backups strictly older than the cutoff go; one stamped exactly max_age ago is kept.
      if (b.time >= cutoff) return false;
      remove.push_back(std::move(b.name));
      return true;
    });
  }

  // Keeps the first error only, while the remaining removals and compressions still run.
  base::Status result;
  for (const std::string& name : remove) {
    std::string full = parts.dir + "/" + name;
    if (::unlink(full.c_str()) != 0 && errno != ENOENT && result) {
      result = base::FailSys("remove " + full, errno);
    }
  }
  // Whatever survives the pruning and is not yet compressed gets compressed.
  for (const Backup& b : remaining) {
    if (b.name.ends_with(kGz)) continue;
    if (auto s = Compress(parts.dir + "/" + b.name); !s && result) result = s;
  }
  return result;
}

// kInfo, and any value outside the enum, prints as "INFO".
const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kError:
      return "ERROR";
    case LogLevel::kInfo:
      break;
  }
  return "INFO";
}

void WriteAttr(json::Writer& w, const Attr::Val& v) {
  struct Visitor {
    json::Writer& w;
    void operator()(std::string_view s) { w.String(s); }
    void operator()(int64_t i) { w.Int(i); }
    void operator()(uint64_t u) { w.Uint(u); }
    void operator()(bool b) { w.Bool(b); }
    void operator()(const json::Value& t) { w.Tree(t); }
    // Finite doubles are written as numbers; NaN and the infinities become the strings "NaN",
    // "+Inf" and "-Inf".
    void operator()(double d) {
      // JSON has no NaN or infinities; keep the record and say what the value was.
      if (std::isfinite(d)) {
        w.Double(d);
      } else {
        w.String(std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf"));
      }
    }
  };
  std::visit(Visitor{w}, v);
}

}  // namespace

std::string LogTime(SysTime t) { return base::FormatRFC3339(t, base::TimeFraction::kMillis); }

// ---- RotatingWriter ----

RotatingWriter::RotatingWriter(std::string path, RotateOptions options)
    : path_(std::move(path)), opt_(std::move(options)) {}

// Any error from Close is dropped here; call Close first to see it.
RotatingWriter::~RotatingWriter() { (void)Close(); }

base::Status RotatingWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  const uint64_t n = bytes.size();
  // A record bigger than max_size could not fit even in an empty file, so it is refused before
  // anything is opened. With max_size 100, 101 bytes fail and 100 bytes pass.
  if (n > opt_.max_size) return base::Fail(std::string(kErrRecordTooLarge));
  // The file is opened lazily, on the first Write and on the first Write after a Close.
  if (!file_.valid()) {
    if (auto s = OpenExistingOrNew(n); !s) return s;
  }
  // With max_size 100 and 40-byte records, the first two fit (80 bytes) and the third (120)
  // rotates first.
  if (size_ + n > opt_.max_size) {
    if (auto s = Rotate(); !s) return s;
  }
  auto s = WriteAll(file_.fd(), bytes);
  // A failed write adds nothing to size_, so a later record is measured against what actually
  // reached the file.
  if (s) size_ += n;
  return s;
}

base::Status RotatingWriter::OpenExistingOrNew(uint64_t incoming) {
  // Backups left by an earlier run may still wait for compression or pruning.
  StartMill();
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT) return base::FailSys("stat " + path_, errno);
    // No file yet: Rotate finds nothing to rename and just creates it.
    return Rotate();
  }
  // An existing file of 90 bytes with a 20-byte record incoming (110 > 100) is rotated instead of
  // appended to.
  if (static_cast<uint64_t>(st.st_size) + incoming > opt_.max_size) return Rotate();
  File f(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  // Rotate renames whatever is at path_ aside, if anything, before creating a new file.
  if (!f.valid()) return Rotate();  // unreadable or vanished: start afresh
  file_ = std::move(f);
  size_ = static_cast<uint64_t>(st.st_size);
  return {};
}

base::Status RotatingWriter::Rotate() {
  // Every record already reached the file through write(); a late close error must not cost
  // the record that asked for the new file.
  (void)file_.Close();
  if (Exists(path_)) {
    NameParts parts = SplitName(path_);
    SysTime t = Now(opt_.now);
    std::string backup;
    // Two rotations within one millisecond must not overwrite each other's backup.
    for (;; t += std::chrono::milliseconds(1)) {
      backup = parts.dir + "/" + parts.prefix + Stamp(t) + parts.ext;
      if (!Exists(backup) && !Exists(backup + std::string(kGz))) break;
    }
    // On failure file_ stays closed, so the next Write goes through OpenExistingOrNew again.
    if (::rename(path_.c_str(), backup.c_str()) != 0) {
      return base::FailSys("rename " + path_, errno);
    }
  }
  // Mode 0600 applies only when the file is created here.
  File f(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
  if (!f.valid()) return base::FailSys("open " + path_, errno);
  file_ = std::move(f);
  size_ = 0;
  StartMill();
  return {};
}

void RotatingWriter::StartMill() {
  {
    std::lock_guard lock(mill_mu_);
    // The flag is set under mill_mu_ before any notify, so a MillLoop that is between passes sees
    // it in its wait predicate.
    mill_pending_ = true;
  }
  // mill_ is only touched under mu_, which Write and Close hold around every caller.
  if (mill_.joinable()) {
    mill_cv_.notify_one();
    return;
  }
  try {
    mill_ = std::thread(&RotatingWriter::MillLoop, this);
  } catch (const std::system_error&) {
    // No thread to spare: do the work here.
    std::lock_guard lock(mill_mu_);
    mill_pending_ = false;
    if (auto s = MillOnce(path_, opt_); !s && !mill_error_) mill_error_ = s.error();
  }
}

void RotatingWriter::MillLoop() {
  std::unique_lock lock(mill_mu_);
  for (;;) {
    mill_cv_.wait(lock, [&] { return mill_pending_ || mill_stop_; });
    // Stop is honoured only when no work is pending, so a request made before Close still gets its
    // pass.
    if (!mill_pending_) return;
    mill_pending_ = false;
    // The lock is released during the pass, so StartMill can queue another one; that request
    // causes one more pass afterwards.
    lock.unlock();
    base::Status s = MillOnce(path_, opt_);
    lock.lock();
    if (!s && !mill_error_) mill_error_ = s.error();
  }
}

base::Status RotatingWriter::Close() {
  std::lock_guard lock(mu_);
  // The file is closed before the mill is stopped; an error from the file takes precedence over an
  // error from the mill.
  base::Status result = file_.Close();
  if (mill_.joinable()) {
    {
      std::lock_guard ml(mill_mu_);
      mill_stop_ = true;
    }
    mill_cv_.notify_one();
    mill_.join();
    // The joined thread is replaced with an empty one, so a Write after Close can start a new
    // mill.
    mill_ = std::thread();
  }
  std::lock_guard ml(mill_mu_);
  // Cleared so that a mill started later does not exit at once.
  mill_stop_ = false;
  if (mill_error_ && result) result = std::unexpected(*mill_error_);
  mill_error_.reset();
  return result;
}

// ---- Logger ----

Logger::Logger(std::unique_ptr<RotatingWriter> out, NowFunc now)
    : out_(std::move(out)), now_(std::move(now)) {}

void Logger::Info(std::string_view msg, std::initializer_list<Attr> attrs) {
  (void)Log(LogLevel::kInfo, msg, attrs);
}
void Logger::Warn(std::string_view msg, std::initializer_list<Attr> attrs) {
  (void)Log(LogLevel::kWarn, msg, attrs);
}
void Logger::Error(std::string_view msg, std::initializer_list<Attr> attrs) {
  (void)Log(LogLevel::kError, msg, attrs);
}

base::Status Logger::Log(LogLevel level, std::string_view msg, std::initializer_list<Attr> attrs) {
  std::lock_guard lock(mu_);
  // Taken under the lock, so times never go backwards down the file.
  SysTime t = Now(now_);
  // line_ is a buffer reused across records and guarded by mu_.
  line_.clear();
  json::Writer w(line_, json::WriteOptions{.final_newline = true});
  w.BeginObject();
  w.Field("time", LogTime(t));
  w.Field("level", LevelName(level));
  w.Field("msg", msg);
  for (const Attr& a : attrs) {
    w.Key(a.key);
    WriteAttr(w, a.value);
  }
  w.EndObject();
  // A formatting failure is returned before anything is written.
  if (auto s = w.Finish(); !s) return s;
  // Without a writer, the record is formatted and then dropped.
  if (!out_) return {};
  return out_->Write(line_);
}

base::Status Logger::Close() {
  std::lock_guard lock(mu_);
  return out_ ? out_->Close() : base::Status{};
}

}  // namespace platform
