"""The packet format in Python, for the tests that speak to Quillfen's programs with an
independent WebSocket implementation: a 4-byte big-endian header length, the JSON header, the
binary payload."""
import json
import struct


def packet(msg_type, data=None, payload=b""):
    header = json.dumps({"type": msg_type, "data": data or {}, "has_binary": bool(payload),
                         "binary_len": len(payload)}).encode("ascii")
    return struct.pack(">I", len(header)) + header + payload


def parse(message):
    (size,) = struct.unpack(">I", message[:4])
    header = json.loads(message[4:4 + size])
    return header["type"], header["data"], message[4 + size:4 + size + header["binary_len"]]
