#!/usr/bin/env python3
"""`tolvu serve` under the loads of clients that leave, hog, read slowly or hold idle connections.

Usage: bench/serve_loads.py --tolvu TOLVU --folder DIR [--name NAME] [--cpus LIST]

Starts `TOLVU serve DIR --port 0` (live reload on, as people run it; with --cpus, held to those
processors by taskset, as on a smaller machine) and makes each load with real connections on
loopback, one after the other, each on a server of its own:

  abandoned     N requests (20, then 40) of a large page whose clients hang up at once, then one
                request of a small page: how long it waits, and the server's processor time until
                it is idle again. Once for one page (the same style), once with a style of its own
                for each request (so that no two can share a render).
  turns         one client (127.0.0.1) keeps twice as many medium pages in flight as there are
                cores, and four more, each of its own style, while another (127.0.0.2) asks for
                the small page every 100 ms: the small page's median and slowest time, and how
                many medium pages the first client got (each counted once its answer begins).
  slow readers  40 clients ask for a larger page and read nothing for 5 s once every answer has
                begun, then read it whole: the server's peak resident memory, and whether every
                page came whole.
  steady        one reader each at 32, 80, 100 and 120 KiB/s of a 60 MB file for 15 s: what it
                took, and whether it was cut off (the documented minimum is 64 KiB/s after 10 s).
  idle          one client holds 300 connections that send nothing; another asks for the small
                page 100 times: how many answers it got.

DIR must hold small.md, medium.md, large.md and larger.md (bench/serve_loads.sh writes them) and
big.bin.
Prints one Markdown table row per figure, prefixed by NAME.
"""
import argparse
import multiprocessing
import os
import re
import select
import socket
import statistics
import subprocess
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")


CPUS = []


