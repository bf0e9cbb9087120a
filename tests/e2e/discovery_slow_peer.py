#!/usr/bin/python3
"""A raw mDNS responder for the discovery end-to-end tests of slow and silent neighbours.

Announces only the PTR record of each service (three times, a second apart) and answers the
SRV, TXT and A questions asked about it as told:
  --peer ID --port P [--late SECONDS] [--from-query N]
      one service "pelu-ID" at --bind and port P: each answer SECONDS after its query, or
      (--from-query) only to the Nth and later query of each question
  --silent COUNT [--seconds S]
      COUNT made-up services announced within S seconds, never answered
Answers carry only the records asked for. Prints:
  ANNOUNCED count=<n>        after the first round of announcements
  ANSWERED                   as the first answer goes out
"""
import argparse
import socket
import struct
import sys
import threading
import time

GROUP = "224.0.0.251"
PORT = 5353
PTR, A, TXT, SRV, ANY = 12, 1, 16, 33, 255
lock = threading.Lock()


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def record(name, rtype, data, ttl, unique):
    klass = 0x8001 if unique else 0x0001
    return encode_name(name) + struct.pack("!HHIH", rtype, klass, ttl, len(data)) + data


def response(records):
    return struct.pack("!HHHHHH", 0, 0x8400, 0, len(records), 0, 0) + b"".join(records)


def read_name(packet, offset):
    labels, jumped, end = [], False, offset
    for _ in range(128):
        length = packet[offset]
        if length & 0xC0 == 0xC0:
            if not jumped:
                end = offset + 2
            offset = ((length & 0x3F) << 8) | packet[offset + 1]
            jumped = True
            continue
        if length == 0:
            return ".".join(labels).lower(), (end if jumped else offset + 1)
        labels.append(packet[offset + 1:offset + 1 + length].decode(errors="replace"))
        offset += 1 + length
    raise ValueError("name loops")


def questions(packet):
    ident, flags, qd = struct.unpack("!HHH", packet[:6])
    if flags & 0x8000:
        return []
    asked, offset = [], 12
    for _ in range(qd):
        name, offset = read_name(packet, offset)
        qtype, _ = struct.unpack("!HH", packet[offset:offset + 4])
        offset += 4
        asked.append((name, qtype))
    return asked


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", required=True, help="IPv4 address of the interface to use")
    parser.add_argument("--type", default="_pelu-core._tcp.local")
    parser.add_argument("--peer")
    parser.add_argument("--port", type=int)
    parser.add_argument("--late", type=float, default=0)
    parser.add_argument("--from-query", type=int, default=1)
    parser.add_argument("--silent", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=2)
    args = parser.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", PORT))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton(GROUP) + socket.inet_aton(args.bind))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(args.bind))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)

    def send(records):
        with lock:
            sock.sendto(response(records), (GROUP, PORT))

    if args.silent:
        names = [f"silent{i}.{args.type}" for i in range(args.silent)]
        batch = 16
        start = time.monotonic()
        for first in range(0, len(names), batch):
            send([record(args.type, PTR, encode_name(n), 4500, False) for n in names[first:first + batch]])
            due = start + (first + batch) * args.seconds / len(names)
            time.sleep(max(0.0, due - time.monotonic()))
        say(f"ANNOUNCED count={len(names)}")
        while True:
            time.sleep(3600)

    instance = f"pelu-{args.peer}.{args.type}"
    host = f"slow-{args.peer[:8]}.local"
    answers = {
        (instance.lower(), SRV): record(instance, SRV, struct.pack("!HHH", 0, 0, args.port) + encode_name(host), 120, True),
        (instance.lower(), TXT): record(instance, TXT, bytes([8 + len(args.peer)]) + f"peer_id={args.peer}".encode(), 120, True),
        (host.lower(), A): record(host, A, socket.inet_aton(args.bind), 120, True),
    }
    asked_count = {}
    answered = threading.Event()

    def answer(records):
        send(records)
        if not answered.is_set():
            answered.set()
            say("ANSWERED")

    def announce():
        for _ in range(3):
            send([record(args.type, PTR, encode_name(instance), 4500, False)])
            time.sleep(1)

    announce_thread = threading.Thread(target=announce, daemon=True)
    announce_thread.start()
    say("ANNOUNCED count=1")

    while True:
        packet, _ = sock.recvfrom(9000)
        try:
            asked = questions(packet)
        except (ValueError, IndexError, struct.error):
            continue
        due = []
        for name, qtype in asked:
            for key in [(name, t) for t in ((SRV, TXT) if qtype == ANY else (qtype,))]:
                if key not in answers:
                    continue
                asked_count[key] = asked_count.get(key, 0) + 1
                if asked_count[key] >= args.from_query:
                    due.append(answers[key])
        if not due:
            continue
        if args.late > 0:
            threading.Timer(args.late, answer, args=(due,)).start()
        else:
            answer(due)


if __name__ == "__main__":
    main()
