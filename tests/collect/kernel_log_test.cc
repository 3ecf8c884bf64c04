/*
 * Tests KlogMatcher and kernelLogAlarm. KlogMatcher checks a kernel message against the rules in a
 * KlogConfCache and returns the pattern of the first rule that matches. kernelLogAlarm gathers
 * appended rule names and turns them into gauge samples per rule. Rules are set through SetRules,
 * which numbers them from 1 in list order. The matcher sees later SetRules calls on the same
 * cache, so replacing the rules changes what it matches without building a new matcher.
 */
#include "collect/kernel_log.h"

#include <gtest/gtest.h>

#include "collect/kernel_log_match.h"
#include "collect/kernel_log_rules.h"
#include "support/log_capture.h"

namespace collect {
namespace {

// (tag, value) of each sample, in order.
std::vector<std::pair<std::string, double>> TagsAndValues(
    const std::vector<metrics::MetricValue>& values) {
  // Every sample must carry the same metric name and gauge type; only the tags and values are
  // compared.
  std::vector<std::pair<std::string, double>> out;
  for (const auto& v : values) {
    EXPECT_EQ(v.Metric, "sys.host.kernel.log");
    EXPECT_EQ(v.MetricType, "gauge");
    out.emplace_back(v.Tags, v.Value);
  }
  return out;
}

TEST(KernelLogMatchTest, RulesMatchAnywhereCaseSensitivelyFirstRuleWins) {
  core::KlogConfCache rules;
  // "o" acts as a catch-all here, matching any message that contains a lowercase o.
  SetRules(rules, {{"Out of memory", "oom"}, {"EXT4-fs (error|warning)", "fs"}, {"o", "any-o"}});
  KlogMatcher m(rules);
  struct Case {
    std::string message;
    std::optional<std::string> rule;
  };
  const std::vector<Case> cases = {
      {"Out of memory: Killed process 42", "Out of memory"},
      {"pid 7: Out of memory", "Out of memory"},
      {"out of memory: killed", "o"},  // only the catch-all rule sees it
      {"OUT OF MEMORY", std::nullopt},
      {"EXT4-fs warning (device sda1)", "EXT4-fs (error|warning)"},
      {"Out of memory in EXT4-fs error", "Out of memory"},
      {"", std::nullopt},
      {"caf\xc3\xa9 \xff\xfe go", "o"},
  };
  // The result is the matching rule's pattern, not its short name; rule order decides when several
  // patterns match.
  for (const Case& c : cases) EXPECT_EQ(m.errorKeywordMatch(c.message), c.rule) << c.message;
}

TEST(KernelLogMatchTest, PatternsFollowRe2Reading) {
  core::KlogConfCache rules;
  SetRules(rules, {{"^a.c$", "dot"}, {"(?P<dev>sd[a-z])\\d", "named"}, {"\\Qa+b\\E", "quoted"}});
  KlogMatcher m(rules);
  EXPECT_EQ(m.errorKeywordMatch("a\xc3\xa9" "c"), "^a.c$");  // "." is one UTF-8 character
  EXPECT_EQ(m.errorKeywordMatch("abc\n"), std::nullopt);     // "$" only at the very end
  EXPECT_EQ(m.errorKeywordMatch("I/O error on sdb1"), "(?P<dev>sd[a-z])\\d");
  EXPECT_EQ(m.errorKeywordMatch("x a+b y"), "\\Qa+b\\E");
}

TEST(KernelLogMatchTest, InvalidPatternIsLoggedOnceAndNeverMatches) {
  core::KlogConfCache rules;
  SetRules(rules, {{"broken(", "bad"}, {"fine", "good"}});
  test::LogCapture log;
  KlogMatcher m(rules);
  // The invalid pattern is skipped, so the second rule still matches the same message.
  EXPECT_EQ(m.errorKeywordMatch("broken( fine"), "fine");
  EXPECT_EQ(m.errorKeywordMatch("broken("), std::nullopt);
  // The update task hands out the same rules again: nothing is compiled anew.
  SetRules(rules, {{"broken(", "bad"}, {"fine", "good"}});
  EXPECT_EQ(m.errorKeywordMatch("fine"), "fine");
  // Exactly one log line, across two matches and a repeated SetRules, shows the compile result is
  // kept per pattern.
  EXPECT_EQ(log.Count("[ERROR][sys][errorKeywordMatch] invalid pattern broken(, it never "
                      "matches: missing closing parenthesis at offset 7\n"),
            1u)
      << log.Text();
  // New names are compiled.
  SetRules(rules, {{"other", "o"}});
  // "fine" is no longer a rule after the replacement, so only "other" can match.
  EXPECT_EQ(m.errorKeywordMatch("fine other"), "other");
}

TEST(KernelLogMatchTest, NoRulesIsLoggedAndMatchesNothing) {
  core::KlogConfCache rules;
  test::LogCapture log;
  KlogMatcher m(rules);
  EXPECT_EQ(m.errorKeywordMatch("anything"), std::nullopt);
  // An empty cache matches nothing and logs this line once.
  EXPECT_EQ(log.Count("[ERROR][sys][errorKeywordMatch]klog conf pointer.items = nil!\n"), 1u);
}

TEST(KernelLogCollectTest, FiringsGiveOnesQuietRulesAZeroAndTheListEmpties) {
  core::KlogConfCache rules;
  SetRules(rules, {{"A", "alpha"}, {"B", "beta"}});
  kernelLogAlarm alarms;
  alarms.appendData("A");
  alarms.appendData("A");
  alarms.appendData("gone");  // a rule no longer listed
  using TV = std::vector<std::pair<std::string, double>>;
  // Each firing of a listed rule yields a 1 tagged with that rule's short name. A listed rule with
  // no firing yields a single 0. A firing of a name no longer listed ("gone") yields nothing.
  EXPECT_EQ(TagsAndValues(alarms.Collect(*rules.GetItems())),
            (TV{{"type=alpha", 1}, {"type=alpha", 1}, {"type=beta", 0}}));
  // The first Collect empties the firing list, so the second pass gives only zeros.
  EXPECT_EQ(TagsAndValues(alarms.Collect(*rules.GetItems())),
            (TV{{"type=alpha", 0}, {"type=beta", 0}}));
  // With no rules, nothing is reported, not even zeros.
  EXPECT_TRUE(alarms.Collect({}).empty());
}

}  // namespace
}  // namespace collect
