// Targets for the kernel-log monitoring: the syslog line parser, and the rule
// matcher with rules taken from the input.
#include <memory>
#include <string>
#include <string_view>

#include "collect/kernel_log_line.h"
#include "collect/kernel_log_match.h"
#include "core/klog_conf.h"
#include "fuzz_target.h"

// One line of /var/log/messages, in a leap year so "Feb 29" is a date.
AGENT_FUZZ_TARGET(syslog_line) { (void)collect::analysisKlogStringInYear(data, 2024); }

// First line: rule patterns separated by tabs; the rest: the message to match.
AGENT_FUZZ_TARGET(kernel_log_match) {
  auto [patterns, message] = fuzz::SplitFirstLine(data);
  auto rules = std::make_shared<core::KlogConfList>();
  for (std::string_view pattern : fuzz::SplitOn(patterns, '\t')) {
    core::KlogConf& rule = rules->emplace_back();
    rule.Name = std::string(pattern);
  }
  collect::KlogPatterns compiled(std::move(rules));
  (void)compiled.FirstMatch(message);
}
