#!/usr/bin/python3
"""Figures of `maillist serve` on a list of COUNT records (1,000,000 by
default), each beside its baseline on the same bytes in the same run:

  GET /api/records?q=MISS, the server's first (it loads the name index)
      / the menu's first search that misses (keys from a pipe, less the
        same program's start and end alone: the same core, no process start)
  GET /api/records?q=MISS once the index is loaded
  the first page of the unfiltered list (GET /api/records)
      / the bound of 50 ms
  the server's peak resident memory after all of it
      / 1.5 x the file + 50 MB
  requests a second with 16 clients searching at once (keep-alive), for 5 s

    bench/web_bench.py BUILD_DIR [COUNT]
"""

import http.client
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MISS = "Featherstonehaugh"


def best(fn, runs=5):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    build = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    binary = os.path.join(build, "maillist")
    work = tempfile.mkdtemp(prefix="maillist-web-bench-")
    subprocess.run([os.path.join(build, "make_maildat"), str(count)], cwd=work, check=True)
    size = os.path.getsize(os.path.join(work, "MAILDAT"))

    def menu(keys):
        subprocess.run([binary], input=keys.encode(), cwd=work, stdout=subprocess.DEVNULL, check=True)

    # The start and end alone, and the same with the search, by turns: the
    # median of the pairs' differences is the search's own time, steadier
    # than one process start's jitter.
    differences = []
    for _ in range(21):
        start_only = best(lambda: menu("6\n"), runs=1)
        with_miss = best(lambda: menu("1\n" + MISS + "\n\n6\n"), runs=1)
        differences.append(with_miss - start_only)
    menu_miss = statistics.median(differences)

    server = subprocess.Popen([binary, "serve", "--port", "0"], cwd=work, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    url = server.stdout.readline().decode().strip()
    port = int(url.split(":")[2].split("/")[0])
    token = url.split("token=")[1]
    headers = {"Authorization": "Bearer " + token, "Host": "127.0.0.1:%d" % port}

    def get(conn, path):
        conn.request("GET", path, headers=headers)
        r = conn.getresponse()
        body = r.read()
        assert r.status == 200, (r.status, body[:200])
        return body

    conn = http.client.HTTPConnection("127.0.0.1", port)
    get(conn, "/api/records?limit=1")
    data = os.path.join(work, "MAILDAT")

    # The index of a changed file is taken anew: the first search after a
    # change (its time stamp moved on) is the server's first search.
    def first_miss():
        os.utime(data)
        get(conn, "/api/records?q=" + MISS)

    web_first_miss = statistics.median(best(first_miss, runs=1) for _ in range(21))
    web_miss = best(lambda: get(conn, "/api/records?q=" + MISS))
    first_page = best(lambda: get(conn, "/api/records"))
    conn.close()

    done = [0]
    lock = threading.Lock()
    stop_at = time.perf_counter() + 5

    def client(k):
        c = http.client.HTTPConnection("127.0.0.1", port)
        n = 0
        while time.perf_counter() < stop_at and n < 100000:
            get(c, "/api/records?limit=20&q=" + ("MISS" if k % 2 else "Smith"))
            n += 1
            if n % 90 == 0:  # the server closes a connection after 100 requests
                c.close()
                c = http.client.HTTPConnection("127.0.0.1", port)
        c.close()
        with lock:
            done[0] += n

    clients = [threading.Thread(target=client, args=(k,)) for k in range(16)]
    started = time.perf_counter()
    for t in clients:
        t.start()
    for t in clients:
        t.join()
    rate = done[0] / (time.perf_counter() - started)

    with open("/proc/%d/status" % server.pid) as f:
        peak = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))
    server.terminate()
    server.wait(timeout=30)
    subprocess.run(["rm", "-rf", work], check=True)

    mb = 1e6
    print("records: %d (%.0f MB)" % (count, size / mb))
    print("first search miss (after a change): web %.1f ms / menu %.1f ms = %.2f x (bound 1.2 x)"
          % (web_first_miss * 1e3, menu_miss * 1e3, web_first_miss / menu_miss))
    print("search miss, again: %.1f ms" % (web_miss * 1e3))
    print("first page of the list: %.1f ms (bound 50 ms)" % (first_page * 1e3))
    print("peak resident memory: %.0f MB / bound %.0f MB (1.5 x file + 50 MB)"
          % (peak / mb, (1.5 * size + 50 * mb) / mb))
    print("16 clients searching: %.0f requests a second" % rate)


if __name__ == "__main__":
    main()
