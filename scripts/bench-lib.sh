# Shared by the benchmark scripts that run the built agent against agent-sink on
# loopback: sourced, not run. Expects `work` (the state directory) and defines die,
# free_port, start_sink (sets sink_pid and sink_addr), write_agent_config,
# heartbeat_through_zk (for the scripts that also start a ZooKeeper), ticks and
# status_kb.

die() { echo "$(basename "$0"): $*" >&2; exit 1; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# agent-sink on a free loopback port; extra arguments go to agent-sink.
start_sink() {
  build/agent-sink --port-file "$work/sink.port" "$@" >"$work/sink.jsonl" 2>"$work/sink.err" &
  sink_pid=$!
  for _ in $(seq 1 100); do
    [[ -s "$work/sink.port" ]] && break
    kill -0 "$sink_pid" 2>/dev/null || die "agent-sink did not start: $(cat "$work/sink.err")"
    sleep 0.1
  done
  [[ -s "$work/sink.port" ]] || die "agent-sink did not start"
  sink_addr=127.0.0.1:$(cat "$work/sink.port")
}

# write_agent_config DST HTTP_PORT INTERVAL LOGLEVEL: etc/cfg.example.json sending to
# the sink through transfer.addr (zk empty: no name service lookups), every
# collection interval at INTERVAL seconds ("default" keeps the example's), white
# lists that admit every disk and every file system on a block device, control-group
# limits off, state under $work.
write_agent_config() {
  python3 - etc/cfg.example.json "$1" "$work" "$sink_addr" "$2" "$3" "$4" <<'PY'
import json, sys
src, dst, work, sink, http_port, interval, level = sys.argv[1:]
c = json.load(open(src))
c["ip"] = "127.0.0.1"
c["zk"] = ""
c.setdefault("transfer", {}).update({"addr": sink, "ns": "", "gray": "", "enabled": True})
c.setdefault("heartbeat", {}).update({"addr": sink, "ns": ""})
if interval != "default":
    c["transfer"]["interval"] = int(interval)
    c["interval"] = {k: int(interval) for k in ("cpu", "net", "mem", "load", "diskio", "agent")}
# White lists admit (an empty one admits nothing): every disk the black list keeps,
# and the file systems on block devices.
col = c.setdefault("collector", {})
col.setdefault("diskstats", {}).setdefault("deviceName", {})["whitelist"] = ["."]
col.setdefault("filesys", {}).setdefault("mountDevice", {})["whitelist"] = ["^/dev/"]
col["klogfile"] = work + "/messages"
c.setdefault("limit", {}).update({"cpu_disable": True, "memory_disable": True})
c.setdefault("log", {}).update({"logdir": work + "/log", "loglevel": level})
c.setdefault("Plugin", {}).update({"dir": work + "/plugin/", "wget": ""})
c.setdefault("http", {}).update({"enabled": True, "listen_port": int(http_port)})
c.setdefault("resend", {}).update(
    {"datadir": work + "/spool", "datadirgray": work + "/spool_gray"})
json.dump(c, open(dst, "w"), indent=2)
PY
}

# heartbeat_through_zk CFG ZK NS: the agent configuration CFG finds the heartbeat
# service under NS in the ZooKeeper at ZK (the heartbeat calls always go through the
# name service; agent-sink registers there with --zk ZK --register NS).
heartbeat_through_zk() {
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys
path, zk, ns = sys.argv[1:]
c = json.load(open(path))
c["zk"] = zk
c["heartbeat"].update({"addr": "", "ns": ns})
json.dump(c, open(path, "w"), indent=2)
PY
}

# utime+stime+cutime+cstime in ticks; the fields after the ")" that ends the name.
ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13 + $14 + $15}'; }
status_kb() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
