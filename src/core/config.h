// The agent's configuration: the record GlobalConfig, its loader, and the one
// process-wide reference to the record in use.
//
// Every task reads the record through Config() without a lock; a reload publishes
// a complete new record in one atomic store, so a reader sees the old or the new
// record whole. The few members that other tasks change in place (`ip`, `zk`,
// `transfer.ns` and the defaults written back) are core::Synced; every other member
// is constant once the record is published.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "core/secret.h"
#include "core/synced.h"

namespace core {

struct PluginConfig {
  std::string dir;   // plugin directory
  std::string wget;  // plugin download address whose reachability is reported
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("dir", s.dir);
    v("wget", s.wget);
  }
};

struct HeartbeatConfig {
  std::string addr;  // accepted and shown, not used
  std::string ns;    // ZooKeeper path of the heartbeat service
  bool enabled = false;
  int64_t interval = 0;        // plugin synchronisation period, s
  int64_t timeout = 0;         // deadline of each heartbeat call, s
  int64_t alive_interval = 0;  // liveness heartbeat period, s
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("addr", s.addr);
    v("ns", s.ns);
    v("enabled", s.enabled);
    v("interval", s.interval);
    v("timeout", s.timeout);
    v("alive_interval", s.alive_interval);
  }
};

struct TransferConfig {
  std::string addr;          // fixed transfer server "host:port", replaces the name service
  Synced<std::string> ns;    // ZooKeeper path of the transfer service
  std::string gray;          // ZooKeeper path of the gray transfer service
  bool enabled = false;      // false stops built-in collection
  Synced<int64_t> interval;  // base interval of several collector groups, s
  int64_t timeout = 0;       // deadline of each transfer call, s
  SecretText token;          // ten-digit transfer token; never shown
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("addr", s.addr);
    v("ns", s.ns);
    v("gray", s.gray);
    v("enabled", s.enabled);
    v("interval", s.interval);
    v("timeout", s.timeout);
    v("token", s.token);
  }
};

struct IntervalConfig {
  int64_t cpu = 0;
  Synced<int64_t> net;
  int64_t mem = 0;
  int64_t load = 0;
  int64_t diskio = 0;
  Synced<int64_t> agent;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("cpu", s.cpu);
    v("net", s.net);
    v("mem", s.mem);
    v("load", s.load);
    v("diskio", s.diskio);
    v("agent", s.agent);
  }
};

struct LogConfig {
  std::string logdir;
  std::string logprefix;
  std::string logsuffix;
  int64_t logsize = 0;       // MiB per file
  int64_t logtotalsize = 0;  // read by log cleaning
  std::string loglevel;
  Synced<int64_t> logretention;  // s
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("logdir", s.logdir);
    v("logprefix", s.logprefix);
    v("logsuffix", s.logsuffix);
    v("logsize", s.logsize);
    v("logtotalsize", s.logtotalsize);
    v("loglevel", s.loglevel);
    v("logretention", s.logretention);
  }
};

struct LimitConfig {
  bool cpu_disable = false;
  bool memory_disable = false;
  double cpu = 0;
  int32_t memory = 0;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("cpu_disable", s.cpu_disable);
    v("memory_disable", s.memory_disable);
    v("cpu", s.cpu);
    v("memory", s.memory);
  }
};

struct BlackWhiteList {
  std::vector<std::string> whitelist;
  std::vector<std::string> blacklist;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("whitelist", s.whitelist);
    v("blacklist", s.blacklist);
  }
};

struct DiskStatsConfig {
  BlackWhiteList deviceName;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("deviceName", s.deviceName);
  }
};

struct FileSysConfig {
  BlackWhiteList fileSystem;
  BlackWhiteList mountDevice;
  BlackWhiteList mountPoint;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("fileSystem", s.fileSystem);
    v("mountDevice", s.mountDevice);
    v("mountPoint", s.mountPoint);
  }
};

struct CollectorConfig {
  std::vector<std::string> ifaceprefix;
  DiskStatsConfig diskstats;
  FileSysConfig filesys;
  std::string klogfile;  // the system log the kernel-log follower reads; empty: /var/log/messages
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("ifaceprefix", s.ifaceprefix);
    v("diskstats", s.diskstats);
    v("filesys", s.filesys);
    v("klogfile", s.klogfile);
  }
};

struct HttpConfig {
  bool enabled = false;
  int64_t listen_port = 0;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("enabled", s.enabled);
    v("listen_port", s.listen_port);
  }
};

struct PackageConfig {
  int64_t size = 0;       // values per batch
  int64_t frequency = 0;  // seconds between timed flushes
  int64_t queuelen = 0;   // receive queue capacity
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("size", s.size);
    v("frequency", s.frequency);
    v("queuelen", s.queuelen);
  }
};

struct ResenderConfig {
  bool enabled = false;
  int64_t splittime = 0;
  int64_t retentiontime = 0;
  std::string datadir;
  std::string datadirgray;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("enabled", s.enabled);
    v("splittime", s.splittime);
    v("retentiontime", s.retentiontime);
    v("datadir", s.datadir);
    v("datadirgray", s.datadirgray);
  }
};

// A section missing from the file keeps its zero values.
struct GlobalConfig {
  Synced<std::string> ip;
  Synced<std::string> zk;
  PluginConfig plugin;
  HeartbeatConfig heartbeat;
  TransferConfig transfer;
  IntervalConfig interval;
  LogConfig log;
  LimitConfig limit;
  CollectorConfig collector;
  HttpConfig http;
  PackageConfig package;
  ResenderConfig resend;
  template <class S, class V>
  static void Visit(S& s, V&& v) {
    v("ip", s.ip);
    v("zk", s.zk);
    v("Plugin", s.plugin);
    v("heartbeat", s.heartbeat);
    v("transfer", s.transfer);
    v("interval", s.interval);
    v("log", s.log);
    v("limit", s.limit);
    v("collector", s.collector);
    v("http", s.http);
    v("package", s.package);
    v("resend", s.resend);
  }
};

// Reads and decodes the file at `path` without publishing it. The error message is
// the complete fatal text: "[ERROR][config][LoadConfig] ..." operands joined by blanks.
absl::StatusOr<std::shared_ptr<GlobalConfig>> ReadConfig(const std::string& path);

// Loads `path` and publishes it as the process-wide record; remembers the path as
// ConfigFile(). With `verbose` writes "[INFO][config][LoadConfig] read config file:
// <path> success" to the standard-error log. Error: ReadConfig's, with the record in
// use left as it was (at start the caller writes it to standard error and exits 1).
absl::Status LoadConfig(const std::string& path, bool verbose);

// Publishes `config` as the process-wide record (one atomic store).
void SetConfig(std::shared_ptr<GlobalConfig> config);

// The record in use. Never null after LoadConfig; before it, an empty record.
std::shared_ptr<GlobalConfig> Config();

// The path passed to the last LoadConfig.
std::string ConfigFile();

}  // namespace core
