# ZooKeeper for the local scripts (run-local, bench-host): sourced, not run.
# start_zk DIR HOST PORT starts org.apache.zookeeper.server.ZooKeeperServerMain on
# HOST:PORT with a fresh data directory under DIR (its log is DIR/zookeeper.log),
# sets zk_pid, and returns once the server answers "ruok" with "imok" (at most a
# minute); on failure it prints why and returns 1.
start_zk() {
  local dir=$1 host=$2 port=$3
  rm -rf "$dir"
  mkdir -p "$dir/data"
  cat >"$dir/zoo.cfg" <<CFG
tickTime=2000
dataDir=$dir/data
clientPort=$port
clientPortAddress=$host
admin.enableServer=false
4lw.commands.whitelist=ruok
CFG
  java -Xms32m -Xmx256m -XX:+UseSerialGC -XX:TieredStopAtLevel=1 -Djava.net.preferIPv4Stack=true \
    -cp /usr/share/java/zookeeper.jar org.apache.zookeeper.server.ZooKeeperServerMain \
    "$dir/zoo.cfg" >"$dir/zookeeper.log" 2>&1 &
  zk_pid=$!
  local _
  for _ in $(seq 1 120); do
    zk_ok "$host" "$port" && return 0
    kill -0 "$zk_pid" 2>/dev/null || { echo "ZooKeeper did not start, see $dir/zookeeper.log" >&2; return 1; }
    sleep 0.5
  done
  zk_ok "$host" "$port" || { echo "ZooKeeper not serving on $host:$port" >&2; return 1; }
}

# zk_ok HOST PORT: the server answers "ruok" with "imok" (the port opens a little
# earlier than the server serves).
zk_ok() {
  local answer
  answer=$(exec 2>/dev/null && exec 3<>"/dev/tcp/$1/$2" && printf ruok >&3 &&
    read -r -t 2 -n 4 reply <&3 && printf %s "$reply") || return 1
  [[ "$answer" == imok ]]
}
