#!/usr/bin/python3
"""An independent DNS-SD peer (python-zeroconf) for the discovery end-to-end tests.

Browses a service type and prints one line per sighting:
  SEEN name=<instance> port=<port> txt=<k=v;k=v in record order> addrs=<a,b>
  REMOVED name=<instance>
Optionally announces one service. Reads commands from standard input:
  unregister   withdraw the announced service (prints UNREGISTERED)
  quit         withdraw everything and exit
"""
import argparse
import socket
import sys
import threading

from zeroconf import IPVersion, ServiceBrowser, ServiceInfo, ServiceStateChange, Zeroconf

lock = threading.Lock()


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def txt_in_order(info):
    # info.text is the raw TXT record: length-prefixed strings in record order.
    raw, items, i = info.text or b"", [], 0
    while i < len(raw):
        n = raw[i]
        items.append(raw[i + 1 : i + 1 + n].decode("utf-8", "replace"))
        i += 1 + n
    return ";".join(items)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", required=True, help="IPv4 address of the interface to use")
    parser.add_argument("--type", default="_pelu-core._tcp.local.")
    parser.add_argument("--register", help="instance name to announce")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--txt", action="append", default=[], help="key=value, in order")
    args = parser.parse_args()

    zc = Zeroconf(interfaces=[args.bind], ip_version=IPVersion.V4Only)
    suffix = "." + args.type

    def on_change(zeroconf, service_type, name, state_change):
        instance = name[: -len(suffix)] if name.endswith(suffix) else name
        if state_change is ServiceStateChange.Removed:
            say(f"REMOVED name={instance}")
            return
        info = zeroconf.get_service_info(service_type, name, timeout=3000)
        if info is None:
            say(f"UNRESOLVED name={instance}")
            return
        addrs = ",".join(info.parsed_addresses())
        say(f"SEEN name={instance} port={info.port} txt={txt_in_order(info)} addrs={addrs}")

    browser = ServiceBrowser(zc, args.type, handlers=[on_change])

    info = None
    if args.register:
        properties = {}
        for pair in args.txt:
            key, _, value = pair.partition("=")
            properties[key] = value
        info = ServiceInfo(
            args.type,
            f"{args.register}.{args.type}",
            addresses=[socket.inet_aton(args.bind)],
            port=args.port,
            properties=properties,
            server="zeroconf-peer.local.",
        )
        zc.register_service(info)
        say(f"REGISTERED name={args.register}")

    for line in sys.stdin:
        command = line.strip()
        if command == "unregister" and info is not None:
            zc.unregister_service(info)
            info = None
            say("UNREGISTERED")
        elif command == "quit":
            break

    browser.cancel()
    zc.close()


if __name__ == "__main__":
    main()
