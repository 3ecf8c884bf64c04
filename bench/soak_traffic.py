#!/usr/bin/env python3
"""Numbered traffic for scripts/soak, counted exactly at both ends.

  soak_traffic.py push URL STATS [--rate N] [--seconds S] [--drain S]
      POSTs values to the agent's /api/update at N values a second (default 2000).
      Value number k is {"Metric":"soak.push","Tags":"seq=k","Value":k,...}. A
      request that is not answered 200 "success" is sent again, so every number is
      offered until the agent takes it. After S seconds no new numbers are made and
      the backlog is drained for at most --drain seconds. STATS is rewritten every
      second: "offered N accepted N failed_requests N pending N".

  soak_traffic.py count STATS FIFO...
      Reads agent-sink's JSON lines from each FIFO in turn, reopening it whenever the
      writer goes away (a restarted sink), and rewrites STATS every second:
      "unique N duplicates N other N". Runs until killed.
"""
import http.client
import json
import os
import re
import sys
import threading
import time
import urllib.parse


def write_stats(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text + "\n")
    os.replace(tmp, path)


def push(url, stats, rate=2000, seconds=3600, drain=600):
    u = urllib.parse.urlsplit(url)
    conn = None
    made = 0          # numbers made so far: 0 .. made-1
    acked = 0         # numbers taken by the agent: 0 .. acked-1 (sent in order)
    failed = 0
    start = time.monotonic()
    last_stats = 0.0
    endpoint = "127.0.0.1"
    while True:
        now = time.monotonic()
        if now - start < seconds:
            made = max(made, int((now - start) * rate))
        elif acked >= made or now - start > seconds + drain:
            break
        if now - last_stats >= 1:
            write_stats(stats, f"offered {made} accepted {acked} failed_requests {failed} "
                               f"pending {made - acked}")
            last_stats = now
        if acked >= made:
            time.sleep(0.02)
            continue
        # Larger requests while a backlog is caught up.
        n = min(made - acked, 200 if made - acked < 1000 else 1000)
        ts = int(time.time())
        body = "[" + ",".join(
            '{"Metric":"soak.push","Endpoint":"%s","Tags":"seq=%d","Value":%d,'
            '"Timestamp":%d,"MetricType":"GAUGE","Frequency":1}' % (endpoint, k, k, ts)
            for k in range(acked, acked + n)) + "]"
        ok = False
        try:
            if conn is None:
                conn = http.client.HTTPConnection(u.hostname, u.port, timeout=30)
            conn.request("POST", u.path, body, {"Content-Type": "application/json"})
            resp = conn.getresponse()
            answer = resp.read()
            ok = resp.status == 200 and answer.strip() == b"success"
        except (OSError, http.client.HTTPException):
            if conn is not None:
                conn.close()
            conn = None
        if ok:
            acked += n
        else:
            failed += 1
            time.sleep(0.05)
    write_stats(stats, f"offered {made} accepted {acked} failed_requests {failed} "
                       f"pending {made - acked}")
    return 0 if acked >= made else 1


def count(stats, fifos):
    seen = bytearray(1 << 20)
    state = {"unique": 0, "duplicates": 0, "other": 0}
    lock = threading.Lock()
    seq = re.compile(rb'"Tags":"seq=(\d+)"')

    def report():
        while True:
            with lock:
                text = "unique %(unique)d duplicates %(duplicates)d other %(other)d" % state
            write_stats(stats, text)
            time.sleep(1)

    threading.Thread(target=report, daemon=True).start()
    while True:
        for fifo in fifos:
            with open(fifo, "rb") as f:
                for line in f:
                    m = seq.search(line) if b'"soak.push"' in line else None
                    with lock:
                        if m is None:
                            state["other"] += 1
                            continue
                        k = int(m.group(1))
                        if k >= len(seen) * 8:
                            seen.extend(bytearray(max(len(seen), k // 8 + 1 - len(seen))))
                        bit = 1 << (k & 7)
                        if seen[k >> 3] & bit:
                            state["duplicates"] += 1
                        else:
                            seen[k >> 3] |= bit
                            state["unique"] += 1


def main(argv):
    if len(argv) >= 3 and argv[0] == "push":
        opts = {"rate": 2000, "seconds": 3600, "drain": 600}
        rest = argv[3:]
        for i in range(0, len(rest) - 1, 2):
            opts[rest[i].lstrip("-")] = float(rest[i + 1])
        return push(argv[1], argv[2], int(opts["rate"]), opts["seconds"], opts["drain"])
    if len(argv) >= 3 and argv[0] == "count":
        return count(argv[1], argv[2:])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
