#!/usr/bin/env python3
"""Checks that the --json outputs of vornctl describe a server in one shape.

    server_json.py [--one-server] COMMAND=FILE...

Each FILE holds what `vornctl COMMAND ... --json` printed: one object or an
array of them. Every object must carry the server keys and every device the
device keys, with the types the documentation gives; a VORN id never carries
the quotes of the protocol. --one-server: all the outputs name the same
server, so the host names and VORN ids they know must agree.
"""
import json
import sys

SERVER_KEYS = {
    "address": str, "port": (int, type(None)), "hostName": str, "vornId": str,
    "serverName": str, "serverVersion": str, "devices": list,
}
DEVICE_KEYS = ("device", "model", "materialNumber", "serialNumber", "deviceVersion")


def objects(command, text):
    data = json.loads(text)
    items = data if isinstance(data, list) else [data]
    assert items, "%s: no server in %r" % (command, text)
    for item in items:
        assert isinstance(item, dict), "%s: not an object: %r" % (command, item)
    return items


def check(command, server):
    for key, kind in SERVER_KEYS.items():
        assert key in server, "%s: no %r in %r" % (command, key, server)
        assert isinstance(server[key], kind), "%s: %r is %r" % (command, key, server[key])
    assert '"' not in server["vornId"], "%s: quoted vornId %r" % (command, server["vornId"])
    assert ":" not in server["address"], "%s: port in the address %r" % (command, server["address"])
    for device in server["devices"]:
        assert sorted(device) == sorted(DEVICE_KEYS), "%s: device keys %r" % (command, device)
        assert all(isinstance(device[k], str) for k in DEVICE_KEYS), "%s: %r" % (command, device)


def main(argv):
    one_server = argv[:1] == ["--one-server"]
    known = {"hostName": {}, "vornId": {}}
    for pair in argv[1:] if one_server else argv:
        command, path = pair.split("=", 1)
        with open(path, encoding="utf-8") as stream:
            for server in objects(command, stream.read()):
                check(command, server)
                for key in known:
                    if server[key]:
                        known[key][command] = server[key]
    if one_server:
        for key, seen in known.items():
            assert len(set(seen.values())) <= 1, "%s differs: %r" % (key, seen)


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except (AssertionError, ValueError) as error:
        sys.exit("server JSON: %s" % error)
