#!/usr/bin/python3
"""A hostile neighbour for the discovery flood end-to-end test (python-zeroconf).

Takes TCP connections on a port of its own and never answers them, then announces COUNT made-up
devices over SECONDS, each under its own instance, host name and peer id and all at its one
address and that port; it answers queries for every one of them (no probing, announced once).
Prints:
  LISTENING port=<port>
  STARTED                    as the first announcement goes out
  UNDER_WAY count=<n>        two thirds into the announcements
  ANNOUNCED count=<n>        after the last announcement
  CONNECTIONS total=<n>      on "count" from standard input, and on "quit" before it exits
"""
import argparse
import os
import socket
import sys
import threading
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf

lock = threading.Lock()
accepted = 0
held = []


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def serve(server):
    global accepted
    while True:
        try:
            conn, _ = server.accept()
        except OSError:
            return
        with lock:
            accepted += 1
            held.append(conn)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", required=True, help="IPv4 address of the interface to use")
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--type", default="_pelu-core._tcp.local.")
    args = parser.parse_args()

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((args.bind, 0))
    server.listen(4096)
    port = server.getsockname()[1]
    threading.Thread(target=serve, args=(server,), daemon=True).start()
    say(f"LISTENING port={port}")

    zc = Zeroconf(interfaces=[args.bind], ip_version=IPVersion.V4Only)
    say("STARTED")
    start = time.monotonic()
    for i in range(args.count):
        peer = f"{0xF100D000 + i:08x}" * 4
        info = ServiceInfo(
            args.type,
            f"fake{i}.{args.type}",
            addresses=[socket.inet_aton(args.bind)],
            port=port,
            properties={"peer_id": peer},
            server=f"fake{i}.local.",
        )
        zc.loop.call_soon_threadsafe(zc.registry.async_add, info)
        zc.send(zc.generate_service_broadcast(info, None))
        if i + 1 == args.count * 2 // 3:
            say(f"UNDER_WAY count={i + 1}")
        due = start + (i + 1) * args.seconds / args.count
        time.sleep(max(0.0, due - time.monotonic()))
    say(f"ANNOUNCED count={args.count}")

    for line in iter(sys.stdin.readline, ""):
        command = line.strip()
        if command == "count":
            say(f"CONNECTIONS total={accepted}")
        elif command == "quit":
            break
    say(f"CONNECTIONS total={accepted}")
    # No goodbyes for the made-up devices: the test's namespaces go with it.
    os._exit(0)


if __name__ == "__main__":
    main()
