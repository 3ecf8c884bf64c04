/*
 * Runs the kernel-log follower. It waits for the first rules, then feeds every line of the
 * followed file to KernelLogLines. On each line numbered 1, KernelLogLines works out again from
 * the position file how many lines to skip. It then parses kernel lines, records keyword matches
 * as alarms and writes each parsed kernel line to the position file. CollectKernelLog joins the
 * configured file, the shared rule cache, the alarm list and the init flag into one task.
 */
#include "collect/kernel_log_follow.h"

#include <chrono>

#include "collect/kernel_log_line.h"
#include "collect/kernel_log_match.h"
#include "collect/kernel_log_record.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/log.h"

namespace collect {
namespace {

constexpr auto kInitLookEvery = std::chrono::seconds(3);

// The per-line work of the follower, with the skip count of the file now open.
class KernelLogLines {
 public:
  KernelLogLines(const KernelLogTask& task, std::string messages)
      : task_(task),
        messages_(std::move(messages)),
        record_(KernelRecordPath(task.dir)),
        matcher_(*task.rules) {}

  void OnLine(std::string_view line, int64_t number) {
    if (number == 1) skip_ = SkipCount();
    if (number <= skip_) return;
    std::optional<klogInfo> info = analysisKlogString(line);
    if (!info) return;
    if (std::optional<std::string> name = matcher_.errorKeywordMatch(info->message)) {
      DEBUGF("[sys][CollectKernelLog] match success update alarm,%s\n", line);
      task_.alarms->appendData(std::move(*name));
    }
    // Every parsed kernel line becomes the record, matched or not, so after a restart the skip
    // ends right at the last line handled.
    if (absl::Status st = WriteKernelRecord(record_, line); !st.ok()) {
      ERRORF("[sys][CollectKernelLog] Save log time failed,error: %v\n", st);
    }
  }

 private:
  // How many lines of the file just opened were processed before: up to the
  // recorded line when the file holds it, otherwise all it holds now.
  int64_t SkipCount() {
    INFOF("[sys][CollectKernelLog] Tail file, firstopen or reopen\n");
    absl::StatusOr<std::string> recorded = ReadKernelRecord(record_);
    if (!recorded.ok()) {
      ERRORF("[sys][CollectKernelLog] Read kernel.record failed,error: %v\n", recorded.status());
      const int64_t lines = CountFileLines(messages_);
      INFOF(
          "[sys][CollectKernelLog] Tail file, firstopen or reopen, not found kernel.record file "
          "offset: %d\n",
          lines);
      return lines;
    }
    // at is the 1-based number of the first line equal to the record (line feeds trimmed). A
    // result of 0 means the record was not found.
    if (const int64_t at = FindFileLine(messages_, *recorded); at > 0) {
      INFOF("[sys][CollectKernelLog] Tail file, firstopen or reopen, found [%s] in messages "
            "offset: %d\n",
            *recorded, at);
      return at;
    }
    int64_t lines = CountFileLines(messages_);
    // A 5-line file is skipped whole, but a 1-line file gives 0, so the single line of a fresh
    // file is still processed.
    if (lines == 1) lines = 0;  // a fresh file's first line is new
    INFOF("[sys][CollectKernelLog] Tail file, firstopen or reopen, not found [%s] in messages "
          "offset: %d\n",
          *recorded, lines);
    return lines;
  }

  // Borrowed. The object lives only inside FollowKernelLog, which holds the task for its whole
  // run.
  const KernelLogTask& task_;
  const std::string messages_;
  const std::string record_;
  KlogMatcher matcher_;
  int64_t skip_ = 0;
};

}  // namespace

void FollowKernelLog(const KernelLogTask& task, core::FileFollower& follower) {
  // Polls instead of blocking. A false from SleepFor means the process is stopping, and the task
  // ends without following.
  while (!task.inited()) {
    if (!core::SleepFor(kInitLookEvery)) return;
  }
  INFO("[sys][CollectKernelLog] Klog Config init finished,start to collect!");
  KernelLogLines lines(task, follower.path());
  absl::Status st = follower.Run(
      [&lines](std::string_view line, int64_t number) { lines.OnLine(line, number); });
  if (!st.ok()) ERRORF("[sys][CollectKernelLog] Tail file, error: %v\n", st);
}

void CollectKernelLog(const std::string& dir) {
  std::string messages = core::Config()->collector.klogfile;
  if (messages.empty()) messages = kDefaultKlogFile;
  core::FileFollower follower(std::move(messages));
  KernelLogTask task{dir, &core::KlogConfPointer(), &KernelLogCollector(), &core::KlogConfInited};
  FollowKernelLog(task, follower);
}

}  // namespace collect
