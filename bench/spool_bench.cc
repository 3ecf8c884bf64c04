// Spool throughput: writing 1,000,000 values as record lines (batches of 1000,
// one open and close each, as the batcher writes), reading them back with
// decoding, and a bare line split of the same file for comparison.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench_values.h"
#include "delivery/spool_reader.h"
#include "delivery/spool_record.h"
#include "delivery/spool_writer.h"
#include "support/temp_dir.h"

namespace {

// kBatch must divide kValues (here 1000 batches of 1000), since both batching loops slice up to at
// + kBatch without clamping to the end.
constexpr size_t kValues = 1000000;
constexpr size_t kBatch = 1000;

// Built on first call and never destroyed, so every benchmark shares the same million values and
// their construction stays outside every timed loop.
const std::vector<metrics::MetricValue>& Values() {
  static const auto* values =
      new std::vector<metrics::MetricValue>(bench::RealisticValues(kValues));
  return *values;
}

// Removed with its content when the benchmark ends.
const std::string& Dir() {
  static const test::TempDir dir;
  return dir.path();
}

// The one spool file shared by the read and split benchmarks; the write benchmark uses its own
// path in the same directory.
std::string SpoolPath() { return Dir() + "/1700000000"; }

// Removes the earlier file first, then passes each batch to its own StoreThroughBuff call on the
// same path, so the readers can expect exactly kValues lines.
void WriteSpool(const std::string& path) {
  std::filesystem::remove(path);
  const auto& values = Values();
  for (size_t at = 0; at < values.size(); at += kBatch) {
    std::vector<metrics::MetricValue> batch(values.begin() + at, values.begin() + at + kBatch);
    delivery::StoreThroughBuff(path, batch);
  }
}

void BM_SpoolWrite(benchmark::State& state) {
  const auto& values = Values();
  // The batches are copied out before the loop so that only the writes fall inside the timing.
  std::vector<std::vector<metrics::MetricValue>> batches;
  for (size_t at = 0; at < values.size(); at += kBatch) {
    batches.emplace_back(values.begin() + at, values.begin() + at + kBatch);
  }
  const std::string path = Dir() + "/write";
  for (auto _ : state) {
    // The removal is untimed; each iteration then writes all 1000 batches into a fresh file.
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    for (const auto& batch : batches) delivery::StoreThroughBuff(path, batch);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
  // Size of the file left by the last iteration, in decimal megabytes (bytes / 1e6).
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove(path);
}
BENCHMARK(BM_SpoolWrite)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SpoolReadDecode(benchmark::State& state) {
  const std::string path = SpoolPath();
  // Always rewrites the file, so decoding reads what the current writer produces.
  WriteSpool(path);
  size_t decoded = 0;
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    delivery::SpoolLineReader reader(fd);
    std::vector<metrics::MetricValue> slice;
    // Decoded values are gathered in slices of 1000 and handed to DoNotOptimize, so the decoding
    // work cannot be dropped.
    slice.reserve(1000);
    std::string_view line;
    absl::Status error;
    decoded = 0;
    while (reader.Next(&line, &error) == delivery::SpoolLineReader::Result::kLine) {
      metrics::MetricValue v;
      // A line that fails to decode is skipped and not counted, so the check after the loop
      // reports it.
      if (delivery::DecodeSpoolRecord(line, reader.capacity(), &v).ok()) {
        slice.push_back(std::move(v));
        ++decoded;
      }
      if (slice.size() == 1000) {
        benchmark::DoNotOptimize(slice.data());
        slice.clear();
      }
    }
    ::close(fd);
  }
  // Only the last iteration's count is checked; every iteration reads the same file.
  if (decoded != kValues) state.SkipWithError("not every line decoded");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_SpoolReadDecode)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SpoolLineSplit(benchmark::State& state) {
  const std::string path = SpoolPath();
  // Reuses the file left by BM_SpoolReadDecode when both run in one process, and writes it when
  // this benchmark runs alone.
  if (!std::filesystem::exists(path)) WriteSpool(path);
  size_t lines = 0;
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    delivery::SpoolLineReader reader(fd);
    std::string_view line;
    absl::Status error;
    lines = 0;
    while (reader.Next(&line, &error) == delivery::SpoolLineReader::Result::kLine) {
      benchmark::DoNotOptimize(line.data());
      ++lines;
    }
    ::close(fd);
  }
  if (lines != kValues) state.SkipWithError("line count differs");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_SpoolLineSplit)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
