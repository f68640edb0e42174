#!/usr/bin/env python3
"""Measures what a large map costs the running robot: for each map size it starts yqRobot (after
`bash scripts/run.sh` built the runtime tree) on a copy of the sample configuration whose site file names
a navigation map of that many cells, watches it for a while, and prints the host's peak and resident
memory and the bytes per cell. The map is free space with an obstacle ring (or, with --stripes, every
other row an obstacle), as an uploaded map that announces a large image while compressing to almost
nothing.

Usage: scripts/map_memory.py [--build build] [--seconds 40] [--stripes] [--show-log] [--modules ...] SIDE...
  SIDE: the map's width and height in cells (5 cm each), for example 2000 5000 10000.
Every run stays on this machine (the simulator peer on 127.0.0.1) and ends with SIGTERM.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def memory(pid):
    figures = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("VmHWM:", "VmRSS:")):
                figures[line.split(":")[0]] = int(line.split()[1]) // 1024
    return figures.get("VmHWM", 0), figures.get("VmRSS", 0)


def write_map(folder, name, side, stripes):
    with open(os.path.join(folder, name + ".yaml"), "w") as f:
        f.write(f"%YAML:1.0 \nimage: {name}.pgm\nresolution: 0.05\norigin: [0, 0, 0]\nnegate: 0\n"
                f"occupied_thresh : 0.65\nfree_thresh : 0.196\n")
    open(os.path.join(folder, name + ".yaml.yqmap"), "w").close()
    free_row = b"\x00" + b"\xfe" * (side - 2) + b"\x00"
    with open(os.path.join(folder, name + ".pgm"), "wb") as f:
        f.write(f"P5\n{side} {side}\n255\n".encode())
        f.write(b"\x00" * side)
        wall_row = b"\x00" * side
        for row in range(side - 2):
            f.write(wall_row if stripes and row % 2 == 0 else free_row)
        f.write(b"\x00" * side)


def run(build, side, modules, wait_s, show_log, stripes):
    root = tempfile.mkdtemp(prefix="yqmapmem-")
    try:
        shutil.copytree(os.path.join(build, "bin"), os.path.join(root, "bin"), symlinks=True)
        shutil.copytree(os.path.join(build, "params"), os.path.join(root, "params"))
        os.makedirs(os.path.join(root, "map"))
        os.makedirs(os.path.join(root, "log"))
        name = f"big{side}"
        write_map(os.path.join(root, "map"), name, side, stripes)
        sim_port = free_port()
        site_path = os.path.join(root, "params", "config_site.ini")
        with open(site_path) as f:
            site = f.read().replace("port=18101", f"port={sim_port}", 1)
        site = site.replace("map_path=../map/sim_site", f"map_path=../map/{name}", 1)
        with open(site_path, "w") as f:
            f.write(site)
        bin_dir = os.path.join(root, "bin")
        peer = subprocess.Popen(["./yqSimPeer", "--port", str(sim_port), "--drive", "loop"], cwd=bin_dir,
                                stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        out = open(os.path.join(root, "log", "yqRobot.out"), "w")
        host = subprocess.Popen(["./yqRobot", "--with"] + modules, cwd=bin_dir, stdout=out, stderr=subprocess.STDOUT)
        peak = rss = 0
        end = time.time() + wait_s
        while time.time() < end and host.poll() is None:
            try:
                peak, rss = memory(host.pid)
            except OSError:
                break
            time.sleep(0.5)
        alive = host.poll() is None
        if alive:
            host.send_signal(signal.SIGTERM)
            try:
                host.wait(timeout=30)
            except subprocess.TimeoutExpired:
                host.kill()
                host.wait()
        peer.terminate()
        peer.wait()
        out.close()
        with open(os.path.join(root, "log", "yqRobot.out"), errors="replace") as f:
            text = f.read()
        refused = "refused" in text and name in text
        if show_log:
            for line in text.splitlines():
                if name in line or "map" in line.lower():
                    print("   ", line[:200])
        cells = side * side
        print(f"{side} x {side} = {cells:,} cells: peak {peak} MB, resident {rss} MB after {wait_s} s, "
              f"{peak * 1048576 / cells:.1f} bytes per cell at the peak"
              f"{'' if alive else ', host ended by itself'}{', map refused' if refused else ''}", flush=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--seconds", type=int, default=40, help="how long each run is watched")
    ap.add_argument("--modules", nargs="+",
                    default=["SimulatorClient", "SimulatorDriver", "DefaultTask", "Logger", "Crate", "Comm",
                             "Localization", "Driver", "Laser", "Pinpoint"])
    ap.add_argument("--stripes", action="store_true",
                    help="every other row an obstacle (half the cells are map points) instead of a ring")
    ap.add_argument("--show-log", action="store_true", help="print the host's lines about maps")
    ap.add_argument("sides", nargs="+", type=int)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    for side in args.sides:
        run(build, side, args.modules, args.seconds, args.show_log, args.stripes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
