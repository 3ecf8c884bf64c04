// Points the agent log at a fresh temporary directory for one test and reads back
// what was written. Used by the naming tests from the test thread.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "core/file.h"
#include "core/log.h"
#include "support/paths.h"

namespace naming {

class LogCapture {
 public:
  LogCapture() {
    // Under the build tree, which is disposable, so nothing piles up in /tmp.
    std::string base = test::BinaryDir() + "/test_logs";
    ::mkdir(base.c_str(), 0755);
    std::string templ = base + "/naming_XXXXXX";
    dir_ = ::mkdtemp(templ.data()) ? templ : base;
    core::InitLogger(dir_, "agent_", ".log", 50, "DEBUG");
  }
  // Everything logged so far.
  std::string Text() const {
    core::FlushLogger();
    auto text = core::ToString(core::GetLogger().path());
    return text.ok() ? *text : std::string();
  }
  // How many lines contain `needle`.
  int Count(const std::string& needle) const {
    int n = 0;
    std::string text = Text();
    for (size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size())) {
      ++n;
    }
    return n;
  }

 private:
  std::string dir_;
};

}  // namespace naming
