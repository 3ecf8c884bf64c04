#include "core/file_follower.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/clock.h"
#include "core/file.h"
#include "core/log.h"

namespace core {
namespace {

// Events of the followed file itself: growth and truncation, and its leaving the
// name (after which the directory watch tells of the new file).
constexpr uint32_t kFileMask = IN_MODIFY | IN_MOVE_SELF | IN_DELETE_SELF;
// Events of the directory that can give the name a new file. Writes to the other
// files of the directory are not watched, so a busy /var/log costs nothing.
constexpr uint32_t kDirMask = IN_CREATE | IN_MOVED_TO;
// How long a wait lasts before the process stop flag is looked at again.
constexpr int kStopCheckMillis = 1000;

constexpr size_t kReadChunk = 64 * 1024;

// "/var/log" of "/var/log/messages", "/" of "/messages", "." of "messages".
std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

FileFollower::FileFollower(std::string path)
    : path_(std::move(path)), dir_(DirName(path_)), base_(BaseName(path_)) {
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

FileFollower::~FileFollower() {
  CloseFile();
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void FileFollower::Stop() {
  stop_.store(true, std::memory_order_release);
  if (stop_fd_ >= 0) {
    const uint64_t one = 1;
    ssize_t n = ::write(stop_fd_, &one, sizeof one);
    (void)n;  // the counter only fails to grow when already huge: Run is woken anyway
  }
}

bool FileFollower::Stopping() const {
  return stop_.load(std::memory_order_acquire) || StopRequested();
}

absl::Status FileFollower::Run(const LineFn& fn) {
  if (stop_fd_ < 0) return ErrnoError("eventfd", path_, EMFILE);
  if (base_.empty()) return absl::InvalidArgumentError("follow " + path_ + ": not a file name");
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) return ErrnoError("inotify_init1", path_, errno);
  if (::inotify_add_watch(inotify_fd_, dir_.c_str(), kDirMask | IN_ONLYDIR) < 0) {
    return ErrnoError("inotify_add_watch", dir_, errno);
  }
  Sync(fn);
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (!Stopping()) {
    const int n = ::poll(fds, 2, kStopCheckMillis);
    if (n < 0 && errno != EINTR) return ErrnoError("poll", path_, errno);
    if (n <= 0) continue;
    if (fds[1].revents != 0) break;
    if (TakeEvents()) Sync(fn);
  }
  return absl::OkStatus();
}

bool FileFollower::TakeEvents() {
  alignas(inotify_event) char buf[16 * 1024];
  bool relevant = false;
  while (true) {
    const ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        relevant = true;  // events were lost: look at everything again
      } else if (file_wd_ >= 0 && ev->wd == file_wd_) {
        relevant = true;
      } else if (ev->len > 0 && base_ == ev->name) {  // name is NUL-padded
        relevant = true;
      }
    }
  }
  return relevant;
}

void FileFollower::Sync(const LineFn& fn) {
  // Bounded: each round either settles or opens a newer file than the last one.
  for (int round = 0; round < 8 && !Stopping(); ++round) {
    if (fd_ < 0) {
      if (!OpenFile()) return;
    }
    ReadAvailable(fn);
    if (fd_ < 0) continue;  // a read error closed it: open again
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) return;  // renamed or deleted: keep the old file
    if (st.st_dev == dev_ && st.st_ino == ino_) return;
    // The name belongs to a new file. What the old one still held was read above.
    CloseFile();
  }
}

bool FileFollower::OpenFile() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (!warned_missing_) {
      WARNF("[core][FileFollower] %s does not exist yet, waiting for it\n", path_);
      warned_missing_ = true;
    }
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  offset_ = 0;
  line_no_ = 0;
  partial_.clear();
  cut_ = false;
  warned_missing_ = false;
  // Watching by name may catch a newer file than the one just opened; Sync then
  // sees the name's new inode and moves on to it.
  file_wd_ = ::inotify_add_watch(inotify_fd_, path_.c_str(), kFileMask);
  return true;
}

void FileFollower::CloseFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // The watch of a deleted file is gone already; that failure is expected.
  if (file_wd_ >= 0 && inotify_fd_ >= 0) ::inotify_rm_watch(inotify_fd_, file_wd_);
  file_wd_ = -1;
  partial_.clear();
  cut_ = false;
}

void FileFollower::ReadAvailable(const LineFn& fn) {
  struct stat st;
  if (::fstat(fd_, &st) == 0 && st.st_size < offset_) {
    // Truncated in place: the file starts over.
    offset_ = 0;
    line_no_ = 0;
    partial_.clear();
    cut_ = false;
  }
  char buf[kReadChunk];
  while (!Stopping()) {
    const ssize_t n = ::pread(fd_, buf, sizeof buf, offset_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      WARNF("[core][FileFollower] read %s failed: %s\n", path_, std::strerror(errno));
      CloseFile();
      return;
    }
    if (n == 0) return;
    offset_ += n;
    Consume(buf, static_cast<size_t>(n), fn);
  }
}

void FileFollower::Consume(const char* data, size_t size, const LineFn& fn) {
  while (size > 0 && !Stopping()) {
    const void* nl = std::memchr(data, '\n', size);
    const size_t piece = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : size;
    if (nl && partial_.empty() && !cut_ && piece <= kMaxLineBytes) {
      fn(std::string_view(data, piece), ++line_no_);  // the whole line is in the chunk
    } else {
      if (!cut_) {
        const size_t room = kMaxLineBytes - partial_.size();
        if (piece > room) {
          partial_.append(data, room);
          cut_ = true;
        } else {
          partial_.append(data, piece);
        }
      }
      if (!nl) return;
      fn(partial_, ++line_no_);
      partial_.clear();
      cut_ = false;
    }
    data += piece + 1;
    size -= piece + 1;
  }
}

}  // namespace core
