#include "delivery/spool_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/clock.h"
#include "core/file.h"
#include "core/log.h"
#include "delivery/delivery_settings.h"
#include "delivery/file_state.h"
#include "delivery/spool_record.h"
#include "telvanor3.pb.h"

namespace delivery {
namespace {

// The value in the protobuf text form, for error lines.
std::string ValueText(const metrics::MetricValue& v) {
  telvanor3::TransferRequest::MetricValue pb;
  pb.set_metric(v.Metric);
  pb.set_endpoint(v.Endpoint);
  pb.set_tags(v.Tags);
  pb.set_value(v.Value);
  pb.set_timestamp(v.Timestamp);
  pb.set_metrictype(v.MetricType);
  pb.set_frequency(v.Frequency);
  return pb.ShortDebugString();
}

// A 4096-byte write buffer over a file opened for appending. Once a write fails
// every later write fails with the same error; `committed()` is the file size up
// to the end of the last line written in full.
class BufferedAppender {
 public:
  static constexpr size_t kBufferBytes = 4096;

  BufferedAppender(int fd, int64_t start) : fd_(fd), written_(start), committed_(start) {}

  absl::Status Write(std::string_view data) {
    if (!error_.ok()) return error_;
    while (!data.empty()) {
      if (len_ == 0 && data.size() >= kBufferBytes) return writeOut(data);
      size_t n = std::min(kBufferBytes - len_, data.size());
      std::memcpy(buf_ + len_, data.data(), n);
      len_ += n;
      data.remove_prefix(n);
      if (len_ == kBufferBytes) {
        if (absl::Status st = Flush(); !st.ok()) return st;
      }
    }
    return absl::OkStatus();
  }

  absl::Status Flush() {
    if (!error_.ok()) return error_;
    absl::Status st = writeOut(std::string_view(buf_, len_));
    len_ = 0;
    return st;
  }

  int64_t committed() const { return committed_; }
  bool failed() const { return !error_.ok(); }

 private:
  absl::Status writeOut(std::string_view data) {
    std::string_view rest = data;
    while (!rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = absl::InternalError(std::string("write: ") + std::strerror(errno));
        return error_;
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
    size_t last_nl = data.rfind('\n');
    if (last_nl != std::string_view::npos) committed_ = written_ + last_nl + 1;
    written_ += data.size();
    return absl::OkStatus();
  }

  int fd_;
  char buf_[kBufferBytes];
  size_t len_ = 0;
  int64_t written_;
  int64_t committed_;
  absl::Status error_;
};

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

absl::Status ListSpoolDir(const std::string& dir, std::vector<std::string>* names) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return core::ErrnoError("open", dir, errno);
  while (true) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return core::ErrnoError("readdirent", dir, err);
      return absl::OkStatus();
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->emplace_back(e->d_name);
  }
}

bool PathExists(const std::string& path) { return core::IsExist(path); }

namespace {

// The size of the file up to the end of its last whole line: `size` itself when it
// ends in a line feed (or is empty), else the offset after the last line feed
// before it (0 when there is none). -1 on a read error.
int64_t WholeLinesEnd(int fd, int64_t size) {
  char block[4096];
  int64_t end = size;
  bool last = true;
  while (end > 0) {
    const int64_t from = std::max<int64_t>(0, end - static_cast<int64_t>(sizeof block));
    const ssize_t n = ::pread(fd, block, static_cast<size_t>(end - from), from);
    if (n != end - from) return -1;
    for (ssize_t i = n - 1; i >= 0; --i) {
      if (block[i] == '\n') return last && i == n - 1 ? size : from + i + 1;
      last = false;
    }
    end = from;
  }
  return 0;
}

}  // namespace

absl::Status CreateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return core::ErrnoError("open", path, errno);
  ::close(fd);
  return absl::OkStatus();
}

absl::Status ParseSpoolName(const std::string& name, int64_t* seconds) {
  const char* first = name.data();
  const char* last = name.data() + name.size();
  bool digits = !name.empty();
  for (char c : name) digits = digits && c >= '0' && c <= '9';
  if (!digits) return absl::InvalidArgumentError("parsing \"" + name + "\": invalid syntax");
  auto [end, ec] = std::from_chars(first, last, *seconds);
  if (ec != std::errc() || end != last) {
    return absl::InvalidArgumentError("parsing \"" + name + "\": value out of range");
  }
  return absl::OkStatus();
}

absl::Status ReadSpoolEntry(const std::string& dir, const std::string& name, int64_t* seconds) {
  if (absl::Status st = ParseSpoolName(name, seconds); !st.ok()) return st;
  const std::string path = dir + "/" + name;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return core::ErrnoError("lstat", path, errno);
  if (!S_ISREG(st.st_mode)) return absl::FailedPreconditionError("not a regular file");
  return absl::OkStatus();
}

