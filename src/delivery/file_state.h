// FileStateMap: which spool files are being written, so that the re-senders skip
// them. Keyed by the file's base name (its start second). An entry expires 3600 s
// after it was last set; expired entries are purged at most every 36000 s, on use.
// Ages follow core::NowUnix(). Safe for concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace delivery {

// Whether a spool file is being written.
enum class FileOperate : bool { UnLock = false, Lock = true };

struct FileStateLock {
  absl::Mutex mu;
  FileOperate IsWriting ABSL_GUARDED_BY(mu) = FileOperate::UnLock;
  std::string FileName;  // constant after creation
};

class FileStateMap {
 public:
  static constexpr int64_t kExpireSeconds = 3600;
  static constexpr int64_t kPurgeSeconds = 36000;

  // Sets the flag of `name`, creating the entry if there is no live one, and
  // restarts the entry's expiry.
  void Set(const std::string& name, FileOperate flag) ABSL_LOCKS_EXCLUDED(mu_);
  // The flag of the live entry of `name`; false when there is none.
  bool IsWriting(const std::string& name) ABSL_LOCKS_EXCLUDED(mu_);
  // Live entries (for tests and inspection).
  size_t Size() ABSL_LOCKS_EXCLUDED(mu_);

 private:
  struct Entry {
    std::shared_ptr<FileStateLock> state;
    int64_t set_at = 0;
  };
  void purgeLocked(int64_t now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // An entry's own mutex is taken only after mu_ is released.
  absl::Mutex mu_;
  std::map<std::string, Entry> entries_ ABSL_GUARDED_BY(mu_);
  int64_t last_purge_ ABSL_GUARDED_BY(mu_) = 0;
};

// The process-wide table used by the spool writer and the re-senders.
FileStateMap& GetFileStateMap();

// ModifyFileState and GetFileState on the process-wide table.
void ModifyFileState(const std::string& name, FileOperate flag);
bool GetFileState(const std::string& name);

}  // namespace delivery
