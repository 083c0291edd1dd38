#!/usr/bin/python3
"""Replays the README's "First session" and then docs/second-hour.md against the built
service and compares each answer in shape with the printed one; then restarts the service
and its Redis and checks that the token logged out before is still refused.

    scripts/first_session_test.py BUILD/core

It starts the servers `make run` starts (scripts/run-servers.txt, Redis with its
append-only file) through scripts/services.sh in a temporary folder, and the service on
free ports with SQLite in that folder. Exit status 77 (skipped) when a server program is
missing outside CI; under CI=true that fails.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIPPED = 77


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- the README's steps ---

def steps_of(path, heading=None):
    """(command, expected lines) for each "$ " line of the page (of its section under the
    heading, when one is named), in order."""
    section = open(os.path.join(ROOT, path), encoding="utf-8").read()
    if heading:
        section = section.split("\n## " + heading + "\n", 1)[1].split("\n## ", 1)[0]
    steps, command, continued = [], None, False
    for raw in section.splitlines():
        if not raw.startswith("    "):
            continued = False
            continue
        line = raw[4:]
        if continued:
            command += "\n" + line
        elif line.startswith("$ "):
            command = line[2:]
            steps.append([command, []])
        elif steps:
            steps[-1][1].append(line)
            continue
        else:
            continue
        steps[-1][0] = command
        # A command goes on after a trailing backslash or inside an open quote.
        continued = line.endswith("\\") or command.count("'") % 2 == 1
    return steps


def keys_of(value, out):
    if isinstance(value, dict):
        for k, v in value.items():
            out.add(k)
            keys_of(v, out)
    elif isinstance(value, list):
        for v in value:
            keys_of(v, out)
    return out


def same_shape(expected, actual_lines):
    """Whether the answer has the shape of each printed line: the status line, the named
    headers, the keys of a JSON answer (and its kind, object or list), other text as is."""
    def json_lines():
        for line in actual_lines:
            try:
                yield json.loads(line)
            except ValueError:
                pass
    for want in expected:
        if want.strip() == "...":
            continue
        if want.startswith("HTTP/"):
            if not any(a.startswith("HTTP/") and a.split()[1:2] == want.split()[1:2] for a in actual_lines):
                return "status line " + want
        elif re.match(r"^[A-Za-z-]+: ", want):
            name = want.split(":", 1)[0].lower()
            if not any(a.lower().startswith(name + ":") for a in actual_lines):
                return "header " + name
        elif want[:1] in "{[":
            keys = set(re.findall(r'"([A-Za-z_][A-Za-z0-9_]*)":', want))
            kind = dict if want[0] == "{" else list
            if not any(isinstance(v, kind) and keys <= keys_of(v, set()) for v in json_lines()):
                return "a JSON answer with " + ", ".join(sorted(keys))
        elif not any(want in a for a in actual_lines):
            return "the text " + want
    return None


class Shell:
    """One bash for all steps, so that the variables the steps set carry over."""

    def __init__(self, env):
        self.bash = subprocess.Popen(["bash", "--noprofile", "--norc"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     env=env, cwd=ROOT)

    def run(self, command):
        marker = "__step_done__"
        self.bash.stdin.write(command + "\necho; echo " + marker + "$?\n")
        self.bash.stdin.flush()
        lines = []
        for line in self.bash.stdout:
            if line.startswith(marker):
                return int(line[len(marker):]), [l.rstrip("\r\n") for l in lines if l.strip()]
            lines.append(line)
        fail("the shell ended during: " + command)

    def value(self, name):
        return self.run('printf "%s\\n" "$' + name + '"')[1][0]


def replay(shell, service, redis, work, env_file, command, expected):
    """Runs one printed command in the shell, with the service's and servers' addresses in
    place of the printed ones, and fails unless its answer has the printed shape."""
    command = command.replace("127.0.0.1:9000", "127.0.0.1:%d" % service.http_port)
    command = command.replace("127.0.0.1:9001", "127.0.0.1:%d" % service.grpc_port)
    command = command.replace("/tmp/", work + "/")
    command = command.replace(". run/env", ". " + env_file)
    if command.startswith("CODE="):
        # A person reads the digits off the picture; the test asks Redis.
        host, port = redis.rsplit(":", 1)
        cli = "redis-cli -h %s -p %s" % (host, port)
        command = ("CODE=$(%s GET captcha:answer:$(%s GET $(awk '$6 == \"sessionCaptchaId\" "
                   "{print $7}' /tmp/jar)))" % (cli, cli))
        command = command.replace("/tmp/jar", os.path.join(work, "jar"))
    status, lines = shell.run(command)
    print("$ " + command.splitlines()[0] + ("" if len(command.splitlines()) == 1 else " ..."))
    for line in lines:
        print("  " + line[:200])
    wrong = same_shape(expected, lines)
    if wrong:
        print("exit status %d; the service's last lines:" % status)
        print(service.log_tail())
        fail("the answer lacks %s; it prints:\n%s" % (wrong, "\n".join(expected)))


# --- servers and the service ---

def services(*args):
    subprocess.run([os.path.join(ROOT, "scripts", "services.sh"), *args], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, CORE_SERVICES_PERSIST="1"))


def env_of(folder):
    out = {}
    for line in open(os.path.join(folder, "env")):
        m = re.match(r'^export ([A-Z_]+)=(.*)$', line.strip())
        if m:
            out[m.group(1)] = m.group(2).strip('"')
    return out


class Service:
    def __init__(self, core, work, servers, http_port, grpc_port):
        self.core, self.work, self.servers = core, work, servers
        self.http_port, self.grpc_port = http_port, grpc_port
        self.process = None

    def start(self):
        addr = {}
        for name in self.servers:
            addr.update(env_of(os.path.join(self.work, name)))
        mqtt = addr["CORE_TEST_MQTT"]
        # The shared layout's database is the deployment's to create, as `make run` does.
        subprocess.run(["curl", "-sf", "-o", "/dev/null", "-X", "POST", "http://%s/query" % addr["CORE_TEST_INFLUXDB"],
                        "--data-urlencode", 'q=CREATE DATABASE "core"'], check=True)
        env = dict(os.environ)
        env.update({
            "App.Redis.Addrs": addr["CORE_TEST_REDIS"],
            "App.MQ.MQTT.Host": mqtt.rsplit(":", 1)[0], "App.MQ.MQTT.Port": mqtt.rsplit(":", 1)[1],
            "App.Etcd.Endpoints": addr["CORE_TEST_ETCD"],
            "App.TSDB.Influx.Addr": "http://" + addr["CORE_TEST_INFLUXDB"],
            "App.Server.HTTP.Port": str(self.http_port), "App.Server.GRPC.Port": str(self.grpc_port),
            "App.Gorm.Sqlite3.Path": os.path.join(self.work, "core.db"),
            # The service runs in the scratch folder: its message files are the working copy's.
            "App.LocaleDir": os.path.join(ROOT, "locales"),
            "App.RunMode": "debug", "App.JWTAuth.SigningKey": "first-session-signing-key-0123456789",
            "CredentialKey": "00112233445566778899aabbccddeeff",
        })
        self.log = open(os.path.join(self.work, "core.log"), "a")
        seen = self.log.tell()  # the lines of an earlier start
        self.process = subprocess.Popen([self.core, "-c", os.path.join(ROOT, "configs", "config.yaml")],
                                        cwd=self.work, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        end = time.monotonic() + 60
        while time.monotonic() < end:
            if self.process.poll() is not None:
                fail("the service ended at start, see " + self.log.name)
            with open(self.log.name, "rb") as log:
                log.seek(seen)
                ready = "服务已就绪".encode() in log.read()
            if ready:
                return
            time.sleep(0.1)
        fail("the service did not get ready in 60 s, see " + self.log.name)

    def log_tail(self, count=30):
        state = "running" if self.process.poll() is None else "ended with %s" % self.process.returncode
        with open(self.log.name, encoding="utf-8", errors="replace") as log:
            return "(%s)\n" % state + "".join(log.readlines()[-count:])

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(30)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    core = os.path.abspath(sys.argv[1])
    ci = os.environ.get("CI") == "true"
    missing = [p for p in ("redis-server", "mosquitto", "etcd", "curl", "jq", "protoc") if not shutil.which(p)]
    if missing:
        print(("FAIL: " if ci else "skipped: ") + "missing " + " ".join(missing))
        sys.exit(1 if ci else SKIPPED)

    work = tempfile.mkdtemp(prefix="core-first-session.")
    servers = [l.strip() for l in open(os.path.join(ROOT, "scripts", "run-servers.txt"))
               if l.strip() and not l.startswith("#")]
    service = Service(core, work, servers, free_port(), free_port())
    try:
        for name in servers:
            services("start", os.path.join(work, name), name)
        service.start()
        env = dict(os.environ, PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""))
        shell = Shell(env)
        redis = env_of(os.path.join(work, "redis"))["CORE_TEST_REDIS"]
        # The second hour reads the servers' addresses from run/env, as under `make run`.
        env_file = os.path.join(work, "run-env")
        with open(env_file, "w") as out:
            for name in servers:
                out.write(open(os.path.join(work, name, "env")).read())
        for page, heading in (("README.md", "First session"), ("docs/second-hour.md", None)):
            for command, expected in steps_of(page, heading):
                replay(shell, service, redis, work, env_file, command, expected)

        # The logged-out token stays refused after the service and its Redis restart.
        logged_out = shell.value("ALICE")
        service.stop()
        services("stop", os.path.join(work, "redis"))
        services("start", os.path.join(work, "redis"), "redis")
        service.start()
        status, lines = shell.run("curl -s http://127.0.0.1:%d/core/t/schema -H 'Authorization: Bearer %s'"
                                  % (service.http_port, logged_out))
        if not lines or '"code":100010002' not in lines[-1]:
            fail("after the restart the logged-out token answered: %s" % lines)
        print("after a restart of the service and Redis the logged-out token is still refused")
    finally:
        service.stop()
        for name in reversed(servers):
            try:
                services("stop", os.path.join(work, name))
            except subprocess.CalledProcessError:
                pass
        if os.environ.get("KEEP_FIRST_SESSION") != "1":
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
