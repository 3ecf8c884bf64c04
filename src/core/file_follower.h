// Follows one named file as it grows and across rotation, the way a log reader
// does: lines are delivered from the file's first byte, and when the name is given
// to a new file (rename rotation, delete and recreate) or the file is truncated in
// place, reading starts again at the new file's first byte. Changes are learnt from
// inotify watches on the file and on its directory; nothing polls the file.
//
// One thread calls Run and receives the lines; Stop may be called from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace core {

class FileFollower {
 public:
  // The longest part of one line the follower holds. A line that grows beyond it
  // without a line feed is cut: its first kMaxLineBytes bytes are delivered as the
  // line when the line feed arrives, the rest is dropped. Kernel log lines are far
  // shorter; the bound keeps a file without line feeds from filling the memory.
  static constexpr size_t kMaxLineBytes = 1 << 20;

  // Receives one complete line without its line feed, and its number counted from
  // 1 since the file was (re)opened. Runs on the thread that called Run.
  using LineFn = std::function<void(std::string_view line, int64_t number)>;

  explicit FileFollower(std::string path);
  ~FileFollower();
  FileFollower(const FileFollower&) = delete;
  FileFollower& operator=(const FileFollower&) = delete;

  const std::string& path() const { return path_; }

  // Follows the file, calling `fn` for every complete line, until Stop is called
  // or the process stops (core::RequestStop; noticed within a second). While the
  // file does not exist the follower waits for it with one WARN line
  //   "[core][FileFollower] <path> does not exist yet, waiting for it\n"
  // and starts reading when it appears.
  // Gives OK after a stop; an error when the watches cannot be set up (no inotify,
  // the file's directory missing), in which case no line was delivered.
  // Call at most once.
  absl::Status Run(const LineFn& fn);

  // Makes Run return promptly: at once while it waits, after the current line while
  // it delivers. Safe from any thread, before or during Run.
  void Stop();

 private:
  bool Stopping() const;
  // Reads what is new, follows a truncation or a replacement of the file, opens the
  // file when it has appeared.
  void Sync(const LineFn& fn);
  bool OpenFile();
  void CloseFile();
  // Delivers every complete line up to the end of the open file.
  void ReadAvailable(const LineFn& fn);
  void Consume(const char* data, size_t size, const LineFn& fn);
  // Drains the inotify queue; true when an event concerns the followed file.
  bool TakeEvents();

  // Constant after construction.
  const std::string path_;
  const std::string dir_;   // directory watched for the name's (re)appearance
  const std::string base_;  // the name within dir_
  int stop_fd_ = -1;        // eventfd written by Stop

  std::atomic<bool> stop_{false};

  // Used by the Run thread only.
  int inotify_fd_ = -1;
  int file_wd_ = -1;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t offset_ = 0;      // bytes read from the open file
  int64_t line_no_ = 0;   // number of the last delivered line
  std::string partial_;   // the line being read, before its line feed
  bool cut_ = false;      // partial_ reached kMaxLineBytes; dropping to the line feed
  bool warned_missing_ = false;
};

}  // namespace core
