#!/usr/bin/env python3
"""Floods the listening nodes of a running yqRobot with hostile traffic on 127.0.0.1 and checks that it
survives with bounded memory and stops on SIGTERM within five seconds.

Usage: scripts/flood_robot.py [--build build] [--seconds 60]

It copies the build's runtime tree (bin/, params/) into a temporary folder, adds a fleet TCP server node,
a fleet UDP node (mode 3) and keeps the warehouse HTTP node of the sample configuration, starts yqSimPeer
and yqRobot there, and then, for the given time, from several threads:
  - TCP: hundreds of connections at once (beyond the node's limit), 4 MiB of empty sticky frames,
    unterminated and oversized frames, random bytes, tasks that name no robot;
  - UDP: random datagrams from 127.0.0.1 and from many addresses of the loopback net 127.0.0.0/8;
  - HTTP: hundreds of idle connections, cut and malformed requests, register writes;
  - the vehicle-controller link (the Driver module on a free port): random datagrams, command frames
    with random payloads and check bytes, map-upload chunks with random stamps and sizes;
  - MQTT (when the mosquitto broker is installed: a broker on a free port and an MQTT node of the
    warehouse protocol): random and malformed JSON, 8 MiB messages, a flood of small ones, and the
    broker stopped and started again half way.
Every five seconds it prints the host's resident memory, descriptors and threads; at the end it sends
SIGTERM and measures the time to exit. Exit status 0 when the host lived through the flood, its memory
stayed under --max-rss-mb and it stopped within five seconds. Traffic never leaves 127.0.0.0/8.
"""
import argparse
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HEAD = bytes.fromhex("FFFEFDFC")
TAIL = bytes.fromhex("EFEEEDEC")


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def proc_figures(pid):
    rss = 0
    threads = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) // 1024
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    return rss, fds, threads


