#include "core/compilerstore/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/base/text.h"
#include "core/compilerstore/files.h"
#include "core/taskprogress/store.h"

namespace compilerstore {

namespace {

constexpr std::string_view kPhase = "checking-files";
// Listing bytes asked of the kernel at a time, so a huge folder is never listed whole.
constexpr size_t kListingBuffer = 32 * 1024;

std::unexpected<base::Error> Refuse(std::string message) {
  return base::Fail(base::Code::kInvalid, std::move(message));
}

// Opens `name` below `dir` never following a link (a link fails as one) and never waiting on a
// FIFO or device.
base::Result<platform::File> OpenBeneath(int dir, std::string_view name, int flags) {
  const std::string n(name);
  int fd;
  do {
    fd = ::openat(dir, n.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return platform::File(fd);
  if (errno == ELOOP) return Refuse(kErrLinks);
  return base::FailSys("open " + n, errno);
}

// Counts the work a walker handed over (jobs to hashers, subfolders to tasks) and waits for it.
class Pending {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++n_;
  }
  void Done() {
    std::lock_guard lock(mu_);
    if (--n_ == 0) cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return n_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t n_ = 0;
};

// A hashing job handed from a walker to a hasher.
struct input {
  int parent = -1;  // open handle of the folder holding the file, kept open by the walker
  std::string name;
  std::string relative;
  std::string digest;
  Pending* done = nullptr;
};

// The shared state of one verification.
class Verification {
 public:
  Verification(const base::Context& ctx, const ExpectedInputs& expected)
      : caller_(ctx), ctx_(ctx.WithCancel()), expected_(expected) {}

  // Keeps the first failure and stops every task.
  void Fail(base::Error e) {
    {
      std::lock_guard lock(err_mu_);
      if (!first_) first_ = std::move(e);
    }
    ctx_.Cancel();
  }

  base::Result<std::vector<File>> Run(const platform::Root& root) {
    taskprogress::Report(ctx_, kPhase, 0, static_cast<int64_t>(expected_.size()), "files");
    std::vector<std::thread> hashers;
    const size_t wanted = std::min(expected_.size(), kTreeHashers);
    for (size_t i = 0; i < wanted; ++i) {
      try {
        hashers.emplace_back([this] { Hash(); });
      } catch (const std::system_error& e) {
        if (hashers.empty()) Fail(base::SysError("start hasher", e.code().value()));
        break;  // fewer hashers take the same jobs
      }
    }
    auto top = OpenBeneath(root.fd(), ".", O_DIRECTORY);
    if (!top) {
      Fail(std::move(top.error()));
    } else {
      base::Failures walked;
      walked.Add(Walk(top->fd(), "", 0));
      walked.Add(top->Close());
      if (auto s = std::move(walked).Result(); !s) Fail(std::move(s.error()));
    }
    {
      std::lock_guard lock(queue_mu_);
      closed_ = true;
      for (Idle* h : idle_) h->cv.notify_one();
    }
    for (auto& t : hashers) t.join();
    ctx_.Cancel();
    std::lock_guard lock(err_mu_);
    if (first_) return std::unexpected(std::move(*first_));
    if (results_.size() != expected_.size()) return Refuse(kErrInputsMissing);
    if (caller_.Done()) return std::unexpected(*caller_.Err());
    return std::move(results_);
  }

 private:
  // Walks the open folder `dir` (relative name `prefix`) at `depth`; returns once every job and
  // subfolder task it started has ended, since they use `dir`.
  base::Status Walk(int dir, const std::string& prefix, int depth) {
    Pending jobs;
    std::vector<std::thread> subwalks;
    auto result = List(dir, prefix, depth, jobs, subwalks);
    jobs.Wait();
    for (auto& t : subwalks) t.join();
    return result;
  }

  base::Status List(int dir, const std::string& prefix, int depth, Pending& jobs,
                    std::vector<std::thread>& subwalks) {
    if (depth > kMaxTreeDepth) return Refuse(kErrDepth);
    auto buffer = std::make_unique_for_overwrite<char[]>(kListingBuffer);
    for (;;) {
      const long got = ::syscall(SYS_getdents64, dir, buffer.get(), kListingBuffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return base::FailSys("list " + (prefix.empty() ? std::string(".") : prefix), errno);
      }
      if (got == 0) return {};
      for (long at = 0; at < got;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
        at += d->d_reclen;
        const std::string_view name(d->d_name);
        if (name == "." || name == "..") continue;
        if (ctx_.Done()) return std::unexpected(*ctx_.Err());
        auto s = Entry(dir, prefix, depth, name, d->d_type, jobs, subwalks);
        if (!s) return s;
      }
    }
  }

  base::Status Entry(int dir, const std::string& prefix, int depth, std::string_view name,
                     unsigned char type, Pending& jobs, std::vector<std::thread>& subwalks) {
    std::string relative = prefix.empty() ? std::string(name) : prefix + "/" + std::string(name);
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dir, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return base::FailSys("stat " + relative, errno);
      }
      type = S_ISLNK(st.st_mode)   ? DT_LNK
             : S_ISDIR(st.st_mode) ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_UNKNOWN;
    }
    if (type == DT_LNK) return Refuse(kErrLinks);
    if (type == DT_DIR) return Folder(dir, std::move(relative), depth, name, subwalks);
    if (depth == 0 && name == kReceiptFile) return {};
    auto want = expected_.find(relative);
    if (want == expected_.end() || type != DT_REG) {
      return Refuse(kErrUnexpectedInput + relative);
    }
    {
      std::lock_guard lock(seen_mu_);
      if (!seen_.insert(base::ToLowerUnicode(relative)).second) return Refuse(kErrCaseAmbiguous);
    }
    jobs.Add();
    if (!Hand(input{dir, std::string(name), std::move(relative), want->second, &jobs})) {
      jobs.Done();
      return std::unexpected(*ctx_.Err());
    }
    return {};
  }

  base::Status Folder(int dir, std::string relative, int depth, std::string_view name,
                      std::vector<std::thread>& subwalks) {
    if (relative != "source" && !relative.starts_with("source/")) {
      return Refuse(kErrUnexpectedDirectory + relative);
    }
    auto opened = capsuleChildDirectory(dir, name);
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto child = std::make_shared<platform::File>(std::move(*opened));
    const auto walk = [this, child, relative, depth] {
      base::Failures walked;
      walked.Add(Walk(child->fd(), relative, depth + 1));
      walked.Add(child->Close());
      return std::move(walked).Result();
    };
    if (walkers_.try_acquire()) {
      try {
        subwalks.emplace_back([this, walk] {
          if (auto s = walk(); !s) Fail(std::move(s.error()));
          walkers_.release();
        });
        return {};
      } catch (const std::system_error&) {
        walkers_.release();  // no task to be had: walk it here
      }
    }
    return walk();
  }

  // Hands `job` to a hasher, waiting until one takes it; false when the context ended first. A
  // hasher that already waits receives the job at once, as an unbuffered channel hands a value
  // to a waiting receiver, so the walker goes on without waiting to be woken.
  bool Hand(input job) {
    std::unique_lock lock(queue_mu_);
    if (!idle_.empty()) {
      Idle* h = idle_.back();
      idle_.pop_back();
      h->job = std::move(job);
      h->cv.notify_one();
      return true;
    }
    Offer offer{std::move(job)};
    offers_.push_back(&offer);
    if (ctx_.Wait(walker_cv_, lock, [&] { return offer.taken; })) return true;
    if (offer.taken) return true;
    std::erase(offers_, &offer);  // nobody took it
    return false;
  }

  // The next job, or nullopt once the queue is closed.
  std::optional<input> Take() {
    std::unique_lock lock(queue_mu_);
    if (!offers_.empty()) {
      Offer* o = offers_.front();
      offers_.pop_front();
      o->taken = true;
      walker_cv_.notify_all();
      return std::move(o->job);
    }
    if (closed_) return std::nullopt;
    Idle self;
    idle_.push_back(&self);
    self.cv.wait(lock, [&] { return self.job || closed_; });
    if (!self.job) std::erase(idle_, &self);
    return std::move(self.job);
  }

  void Hash() {
    while (auto job = Take()) {
      if (!ctx_.Done()) {
        if (auto s = HashOne(*job); !s) Fail(std::move(s.error()));
      }
      job->done->Done();
    }
  }

  base::Status HashOne(const input& job) {
    auto opened = capsuleFileFromDirectory(job.parent, job.name);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (auto hook = std::static_pointer_cast<const TreeHashHook>(ctx_.Value(&kTreeHashHook))) {
      (*hook)(job.relative);
    }
    // Linux cannot keep writers out while the file is read: read one byte past the size seen at
    // open and look at the size again afterwards, so growth and truncation are both caught.
    auto sum = checksum(ctx_, base::LimitReader(platform::FileReader(opened->file.fd()),
                                                static_cast<uint64_t>(opened->bytes) + 1));
    struct stat after;
    const bool resized = ::fstat(opened->file.fd(), &after) != 0 || after.st_size != opened->bytes;
    base::Failures hashed;
    if (!sum) hashed.Add(std::unexpected(std::move(sum.error())));
    hashed.Add(opened->file.Close());
    if (auto s = std::move(hashed).Result(); !s) return s;
    if (resized || sum->sha256 != job.digest || sum->bytes != opened->bytes) {
      return std::unexpected(mismatch(job.relative));
    }
    std::lock_guard lock(results_mu_);
    results_.push_back(File{job.relative, std::move(sum->sha256), sum->bytes, false});
    taskprogress::Report(ctx_, kPhase, static_cast<int64_t>(results_.size()),
                         static_cast<int64_t>(expected_.size()), "files");
    return {};
  }

  const base::Context caller_;
  const base::Context ctx_;  // derived from caller_, cancelled by the first failure
  const ExpectedInputs& expected_;

  std::mutex err_mu_;
  std::optional<base::Error> first_;  // guarded by err_mu_

  std::mutex results_mu_;
  std::vector<File> results_;  // guarded by results_mu_

  std::mutex seen_mu_;
  std::unordered_set<std::string> seen_;  // lower-case relative names, guarded by seen_mu_

  // The unbuffered job queue: a job passes only from a walker to a hasher that takes it, either
  // a hasher waiting idle or one that finds the walker waiting with its offer.
  struct Idle {
    std::optional<input> job;
    std::condition_variable cv;
  };
  struct Offer {
    input job;
    bool taken = false;
  };
  std::mutex queue_mu_;
  std::condition_variable_any walker_cv_;  // an offer was taken
  std::vector<Idle*> idle_;                // guarded by queue_mu_
  std::deque<Offer*> offers_;              // guarded by queue_mu_
  bool closed_ = false;                    // guarded by queue_mu_

  std::counting_semaphore<kTreeWalkers> walkers_{kTreeWalkers};
};

}  // namespace

base::Result<CapsuleFile> capsuleFileFromDirectory(int dir, std::string_view name) {
  if (!safeName(name) || name.find('/') != std::string_view::npos) {
    return Refuse(kErrSingleInputName);
  }
  auto file = OpenBeneath(dir, name, 0);
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) return base::FailSys("stat " + std::string(name), errno);
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxInputBytes) return Refuse(kErrBoundedInput);
  return CapsuleFile{std::move(*file), static_cast<int64_t>(st.st_size)};
}

base::Result<platform::File> capsuleChildDirectory(int dir, std::string_view name) {
  if (!safeName(name) || name.find('/') != std::string_view::npos) {
    return Refuse(kErrSingleDirectoryName);
  }
  auto folder = OpenBeneath(dir, name, O_DIRECTORY);
  if (!folder) {
    // A link (O_NOFOLLOW with O_DIRECTORY reports it as no folder) or another kind of entry.
    struct stat st;
    if (folder.error().sys != ENOTDIR) return folder;
    if (::fstatat(dir, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return Refuse(kErrLinks);
    }
    return Refuse(kErrPlainDirectory);
  }
  struct stat st;
  if (::fstat(folder->fd(), &st) != 0) return base::FailSys("stat " + std::string(name), errno);
  if (!S_ISDIR(st.st_mode)) return Refuse(kErrPlainDirectory);
  return folder;
}

base::Result<std::vector<File>> verifyCapsuleTree(const base::Context& ctx,
                                                  const platform::Root& root,
                                                  const ExpectedInputs& expected) {
  Verification v(ctx, expected);
  return v.Run(root);
}

}  // namespace compilerstore
