#!/usr/bin/python3
"""Document locks held by two instances of the built service, separate processes on one
Redis, as a deployment runs them (on one SQLite file, which only holds the user whose token
both read; the locks live in Redis):

    scripts/cluster_locks_test.py BUILD/core

A document locked through A is refused through B; A is killed with SIGKILL and B's viewer
is told the lock is gone once A's entries lapse (a short expiry is set: renewed every 1 s,
lapsing 3 s after); with Redis stopped a request gets an error frame and no grant, and with
Redis back the document is locked again. The servers run through scripts/services.sh in a
temporary folder, each on its own ports (KEEP_CLUSTER_LOCKS=1 keeps the folder and the
instances' logs). Exit status 77 (skipped) when a server program is missing outside CI;
under CI=true that fails.
"""
import asyncio
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import websockets

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIPPED = 77
SERVERS = ("redis", "mosquitto", "etcd", "influxdb")
RENEW_SECONDS, EXPIRY_SECONDS = 1, 3
# Limits that only end a broken run: a loaded machine stays far inside them.
READ_LIMIT = 30


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def services(*args):
    subprocess.run([os.path.join(ROOT, "scripts", "services.sh"), *args], check=True, stdout=subprocess.DEVNULL)


def env_of(folder):
    out = {}
    for line in open(os.path.join(folder, "env")):
        line = line.strip()
        if line.startswith("export ") and "=" in line:
            key, value = line[len("export "):].split("=", 1)
            out[key] = value.strip('"')
    return out


class Instance:
    """One service process on the shared servers and database; killed only by its own PID."""

    def __init__(self, name, core, work, addr):
        self.name, self.core, self.work, self.addr = name, core, work, addr
        self.port = free_port()
        self.process = None

    def start(self):
        mqtt = self.addr["CORE_TEST_MQTT"]
        env = dict(os.environ)
        env.update({
            "App.Redis.Addrs": self.addr["CORE_TEST_REDIS"],
            "App.MQ.MQTT.Host": mqtt.rsplit(":", 1)[0], "App.MQ.MQTT.Port": mqtt.rsplit(":", 1)[1],
            "App.MQ.MQTT.ClientIdPrefix": self.name,
            "App.Etcd.Endpoints": self.addr["CORE_TEST_ETCD"],
            "App.TSDB.Influx.Addr": "http://" + self.addr["CORE_TEST_INFLUXDB"],
            "App.Server.HTTP.Port": str(self.port), "App.Server.GRPC.Port": str(free_port()),
            "App.Gorm.Sqlite3.Path": os.path.join(self.work, "core.db"),
            "App.LocaleDir": os.path.join(ROOT, "locales"),
            "App.JWTAuth.SigningKey": "cluster-locks-signing-key-0123456789",
            "CredentialKey": "00112233445566778899aabbccddeeff",
            "Realtime.LockRenewSeconds": str(RENEW_SECONDS), "Realtime.LockExpirySeconds": str(EXPIRY_SECONDS),
        })
        self.log = os.path.join(self.work, self.name + ".log")
        with open(self.log, "ab") as out:
            self.process = subprocess.Popen([self.core, "-c", os.path.join(ROOT, "configs", "config.yaml")],
                                            cwd=self.work, env=env, stdout=out, stderr=subprocess.STDOUT)
        end = time.monotonic() + 60
        while time.monotonic() < end:
            if self.process.poll() is not None:
                fail(f"{self.name} ended at start, see {self.log}")
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/core/time", timeout=2) as r:
                    if r.status == 200:
                        return
            except OSError:
                pass
            time.sleep(0.1)
        fail(f"{self.name} did not answer in 60 s, see {self.log}")

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(30)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def lock_url(self, token, doc):
        query = json.dumps({"docId": doc, "op": "query"})
        return (f"ws://127.0.0.1:{self.port}/core/ws/lock?x-request-project=default&token="
                f"{urllib.parse.quote(token, safe='')}&query={urllib.parse.quote(query, safe='')}")


def register_admin(instance):
    req = urllib.request.Request(f"http://127.0.0.1:{instance.port}/core/register/admin",
                                 data=json.dumps({"password": "Cluster-locks-1"}).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read())["token"]


async def read(ws, what):
    try:
        return json.loads(await asyncio.wait_for(ws.recv(), READ_LIMIT))
    except (asyncio.TimeoutError, websockets.ConnectionClosed) as e:
        fail(f"{what}: no frame ({e!r})")


async def ask(ws, op, doc="d1"):
    await ws.send(json.dumps({"type": "x", "data": {"docId": doc, "op": op}}))


def lock_state(frame):
    return frame.get("code") == 200 and frame["data"]["lock"]


