#!/usr/bin/python3
"""Faults of a running cluster (scripts/cluster.sh up DIR), through its balancer.

    scripts/cluster_faults.py DIR

Under a load of record writes through the balancer it kills one instance with SIGKILL,
stops another with SIGTERM (with a websocket open on it) and restarts all three in turn,
and prints what each did: writes answered and failed, acknowledged writes missing from the
store, the time from the fault to the last failure, the websocket's close code, whether
the stopped instance left etcd. Then it checks that a forwarded client address is
believed only from the balancer. Exits 1 when an acknowledged write is missing, the
rolling restart failed a request, or a forwarded address was believed from elsewhere.
"""
import asyncio
import base64
import json
import os
import signal
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import uuid

import websockets

DIR = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "run/cluster")
ENV = dict(line.strip().replace("export ", "", 1).split("=", 1) for line in open(os.path.join(DIR, "env")) if "=" in line)
BALANCER = "http://" + ENV["BALANCER"]
MODEL = "clusterload"


def call(method, url, body=None, token=None, headers=None, timeout=10):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url, data=data, method=method)
    req.add_header("Content-Type", "application/json")
    if token:
        req.add_header("Authorization", token)
    for k, v in (headers or {}).items():
        req.add_header(k, v)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except Exception as e:  # refused, reset, timed out: in flight when an instance went
        return 0, str(e).encode()


def pids():
    out = {}
    for line in open(os.path.join(DIR, "pids")):
        name, pid = line.split()
        out[name] = int(pid)
    return out


def set_pid(name, pid):
    entries = pids()
    entries[name] = pid
    with open(os.path.join(DIR, "pids"), "w") as f:
        for n, p in entries.items():
            f.write(f"{n} {p}\n")


def start(name):
    pid = int(subprocess.check_output([os.path.join(DIR, name + ".sh")]).decode().strip())
    set_pid(name, pid)
    addr = ENV[name.upper()]
    for _ in range(600):
        if call("GET", f"http://{addr}/core/time", timeout=2)[0] == 200:
            return
        time.sleep(0.1)
    raise SystemExit(f"{name} did not start again")


def wait_exit(pid, limit=30):
    end = time.time() + limit
    while time.time() < end:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        # a child of cluster.sh's shell, not ours: poll until it is gone
        time.sleep(0.05)
    return False


def root_token():
    status, body = call("POST", BALANCER + "/core/register/admin", {"password": "Cluster-pw-1"})
    if status == 200:
        token = json.loads(body)["token"]
        with open(os.path.join(DIR, "root-token"), "w") as f:
            f.write(token)
        return token
    return open(os.path.join(DIR, "root-token")).read().strip()


class Load:
    """Writers creating records through the balancer, each answer kept with its time."""

    def __init__(self, token, writers=8):
        self.token, self.stop, self.results, self.lock = token, threading.Event(), [], threading.Lock()
        self.threads = [threading.Thread(target=self.run) for _ in range(writers)]

    def run(self):
        while not self.stop.is_set():
            rid = uuid.uuid4().hex
            began = time.time()
            status, body = call("POST", f"{BALANCER}/core/t/{MODEL}/d", {"id": rid, "name": rid}, self.token)
            with self.lock:
                self.results.append((began, time.time(), rid, status, body if status != 200 else b""))

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        for t in self.threads:
            t.join()

    def report(self, what, fault_at):
        ok = [r for r in self.results if r[3] == 200]
        failed = [r for r in self.results if r[3] != 200]
        missing = []

        def check(part):
            for _, _, rid, _, _ in part:
                status, body = call("GET", f"{BALANCER}/core/t/{MODEL}/d/{rid}", token=self.token)
                if status != 200:
                    with self.lock:
                        missing.append((rid, status, body[:200]))

        checkers = [threading.Thread(target=check, args=(ok[i::16],)) for i in range(16)]
        for t in checkers:
            t.start()
        for t in checkers:
            t.join()
        if missing:
            print(f"  first missing: {missing[0]}")
        if failed:
            print(f"  a failure: {failed[0][4][:160]!r}")
        missing = len(missing)
        last = max((r[1] for r in failed), default=None)
        around = f"{last - fault_at:.2f} s after the fault" if last else "none"
        print(f"{what}: {len(self.results)} writes, {len(ok)} acknowledged, {len(failed)} failed "
              f"(statuses {sorted(set(r[3] for r in failed))}), last failure {around}, "
              f"acknowledged and missing {missing}")
        return len(failed), missing


