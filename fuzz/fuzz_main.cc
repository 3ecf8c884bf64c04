// The entry points libFuzzer calls, shared by every target. The binary is started as
//   fuzz_targets <target> [libFuzzer flags] [corpus dirs or files]
//   fuzz_targets --list      (the targets' names, one a line)
// LLVMFuzzerInitialize takes the target's name off the command line before
// libFuzzer reads its flags, and leaves it in AGENT_FUZZ_TARGET so that the
// processes libFuzzer starts itself (-fork, -merge) run the same target.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/log.h"
#include "fuzz_target.h"

namespace fuzz {
namespace {

constexpr char kTargetVariable[] = "AGENT_FUZZ_TARGET";

std::map<std::string, TargetFn>& Targets() {
  static auto* targets = new std::map<std::string, TargetFn>;
  return *targets;
}

TargetFn selected = nullptr;
std::string* log_dir = nullptr;

void PrintTargets(const char* program) {
  std::fprintf(stderr, "usage: %s <target> [libFuzzer flags] [corpus...]\ntargets:", program);
  for (const auto& [name, fn] : Targets()) std::fprintf(stderr, " %s", name.c_str());
  std::fprintf(stderr, "\n");
}

void RemoveLogDir() {
  core::ShutdownLogger();
  std::error_code ec;
  std::filesystem::remove_all(*log_dir, ec);
}

// Decoders log what they refuse. The agent log is pointed at a scratch directory
// (so nothing is written where the fuzzer runs) and silenced: formatting and
// queueing a line per input would cost more than the decoding itself.
void SilenceAgentLog() {
  std::string dir = (std::filesystem::temp_directory_path() / "agent-fuzz-log.XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  if (absl::Status st = core::InitLogger(dir, "fuzz_", ".log", 1, "error"); !st.ok()) {
    std::fprintf(stderr, "agent log: %s\n", std::string(st.message()).c_str());
    std::exit(2);
  }
  core::GetLogger().SetOutputLevel(static_cast<int>(core::Level::kError) + 1);
  log_dir = new std::string(dir);
  std::atexit(RemoveLogDir);
}

}  // namespace

bool RegisterTarget(const char* name, TargetFn fn) {
  Targets()[name] = fn;
  return true;
}

std::pair<std::string_view, std::string_view> SplitFirstLine(std::string_view data) {
  const size_t lf = data.find('\n');
  if (lf == std::string_view::npos) return {data, {}};
  return {data.substr(0, lf), data.substr(lf + 1)};
}

std::vector<std::string_view> SplitOn(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  for (size_t begin = 0;;) {
    const size_t end = text.find(sep, begin);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(begin));
      return pieces;
    }
    pieces.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  using fuzz::Targets;
  if (*argc > 1 && std::string_view((*argv)[1]) == "--list") {
    for (const auto& [target, fn] : Targets()) std::printf("%s\n", target.c_str());
    std::exit(0);
  }
  const char* name = nullptr;
  if (*argc > 1 && Targets().count((*argv)[1]) > 0) {
    name = (*argv)[1];
    // Drop the name so that libFuzzer sees only its own arguments.
    for (int i = 1; i + 1 < *argc; ++i) (*argv)[i] = (*argv)[i + 1];
    --*argc;
    (*argv)[*argc] = nullptr;
  } else if (const char* env = std::getenv(fuzz::kTargetVariable); env != nullptr) {
    name = env;
  }
  auto it = name == nullptr ? Targets().end() : Targets().find(name);
  if (it == Targets().end()) {
    if (name != nullptr) std::fprintf(stderr, "unknown fuzz target: %s\n", name);
    fuzz::PrintTargets((*argv)[0]);
    std::exit(2);
  }
  fuzz::selected = it->second;
  setenv(fuzz::kTargetVariable, it->first.c_str(), 1);
  fuzz::SilenceAgentLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::selected(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