async def scenario(a, b, token, redis_dir):
    on_a = await websockets.connect(a.lock_url(token, "d1"))
    await read(on_a, "A's first state")
    on_b = await websockets.connect(b.lock_url(token, "d1"))
    first = await read(on_b, "B's first state")
    if first["data"]["lock"] is not False:
        fail(f"B's first state: {first}")

    await ask(on_a, "lock")
    granted = await read(on_a, "A's lock")
    told = await read(on_b, "B told of A's lock")
    if not lock_state(granted) or told != granted:
        fail(f"A's lock: {granted}, B told {told}")
    await ask(on_b, "lock")
    refused = await read(on_b, "B's lock")
    if refused != {"code": 400, "error": "lock", "message": "文档已锁"}:
        fail(f"B's lock while A holds it: {refused}")
    print("a lock through A is refused through B")

    # A dies without a word: its entries lapse and B's viewer is told.
    killed_at = time.monotonic()
    a.kill()
    released = await read(on_b, "B told of the lapse")
    lapsed_after = time.monotonic() - killed_at
    if released.get("code") != 200 or released["data"]["lock"] is not False:
        fail(f"B after A was killed: {released}")
    print(f"A killed: B's viewer told \"lock\" false {lapsed_after:.1f} s after (expiry {EXPIRY_SECONDS} s, "
          f"renewal {RENEW_SECONDS} s)")

    # Redis away: a request is answered with an error frame, never a grant.
    services("halt", redis_dir)
    await ask(on_b, "lock")
    frame = await read(on_b, "B's lock with Redis away")
    while frame.get("code") == 200 and not frame["data"]["lock"]:
        frame = await read(on_b, "B's lock with Redis away")  # a state told before the halt
    if frame.get("code") == 200 or frame.get("error") != "lock":
        fail(f"B's lock with Redis away: {frame}")
    # The store's own words (its address, the driver's text) stay in the instance's log.
    if frame.get("message") != "文档锁状态读写失败":
        fail(f"B's lock with Redis away names more than the failure: {frame}")
    print(f"Redis away: {frame}")
    services("resume", redis_dir)

    # Redis back (its states lost with it): B's renewal joins its viewer again, and a lock
    # is granted; a viewer joining then sees it, and is told of its release.
    end = time.monotonic() + READ_LIMIT
    while True:
        await ask(on_b, "lock")
        frame = await read(on_b, "B's lock with Redis back")
        if lock_state(frame):
            break
        if time.monotonic() > end:
            fail(f"B's lock with Redis back: {frame}")
        await asyncio.sleep(0.2)
    on_b2 = await websockets.connect(b.lock_url(token, "d1"))
    joined = await read(on_b2, "a viewer's first state with Redis back")
    if not lock_state(joined):
        fail(f"a viewer joining with Redis back: {joined}")
    await ask(on_b, "unlock")
    told = await read(on_b2, "the viewer told of the unlock")
    if told.get("code") != 200 or told["data"]["lock"] is not False:
        fail(f"the viewer after the unlock: {told}")
    print("Redis back: B's lock granted, seen by a viewer joining and its release told")
    for ws in (on_b, on_b2):
        await ws.close()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    core = os.path.abspath(sys.argv[1])
    missing = [p for p in ("redis-server", "mosquitto", "etcd", "influxd", "curl") if not shutil.which(p)]
    if missing:
        ci = os.environ.get("CI") == "true"
        print(("FAIL: " if ci else "skipped: ") + "missing " + " ".join(missing))
        sys.exit(1 if ci else SKIPPED)
    work = tempfile.mkdtemp(prefix="core-cluster-locks.")
    instances = []
    try:
        addr = {}
        for name in SERVERS:
            services("start", os.path.join(work, name), name)
            addr.update(env_of(os.path.join(work, name)))
        # The shared layout's database is the deployment's to create.
        subprocess.run(["curl", "-sf", "-o", "/dev/null", "-X", "POST", "http://%s/query" % addr["CORE_TEST_INFLUXDB"],
                        "--data-urlencode", 'q=CREATE DATABASE "core"'], check=True)
        a = Instance("a", core, work, addr)
        b = Instance("b", core, work, addr)
        instances = [a, b]
        a.start()
        token = register_admin(a)
        b.start()  # after A made the database's tables
        asyncio.run(scenario(a, b, token, os.path.join(work, "redis")))
    finally:
        for instance in instances:
            instance.stop()
        for name in reversed(SERVERS):
            try:
                services("stop", os.path.join(work, name))
            except subprocess.CalledProcessError:
                pass
        if os.environ.get("KEEP_CLUSTER_LOCKS") != "1":
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("kept " + work)


if __name__ == "__main__":
    main()
