// FileStateMap: which spool files are being written, so that the re-senders skip
// them. Keyed by the file's base name (its start second). An entry expires 3600 s
// after it was last set; expired entries are purged at most every 36000 s, on use.
// Ages follow core::NowUnix(). Safe for concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace delivery {

// Whether a spool file is being written.
enum class FileOperate : bool { UnLock = false, Lock = true };

struct FileStateLock {
  std::mutex mu;
  FileOperate IsWriting = FileOperate::UnLock;  // guarded by mu
  std::string FileName;                         // constant after creation
};

class FileStateMap {
 public:
  static constexpr int64_t kExpireSeconds = 3600;
  static constexpr int64_t kPurgeSeconds = 36000;

  // Sets the flag of `name`, creating the entry if there is no live one, and
  // restarts the entry's expiry.
  void Set(const std::string& name, FileOperate flag);
  // The flag of the live entry of `name`; false when there is none.
  bool IsWriting(const std::string& name);
  // Live entries (for tests and inspection).
  size_t Size();

 private:
  struct Entry {
    std::shared_ptr<FileStateLock> state;
    int64_t set_at = 0;
  };
  void purgeLocked(int64_t now);

  std::mutex mu_;
  std::map<std::string, Entry> entries_;  // guarded by mu_
  int64_t last_purge_ = 0;                // guarded by mu_
};

// The process-wide table used by the spool writer and the re-senders.
FileStateMap& GetFileStateMap();

// ModifyFileState and GetFileState on the process-wide table.
void ModifyFileState(const std::string& name, FileOperate flag);
bool GetFileState(const std::string& name);

}  // namespace delivery
