#!/usr/bin/python3
"""Drives the local servers of `make run` as `make run`, Ctrl-C, `make stop` and `make wipe`
do (scripts/local-servers.sh in a scratch folder) and checks what each keeps: a point in
InfluxDB, a key in etcd and in Redis outlive a reuse, a crash of the server, a stop; a
wipe removes them. Exit status 77 (skipped) when a server program is missing outside CI.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "scripts", "local-servers.sh")


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def run(run_root, verb):
    out = subprocess.run([SCRIPT, verb], env=dict(os.environ, RUN_ROOT=run_root),
                         capture_output=True, text=True, timeout=180)
    if out.returncode != 0:
        fail(f"local-servers.sh {verb}: {out.stdout}{out.stderr}")
    return out.stdout


def env_of(run_root):
    env = {}
    for line in open(os.path.join(run_root, "run", "env")):
        if line.startswith("export "):
            k, v = line[len("export "):].strip().split("=", 1)
            env[k] = v.strip('"')
    return env


def http(method, url, body=None):
    req = urllib.request.Request(url, data=body, method=method)
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.status, r.read().decode()


def write_all(env):
    influx = env["CORE_TEST_INFLUXDB"]
    http("POST", f"http://{influx}/query?" + urllib.parse.urlencode({"q": 'CREATE DATABASE "core"'}))
    status, _ = http("POST", f"http://{influx}/write?db=core&precision=ms", b"default_pump,id=p1 flow=12.5 1704067200000")
    if status != 204:
        fail(f"influx write answered {status}")
    etcd = env["CORE_TEST_ETCD"]
    http("POST", f"http://{etcd}/v3/kv/put", json.dumps({"key": "a2VwdA==", "value": "eWVz"}).encode())
    host, port = env["CORE_TEST_REDIS"].split(":")
    subprocess.run(["redis-cli", "-h", host, "-p", port, "SET", "kept", "yes"], check=True, capture_output=True)


def kept(env):
    """What of the three writes the servers answer now."""
    influx = env["CORE_TEST_INFLUXDB"]
    _, body = http("GET", f"http://{influx}/query?" + urllib.parse.urlencode(
        {"db": "core", "q": 'SELECT flow FROM "default_pump"'}))
    point = "12.5" in body
    etcd = env["CORE_TEST_ETCD"]
    _, body = http("POST", f"http://{etcd}/v3/kv/range", json.dumps({"key": "a2VwdA=="}).encode())
    key = '"eWVz"' in body
    host, port = env["CORE_TEST_REDIS"].split(":")
    out = subprocess.run(["redis-cli", "-h", host, "-p", port, "GET", "kept"], capture_output=True, text=True)
    return {"influxdb": point, "etcd": key, "redis": out.stdout.strip() == "yes"}


def crash_influxd(run_root):
    pid = open(os.path.join(run_root, "run", "servers", "influxdb", "influxdb", "pid")).read().strip()
    os.kill(int(pid), 9)


def main():
    for program in ("influxd", "etcd", "redis-server", "mosquitto"):
        if shutil.which(program) is None and shutil.which(program, path="/usr/sbin") is None:
            if os.environ.get("CI") == "true":
                fail(f"{program} is not installed")
            print(f"skipped: {program} is not installed")
            sys.exit(77)
    run_root = tempfile.mkdtemp(prefix="core-local-servers.")
    try:
        run(run_root, "up")
        write_all(env_of(run_root))
        all_kept = {"influxdb": True, "etcd": True, "redis": True}
        steps = [
            ("a second run while they run", lambda: None, "still runs, reused"),
            ("a run after a server crashed", lambda: crash_influxd(run_root), "influxdb started again on its data"),
            ("a run after make stop", lambda: run(run_root, "stop"), "started again on its data"),
        ]
        for name, before, said in steps:
            before()
            out = run(run_root, "up")
            if said not in out:
                fail(f"{name}: expected {said!r} in {out!r}")
            got = kept(env_of(run_root))
            if got != all_kept:
                fail(f"{name}: kept {got}")
        run(run_root, "wipe")
        for gone in ("run/servers", "data"):
            if os.path.exists(os.path.join(run_root, gone)):
                fail(f"make wipe left {gone}")
        run(run_root, "up")
        got = kept(env_of(run_root))
        if any(got.values()):
            fail(f"after make wipe still kept: {got}")
    finally:
        subprocess.run([SCRIPT, "wipe"], env=dict(os.environ, RUN_ROOT=run_root), capture_output=True)
        shutil.rmtree(run_root, ignore_errors=True)
    print("local servers: reuse, crash, stop and wipe hold")


if __name__ == "__main__":
    main()