class Flood:
    def __init__(self, tcp_port, udp_port, http_port, seconds, seed, driver_port=0, mqtt_port=0):
        self.tcp_port = tcp_port
        self.udp_port = udp_port
        self.http_port = http_port
        self.driver_port = driver_port
        self.mqtt_port = mqtt_port
        self.end = time.monotonic() + seconds
        self.rng = random.Random(seed)
        self.counts = {"tcp_connections": 0, "tcp_bytes": 0, "udp_datagrams": 0, "http_requests": 0,
                       "driver_datagrams": 0, "mqtt_messages": 0}
        self.lock = threading.Lock()

    def alive(self):
        return time.monotonic() < self.end

    def count(self, key, n=1):
        with self.lock:
            self.counts[key] += n

    def connect(self, port, source="127.0.0.1"):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(2)
        if source != "127.0.0.1":
            s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        return s

    def tcp_many(self):
        # Hundreds of connections held at once, well beyond the node's limit.
        while self.alive():
            held = []
            for _ in range(600):
                try:
                    held.append(self.connect(self.tcp_port))
                    self.count("tcp_connections")
                except OSError:
                    break
            time.sleep(1)
            for s in held:
                s.close()

    def tcp_payloads(self):
        rng = random.Random(self.rng.random())
        empty_frames = (HEAD + TAIL) * (1 << 19)  # 4 MiB
        while self.alive():
            try:
                s = self.connect(self.tcp_port)
                self.count("tcp_connections")
                kind = rng.randrange(5)
                if kind == 0:
                    data = empty_frames
                elif kind == 1:
                    data = HEAD + os.urandom(5 << 20)  # unterminated, past the cap
                elif kind == 2:
                    data = HEAD + b"x" * (5 << 20) + TAIL  # complete, past the cap
                elif kind == 3:
                    data = os.urandom(rng.randrange(1, 1 << 16))
                else:
                    # A protocol-buffer task with a pose and no robot id is refused; junk around it.
                    data = HEAD + bytes([0x0A, 0x04, 0x08, 0x01, 0x10, 0x01]) + TAIL + os.urandom(64)
                s.sendall(data)
                self.count("tcp_bytes", len(data))
                s.close()
            except OSError:
                time.sleep(0.05)

    def udp(self):
        rng = random.Random(self.rng.random())
        senders = []
        for i in range(64):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            source = "127.0.0.1" if i == 0 else f"127.{1 + i // 250}.{i % 250}.{rng.randrange(1, 250)}"
            try:
                s.bind((source, 0))
            except OSError:
                s.close()
                continue
            senders.append(s)
        while self.alive():
            s = rng.choice(senders)
            try:
                s.sendto(os.urandom(rng.randrange(0, 9000)), ("127.0.0.1", self.udp_port))
                self.count("udp_datagrams")
            except OSError:
                time.sleep(0.01)
        for s in senders:
            s.close()

    def driver(self):
        # The controller's address is 127.0.0.1 in the sample configuration: everything is taken.
        rng = random.Random(self.rng.random())
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        types = [0x02, 0x0C, 0x0D, 0x0E, 0x0F, 0x11, 0x13, 0x15, 0x16, 0x17, 0x1A, 0x1C, 0x1D, 0x20, 0x21]
        while self.alive():
            kind = rng.randrange(4)
            if kind == 0:
                data = os.urandom(rng.randrange(0, 1500))
            elif kind == 1:
                body = bytes([0x22, rng.choice(types)]) + os.urandom(rng.randrange(0, 64))
                check = 0
                for b in body:
                    check ^= b
                data = b"\xac\xed" + body + bytes([check if rng.randrange(2) else rng.randrange(256)])
            else:
                # An upload chunk: stamp, head size, data size, chunk size, total, index, chunk, check.
                chunk = os.urandom(rng.randrange(0, 1200))
                total = rng.choice([0, 1, 2, 3, 1 << 20, (1 << 32) - 1])
                header = (rng.randrange(1 << 16).to_bytes(8, "big") + (28).to_bytes(4, "big") +
                          rng.choice([len(chunk), rng.randrange(1 << 32)]).to_bytes(4, "big") +
                          rng.choice([len(chunk), rng.randrange(1 << 32)]).to_bytes(4, "big") +
                          total.to_bytes(4, "big") + rng.randrange(0, 4).to_bytes(4, "big"))
                data = b"\xac\xed\x22" + bytes([rng.choice([0x1D, 0x13, 0x11])]) + header + chunk + b"\x00"
            try:
                s.sendto(data, ("127.0.0.1", self.driver_port))
                self.count("driver_datagrams")
            except OSError:
                time.sleep(0.01)
            if rng.randrange(50) == 0:
                time.sleep(0.001)
        s.close()

    def mqtt(self):
        rng = random.Random(self.rng.random())
        topic = "/docker_json/agv1/request"
        big = os.path.join(tempfile.gettempdir(), f"yqflood-mqtt-{os.getpid()}.bin")
        with open(big, "wb") as f:
            f.write(b"{" * (8 << 20))
        lines = [b'{"b_read":false,"m_data":[{"100":1}],"session_id":1}', b"not json", b"{" * 60000,
                 b'{"m_data":' + b"[" * 5000 + b"]" * 5000 + b"}", b""]
        while self.alive():
            try:
                pub = subprocess.Popen(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.mqtt_port), "-t", topic,
                                        "-q", "0", "-l"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
                for _ in range(500):
                    line = rng.choice(lines) if rng.randrange(3) else os.urandom(rng.randrange(1, 200))
                    pub.stdin.write(line.replace(b"\n", b" ") + b"\n")
                    self.count("mqtt_messages")
                pub.stdin.close()
                pub.wait(timeout=20)
                subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.mqtt_port), "-t", topic, "-f",
                                big], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
                self.count("mqtt_messages")
            except (OSError, subprocess.SubprocessError):
                time.sleep(0.5)
        os.remove(big)

    def http_idle(self):
        while self.alive():
            held = []
            for _ in range(400):
                try:
                    held.append(self.connect(self.http_port))
                except OSError:
                    break
            time.sleep(2)
            for s in held:
                s.close()

    def http_requests(self):
        rng = random.Random(self.rng.random())
        bodies = [
            b'{"b_read":false,"m_data":[{"100":1}],"session_id":1}',
            b'{"stop_button":true}',
            b'{"shape_set":{"length":9,"width":9}}',
            b"not json",
            b"{" * 100000,
        ]
        while self.alive():
            try:
                s = self.connect(self.http_port)
                body = rng.choice(bodies)
                kind = rng.randrange(3)
                if kind == 0:
                    req = b"POST /wcstask HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body) + body
                elif kind == 1:
                    req = b"POST /wcstask HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n" + body  # cut
                else:
                    req = os.urandom(rng.randrange(1, 4096))
                s.sendall(req)
                try:
                    s.recv(4096)
                except OSError:
                    pass
                s.close()
                self.count("http_requests")
            except OSError:
                time.sleep(0.05)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--max-rss-mb", type=int, default=1024)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    build = os.path.abspath(args.build)

    root = tempfile.mkdtemp(prefix="yqflood-")
    shutil.copytree(os.path.join(build, "bin"), os.path.join(root, "bin"), symlinks=True)
    shutil.copytree(os.path.join(build, "params"), os.path.join(root, "params"))
    if os.path.isdir(os.path.join(build, "map")):
        shutil.copytree(os.path.join(build, "map"), os.path.join(root, "map"))
    os.makedirs(os.path.join(root, "log"), exist_ok=True)
    tcp_port = free_port(socket.SOCK_STREAM)
    udp_port = free_port(socket.SOCK_DGRAM)
    driver_port = free_port(socket.SOCK_DGRAM)
    while driver_port >= 65534:
        driver_port = free_port(socket.SOCK_DGRAM)
    broker = None
    mqtt_port = 0
    if shutil.which("mosquitto") and shutil.which("mosquitto_pub"):
        mqtt_port = free_port(socket.SOCK_STREAM)
        with open(os.path.join(root, "mosquitto.conf"), "w") as f:
            f.write(f"listener {mqtt_port} 127.0.0.1\nallow_anonymous true\n")
    sim_port = free_port(socket.SOCK_STREAM)
    http_port = 10001  # uuid 1 of the sample robot plus 10000
    with open(os.path.join(root, "params", "config_site.ini")) as f:
        site = f.read().replace("port=18101", f"port={sim_port}", 1)
    site += (f"\n[CommFleetTcp]\nhost=127.0.0.1\nport={tcp_port}\ntype=2\nmode=2\nprotocol=3\npattern=2\n"
             f"sticky=true\n"
             f"[CommFleetUdp]\nhost=127.0.0.1\nport={udp_port}\ntype=1\nmode=3\nprotocol=3\npattern=2\n"
             f"broadcast=127.0.0.1:9\n")
    if mqtt_port:
        site += f"[CommMqtt]\nhost=127.0.0.1\nport={mqtt_port}\ntype=5\nmode=2\nprotocol=12\npattern=4\n"
    with open(os.path.join(root, "params", "config_site.ini"), "w") as f:
        f.write(site)

    bin_dir = os.path.join(root, "bin")
    peer_log = open(os.path.join(root, "log", "yqSimPeer.log"), "w")
    peer = subprocess.Popen(["./yqSimPeer", "--port", str(sim_port), "--drive", "loop"], cwd=bin_dir,
                            stdout=peer_log, stderr=subprocess.STDOUT)
    def start_broker():
        return subprocess.Popen(["mosquitto", "-c", os.path.join(root, "mosquitto.conf")],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if mqtt_port:
        broker = start_broker()
    host_log = open(os.path.join(root, "log", "yqRobot.out"), "w")
    env = dict(os.environ, YQ_DRIVER_LISTEN_PORT=str(driver_port))
    host = subprocess.Popen(["./yqRobot", "--with", "SimulatorClient", "SimulatorDriver", "DefaultTask", "Logger",
                             "Crate", "Comm", "Localization", "Driver"], cwd=bin_dir, stdout=host_log,
                            stderr=subprocess.STDOUT, env=env)
    print(f"runtime tree {root}; yqRobot pid {host.pid}; TCP {tcp_port}, UDP {udp_port}, HTTP {http_port}, "
          f"driver {driver_port}, MQTT {mqtt_port or 'none (mosquitto absent)'}")
    time.sleep(8)
    ok = True
    if host.poll() is not None:
        print(f"yqRobot ended before the flood: {host.returncode}")
        peer.terminate()
        return 1
    start = proc_figures(host.pid)
    print(f"before: rss {start[0]} MB, {start[1]} descriptors, {start[2]} threads")

    flood = Flood(tcp_port, udp_port, http_port, args.seconds, args.seed, driver_port, mqtt_port)
    workers = [flood.tcp_many, flood.tcp_payloads, flood.tcp_payloads, flood.udp, flood.udp, flood.http_idle,
               flood.http_requests, flood.http_requests, flood.driver]
    if mqtt_port:
        workers.append(flood.mqtt)
    threads = [threading.Thread(target=w, daemon=True) for w in workers]
    for t in threads:
        t.start()
    peak = start[0]
    broker_restarted = not mqtt_port
    while flood.alive():
        time.sleep(5)
        if not broker_restarted and time.monotonic() > flood.end - args.seconds / 2:
            # The broker drops every connection and comes back: the node must reconnect by itself.
            broker.terminate()
            broker.wait(timeout=10)
            time.sleep(2)
            broker = start_broker()
            broker_restarted = True
            print("MQTT broker stopped and started again", flush=True)
        if host.poll() is not None:
            print(f"yqRobot ended during the flood: exit {host.returncode}")
            ok = False
            break
        rss, fds, nthreads = proc_figures(host.pid)
        peak = max(peak, rss)
        print(f"t+{int(args.seconds - (flood.end - time.monotonic()))} s: rss {rss} MB, {fds} descriptors, "
              f"{nthreads} threads; sent {flood.counts}", flush=True)
    for t in threads:
        t.join(timeout=10)
    if ok:
        time.sleep(3)
        rss, fds, nthreads = proc_figures(host.pid)
        print(f"after the flood: rss {rss} MB (peak {peak}), {fds} descriptors, {nthreads} threads")
        if peak > args.max_rss_mb:
            print(f"memory over the bound of {args.max_rss_mb} MB")
            ok = False
        # A request still answered: no lasting damage.
        try:
            s = socket.create_connection(("127.0.0.1", http_port), timeout=5)
            s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            answer = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
            s.close()
            good = answer.startswith(b"HTTP/1.1 200") and answer.endswith(b"ok")
            print("healthz after the flood:", "answered" if good else repr(answer[:80]))
            ok = ok and good
        except OSError as e:
            print("healthz after the flood failed:", e)
            ok = False
        t0 = time.monotonic()
        host.send_signal(signal.SIGTERM)
        try:
            code = host.wait(timeout=60)
            stop = time.monotonic() - t0
            print(f"SIGTERM: exited with {code} after {stop:.2f} s")
            ok = ok and stop < 5.0
        except subprocess.TimeoutExpired:
            print("SIGTERM: still running after 60 s")
            host.kill()
            ok = False
    peer.terminate()
    peer.wait(timeout=10)
    if broker is not None:
        broker.terminate()
        broker.wait(timeout=10)
    print("result:", "held" if ok else "FAILED", "; logs in", os.path.join(root, "log"))
    if ok:
        shutil.rmtree(root, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