class Server:
    def __init__(self, tolvu, folder):
        self.process = subprocess.Popen(CPUS + [tolvu, "serve", folder, "--port", "0"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        self.port = int(re.search(r":(\d+)/$", line.strip()).group(1))

    def cpu(self):
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK

    def peak_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return -1

    def idle_after(self, limit=120.0):
        """Waits until the server has used no processor time for half a second; its total then."""
        last, still, start = self.cpu(), time.time(), time.time()
        while time.time() - start < limit:
            time.sleep(0.1)
            now = self.cpu()
            if now != last:
                last, still = now, time.time()
            elif time.time() - still >= 0.5:
                break
        return last

    def stop(self):
        self.process.terminate()
        self.process.wait()


def connect(port, source="127.0.0.1"):
    connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    connection.bind((source, 0))
    connection.connect(("127.0.0.1", port))
    return connection


def ask(port, target, source="127.0.0.1", close=True):
    connection = connect(port, source)
    connection.sendall(f"GET {target} HTTP/1.1\r\nHost: localhost\r\n{'Connection: close' if close else ''}\r\n\r\n"
                       .encode())
    return connection


def fetch(port, target, source="127.0.0.1", timeout=120.0):
    """The whole answer (status, body length) and the seconds it took."""
    start = time.time()
    connection = ask(port, target, source)
    connection.settimeout(timeout)
    data = bytearray()
    try:
        while True:
            chunk = connection.recv(1 << 20)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    connection.close()
    head, _, body = bytes(data).partition(b"\r\n\r\n")
    status = int(head[9:12]) if head.startswith(b"HTTP/1.1 ") else 0
    return status, len(body), time.time() - start


def row(name, load, figure, value):
    print(f"| {name} | {load} | {figure} | {value} |", flush=True)


def abandoned(args, name):
    for shared in (True, False):
        for count in (20, 40):
            server = Server(args.tolvu, args.folder)
            fetch(server.port, "/small.md")
            before = server.cpu()
            for i in range(count):
                target = "/large.md" if shared else f"/large.md?size={6 + i % 90}"
                ask(server.port, target).close()
            status, _, waited = fetch(server.port, "/small.md")
            used = server.idle_after() - before
            load = f"{count} abandoned, {'one page' if shared else 'a style each'}"
            row(name, load, "small page waited", f"{waited * 1000:.0f} ms" + ("" if status == 200 else f" ({status})"))
            row(name, load, "server processor time", f"{used:.2f} s")
            server.stop()


def hog(port, in_flight, until, answered):
    """In a process of its own (a client's threads would hold up the measuring one): keeps
    `in_flight` medium pages, each of its own style, asked for until `until`. Each answer counts
    once it has begun: the page is made by then, and reading it all would only make this client
    the slower side."""
    def one(slot):
        style = f"size={6 + slot % 90}&width={'wide' if slot < 90 else 'narrow'}"
        while time.time() < until:
            connection = ask(port, f"/medium.md?{style}")
            connection.settimeout(60)
            try:
                begun = connection.recv(16).startswith(b"HTTP/1.1 200")
            except OSError:
                begun = False
            connection.close()
            with answered.get_lock():
                answered.value += begun

    threads = [threading.Thread(target=one, args=(slot,)) for slot in range(in_flight)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def turns(args, name):
    server = Server(args.tolvu, args.folder)
    in_flight = 2 * os.cpu_count() + 4
    answered = multiprocessing.Value("i", 0)
    hogging = multiprocessing.Process(target=hog, args=(server.port, in_flight, time.time() + 12, answered))
    hogging.start()
    time.sleep(1)
    waits = []
    until = time.time() + 10
    while time.time() < until:
        status, _, waited = fetch(server.port, "/small.md", "127.0.0.2")
        if status == 200:
            waits.append(waited)
        time.sleep(0.1)
    hogging.join()
    load = f"{in_flight} medium pages in flight from one client, a small one from another"
    row(name, load, "small page, median", f"{statistics.median(waits) * 1000:.1f} ms")
    row(name, load, "small page, slowest", f"{max(waits) * 1000:.0f} ms")
    row(name, load, "medium pages answered in 12 s", f"{answered.value}")
    server.stop()


def slow_readers(args, name):
    server = Server(args.tolvu, args.folder)
    _, page, alone = fetch(server.port, "/larger.md")
    readers = [ask(server.port, "/larger.md", close=False) for _ in range(40)]
    start = time.time()
    pending = set(readers)
    while pending and time.time() - start < 120:
        ready, _, _ = select.select(list(pending), [], [], 1.0)
        pending -= set(ready)
    begun = time.time() - start
    time.sleep(5)
    whole = 0
    for reader in readers:
        reader.settimeout(60)
        data = bytearray()
        while True:
            try:
                chunk = reader.recv(1 << 20)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
            head, _, body = bytes(data[:4096]).partition(b"\r\n\r\n")
            length = re.search(rb"Content-Length: (\d+)", head)
            if length and len(data) - len(head) - 4 >= int(length.group(1)):
                whole += 1
                break
        reader.close()
    load = f"40 readers of a {page / 1e6:.0f} MB page, none reading for 5 s"
    row(name, load, "server peak memory", f"{server.peak_kib() / 1024:.0f} MiB")
    row(name, load, "every answer begun after", f"{begun:.2f} s (one page alone: {alone:.2f} s)")
    row(name, load, "pages read whole", f"{whole} of 40")
    server.stop()


def steady(args, name):
    server = Server(args.tolvu, args.folder)
    results = {}

    def reader(rate):
        connection = ask(server.port, "/big.bin", close=False)
        step, taken, start, cut = 0.05, 0, time.time(), None
        connection.settimeout(5)
        while time.time() - start < 15:
            try:
                chunk = connection.recv(int(rate * 1024 * step))
            except OSError:
                chunk = b""
            if not chunk:
                cut = time.time() - start
                break
            taken += len(chunk)
            time.sleep(step)
        connection.close()
        results[rate] = (taken, cut)

    threads = [threading.Thread(target=reader, args=(rate,)) for rate in (32, 80, 100, 120)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for rate, (taken, cut) in sorted(results.items()):
        outcome = f"cut off after {cut:.1f} s" if cut is not None else "still open after 15 s"
        row(name, f"a reader at {rate} KiB/s", "outcome", f"{outcome}, {taken / 1024:.0f} KiB taken")
    server.stop()


def idle(args, name):
    server = Server(args.tolvu, args.folder)
    held = [connect(server.port) for _ in range(300)]
    time.sleep(0.5)
    answered = sum(fetch(server.port, "/small.md", timeout=5)[0] == 200 for _ in range(100))
    row(name, "300 idle connections of one client, 100 requests of another", "answered", f"{answered} of 100")
    for connection in held:
        connection.close()
    server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tolvu", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--name", default="tolvu serve")
    parser.add_argument("--cpus", help="taskset's list of processors for the server")
    args = parser.parse_args()
    if args.cpus:
        CPUS.extend(["taskset", "-c", args.cpus])
    for load in (abandoned, turns, slow_readers, steady, idle):
        load(args, args.name)


if __name__ == "__main__":
    main()