async def websocket_close_code(addr, stop):
    async with websockets.connect(f"ws://{addr}/core/time/ws") as ws:
        await ws.recv()
        stop()
        try:
            while True:
                await asyncio.wait_for(ws.recv(), 30)
        except websockets.ConnectionClosed as e:
            return e.code
        except asyncio.TimeoutError:
            return None


def registered(addr):
    """Whether an etcd entry names the instance's HTTP port (etcd's JSON gateway, every key)."""
    status, body = call("POST", f"http://{ENV['CORE_TEST_ETCD']}/v3/kv/range",
                        {"key": base64.b64encode(b"\0").decode(), "range_end": base64.b64encode(b"\0").decode()})
    if status != 200:
        return None
    values = [base64.b64decode(kv.get("value", "")).decode(errors="replace") for kv in json.loads(body).get("kvs", [])]
    return any(addr.split(":")[1] in v for v in values)


def main():
    token = root_token()
    call("POST", BALANCER + "/core/t/schema", {"id": MODEL, "title": MODEL,
                                               "schema": {"properties": {"name": {"type": "string"}}}}, token)
    bad = False

    # kill -9 of one instance under load
    with Load(token) as load:
        time.sleep(2)
        killed_at = time.time()
        os.kill(pids()["core2"], signal.SIGKILL)
        time.sleep(6)
    failed, missing = load.report("kill -9 core2", killed_at)
    bad |= missing > 0
    start("core2")

    # SIGTERM with a websocket open on the instance
    addr = ENV["CORE1"]
    print(f"core1 registered in etcd before SIGTERM: {registered(addr)}")
    with Load(token) as load:
        time.sleep(2)
        term_at = time.time()
        pid = pids()["core1"]
        code = asyncio.run(websocket_close_code(addr, lambda: os.kill(pid, signal.SIGTERM)))
        exited = wait_exit(pid)
        time.sleep(3)
    failed, missing = load.report("SIGTERM core1", term_at)
    print(f"SIGTERM core1: websocket closed {code}, exited {exited}, still registered in etcd {registered(addr)}")
    bad |= missing > 0 or code != 1001 or not exited
    start("core1")

    # rolling restart of all three
    with Load(token) as load:
        began = time.time()
        time.sleep(1)
        for name in ("core1", "core2", "core3"):
            pid = pids()[name]
            os.kill(pid, signal.SIGTERM)
            wait_exit(pid)
            start(name)
            time.sleep(3)  # the balancer takes it back after two good checks
    failed, missing = load.report("rolling restart", began)
    bad |= failed > 0 or missing > 0

    # the forwarded address: believed from the balancer only
    spoof = {"X-Forwarded-For": "6.6.6.6"}
    for via, url in (("balancer", BALANCER), ("direct", "http://" + ENV["CORE3"])):
        name = f"xff-{via}-{uuid.uuid4().hex[:6]}"
        call("POST", url + "/core/user", {"name": name, "password": "Xff-pw-12345"}, token, spoof)
        query = json.dumps({"filter": {"type": "用户增加"}, "project": {"remoteAddr": 1, "data": 1}, "limit": 10000})
        status, body = call("GET", BALANCER + "/core/log?query=" + urllib.parse.quote(query), token=token)
        addrs = [e.get("remoteAddr") for e in json.loads(body) if name in json.dumps(e, ensure_ascii=False)] \
            if status == 200 else []
        print(f"forwarded 6.6.6.6 {via}: logged address {addrs}")
        bad |= "6.6.6.6" in addrs
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