void StoreThroughBuff(const std::string& path, const std::vector<metrics::MetricValue>& values) {
  const std::string base = BaseName(path);
  if (!base.empty()) ModifyFileState(base, FileOperate::Lock);
  struct Unmark {
    const std::string& base;
    ~Unmark() {
      if (!base.empty()) ModifyFileState(base, FileOperate::UnLock);
    }
  } unmark{base};

  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    ERRORF("[cache][storeThroughBuff] failed to open write file: %v\n",
           core::ErrnoError("open", path, errno));
    return;
  }
  off_t start = ::lseek(fd, 0, SEEK_END);
  if (start > 0) {
    // A record cut by a crash is unreadable already; appending behind it would
    // join it with the first new record and lose that one as well.
    const int64_t whole = WholeLinesEnd(fd, start);
    if (whole >= 0 && whole < start) {
      if (::ftruncate(fd, whole) == 0) {
        ERRORF("[cache][storeThroughBuff] %s ended in a cut line of %d bytes, cut off\n", path,
               static_cast<int64_t>(start - whole));
        start = whole;
      } else {
        ERRORF("[cache][storeThroughBuff] truncate %s error: %v\n", path,
               core::ErrnoError("truncate", path, errno));
      }
    }
  }
  BufferedAppender out(fd, start < 0 ? 0 : start);
  // Where each value's line ends in the file, so that after a failed write every
  // value that did not reach the file whole is named in an ERROR line, also those
  // that were still in the buffer when it failed.
  std::vector<int64_t> ends;
  ends.reserve(values.size());
  int64_t end = start < 0 ? 0 : start;
  std::string line;
  absl::Status error;
  for (const metrics::MetricValue& v : values) {
    line.clear();
    AppendSpoolRecord(line, v);
    end += static_cast<int64_t>(line.size());
    ends.push_back(end);
    if (absl::Status st = out.Write(line); !st.ok()) error = st;
  }
  if (absl::Status st = out.Flush(); !st.ok()) error = st;
  // A write that failed half-way leaves a cut line that would spoil the first
  // record of the next batch: cut the file back to its last whole line.
  if (out.failed() && start >= 0 && ::ftruncate(fd, out.committed()) != 0) {
    ERRORF("[cache][storeThroughBuff] truncate %s error: %v\n", path,
           core::ErrnoError("truncate", path, errno));
  }
  if (out.failed()) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (ends[i] > out.committed()) {
        ERRORF("[cache][storeThroughBuff] Write data: %v error: %v\n", ValueText(values[i]),
               error);
      }
    }
  }
  ::close(fd);
}

void SpoolWriter::startToStore(const std::string& dir,
                               const std::vector<metrics::MetricValue>& values) {
  // An empty batch (an empty send during a pause) leaves nothing to store or lose.
  if (values.empty()) return;
  if (dir.empty()) {
    ERRORF("[cache][startToStore] spool directory is not configured, %d values dropped\n",
           values.size());
    return;
  }
  absl::MutexLock lock(&mu_);
  const int64_t now = core::NowUnix();
  const int64_t stamp = storeTimeStamp_.load();
  std::string name;
  if (stamp == 0 || now - stamp > SplitTime()) {
    name = getDataFileNameLocked(dir);
    // A directory that cannot be used keeps the current file name, which may be
    // usable in the other spool directory; there is never a file named "0".
    if (name.empty() && stamp != 0) name = std::to_string(stamp);
  } else {
    name = std::to_string(stamp);
  }
  // The current name may come from the other spool directory: make sure this one
  // exists before a file is opened in it.
  if (!name.empty() && !PathExists(dir)) {
    if (absl::Status st = core::MakeDirs(dir, 0777); !st.ok()) {
      ERRORF("[cache][getDataFileName] Create directory: %s, err: %v\n", dir, st);
      name.clear();
    }
  }
  if (name.empty()) {
    ERRORF("[cache][startToStore] no spool file in %s, %d values dropped\n", dir, values.size());
    return;
  }
  StoreThroughBuff(dir + "/" + name, values);
}

std::string SpoolWriter::getDataFileName(const std::string& dir) {
  absl::MutexLock lock(&mu_);
  return getDataFileNameLocked(dir);
}

std::string SpoolWriter::getDataFileNameLocked(const std::string& dir) {
  const int64_t now = core::NowUnix();
  const std::string candidate = std::to_string(now);
  if (!PathExists(dir)) {
    if (absl::Status st = core::MakeDirs(dir, 0777); !st.ok()) {
      ERRORF("[cache][getDataFileName] Create directory: %s, err: %v\n", dir, st);
      return "";
    }
  }
  std::vector<std::string> names;
  if (absl::Status st = ListSpoolDir(dir, &names); !st.ok()) {
    ERRORF("[cache][getDataFileName] Find data dir err: %v\n", st);
    return "";
  }
  int64_t newest = -1;
  for (const std::string& name : names) {
    int64_t seconds = 0;
    if (absl::Status st = ReadSpoolEntry(dir, name, &seconds); !st.ok()) {
      ERRORF("[cache][getDataFileName] Invalid file Name: %s, err: %v\n", name, st);
      continue;
    }
    newest = std::max(newest, seconds);
  }
  if (newest >= 0 && now - newest <= SplitTime()) return std::to_string(newest);
  // No young file (or no spool file at all among the entries): start one.
  if (absl::Status st = CreateFile(dir + "/" + candidate); !st.ok()) {
    ERRORF("[cache][getDataFileName] Create file %s err: %v\n", candidate, st);
    return "";
  }
  storeTimeStamp_.store(now);
  return candidate;
}

SpoolWriter::RemoveOutcome SpoolWriter::RemoveDelivered(const std::string& path, int64_t size,
                                                        absl::Status* error) {
  absl::MutexLock lock(&mu_);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && st.st_size > size) return RemoveOutcome::kGrown;
  if (::unlink(path.c_str()) != 0) {
    *error = core::ErrnoError("remove", path, errno);
    return RemoveOutcome::kFailed;
  }
  return RemoveOutcome::kRemoved;
}

SpoolWriter& GetSpoolWriter() {
  static SpoolWriter* writer = new SpoolWriter();  // never destroyed: tasks use it to the end
  return *writer;
}

}  // namespace delivery
