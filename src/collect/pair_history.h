// A history of the two newest readings of each named thing of one kind (a disk, a
// network interface): per name the newest reading and the one before it, which the
// rate collectors turn into per-second figures. One task writes, any number read;
// safe for concurrent use.
//
// `Traits` says how readings of the kind are named and shifted in:
//   struct Traits {
//     using Reading = ...;
//     // The name a reading is kept under.
//     static std::string_view Name(const Reading& r);
//     // True when the held newest reading still stands against `next` of the same
//     // name, so that the name's pair is left as it is.
//     static bool Stands(const Reading& held, const Reading& next);
//   };
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace collect {

template <typename Traits>
class PairHistory {
 public:
  using Reading = typename Traits::Reading;
  // [newest, previous]; previous is empty until the name has been read twice.
  using Pair = std::pair<Reading, std::optional<Reading>>;
  using Table = std::map<std::string, Pair, std::less<>>;

  // Shifts one whole reading in: each record becomes its name's newest reading and
  // the newest before it the previous one, unless Traits::Stands keeps the pair. A
  // name absent from `reading` is dropped with its pair: a disk or interface that
  // went away must not go on reporting its last window.
  void Update(std::vector<Reading> reading) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    Table next;
    for (Reading& r : reading) {
      const std::string_view name = Traits::Name(r);
      if (auto held = table_.find(name); held != table_.end()) {
        auto node = table_.extract(held);
        Shift(node.mapped(), r);
        next.insert(std::move(node));
      } else if (auto again = next.find(name); again != next.end()) {
        Shift(again->second, r);  // the name is listed twice in one reading
      } else {
        std::string key(name);
        next.emplace(std::move(key), Pair{std::move(r), std::nullopt});
      }
    }
    table_.swap(next);  // what is left in `next` vanished from the reading
  }

  // A copy of the table.
  Table Get() const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::ReaderMutexLock lock(&mu_);
    return table_;
  }

  // Calls fn(table) under the read lock, so that a whole collector pass sees one
  // state of the table; `fn` must not keep references into it.
  template <typename Fn>
  void Read(Fn&& fn) const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::ReaderMutexLock lock(&mu_);
    fn(static_cast<const Table&>(table_));
  }

 private:
  static void Shift(Pair& pair, Reading& next) {
    if (Traits::Stands(pair.first, next)) return;
    pair.second = std::move(pair.first);
    pair.first = std::move(next);
  }

  mutable absl::Mutex mu_;
  Table table_ ABSL_GUARDED_BY(mu_);
};

}  // namespace collect
