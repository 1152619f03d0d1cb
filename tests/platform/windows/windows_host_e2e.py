#!/usr/bin/python3
"""quillfen.exe under Wine as the host behind the native Linux relay: a viewer written with the
Python `websockets` library pairs with it, receives JPEG frames of the Wine desktop, moves the X
pointer and puts text on the X clipboard. Needs DISPLAY and WINEPREFIX of a running Wine."""
import asyncio
import ctypes
import getpass
import json
import os
import re
import subprocess
import sys
import tempfile
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "interop"))
from packet_codec import packet, parse  # noqa: E402

PASSWORD = "e2e-pass 42"


def x_pointer():
    """The X pointer's position on the root window, read with Xlib."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    assert display, "no X display"
    try:
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        rx, ry, wx, wy = (ctypes.c_int() for _ in range(4))
        mask = ctypes.c_uint()
        xlib.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        xlib.XQueryPointer(display, xlib.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(child),
                           ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(wx), ctypes.byref(wy),
                           ctypes.byref(mask))
        return rx.value, ry.value
    finally:
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        xlib.XCloseDisplay(display)


def x_clipboard():
    result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10)
    return result.stdout.decode("utf-8", "replace")


async def until(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        await asyncio.sleep(0.2)
    return predicate()


async def next_of(ws, msg_type, seconds=30):
    """The next packet of `msg_type`, skipping others."""
    async def wait():
        while True:
            parsed = parse(await ws.recv())
            if parsed[0] == msg_type:
                return parsed
    return await asyncio.wait_for(wait(), seconds)


async def view(relay_port):
    async with websockets.connect(f"ws://127.0.0.1:{relay_port}", max_size=None) as viewer:
        ack = None
        for _ in range(60):  # the host registers once it has started
            await viewer.send(packet("connect_partner", {"partner_id": "123456789", "partner_passcode": PASSWORD}))
            ack = await next_of(viewer, "connect_partner_ack")
            if ack[1].get("success"):
                break
            await asyncio.sleep(0.5)
        assert ack[1].get("success"), ack

        _, config, _ = await next_of(viewer, "screen_config", 60)
        assert config["screen_width"] == 1280 and config["screen_height"] == 1024, config
        _, meta, jpeg = await next_of(viewer, "screen_frame", 60)
        assert jpeg[:2] == b"\xff\xd8" and jpeg[-2:] == b"\xff\xd9", jpeg[:4]
        assert meta["bytes_len"] == len(jpeg) and meta["orig_width"] == 1280, meta
        print("frame", meta)

        await viewer.send(packet("mouse_move", {"x": 0.5, "y": 0.25}))
        # 65535ths of the desktop land within a pixel of 640, 256 on the 1280 x 1024 screen.
        assert await until(lambda: all(abs(a - b) <= 1 for a, b in zip(x_pointer(), (640, 256))), 10), x_pointer()

        text = "from the viewer \u00e9"
        await viewer.send(packet("clipboard_sync", {"text": text}))
        assert await until(lambda: x_clipboard() == text, 10), x_clipboard()


def main(relay_program, host_program):
    home = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", getpass.getuser())
    relay = subprocess.Popen([relay_program, "--host", "127.0.0.1", "--port", "0"], stderr=subprocess.PIPE, text=True)
    host = None
    with tempfile.TemporaryDirectory() as tools:
        try:
            match = re.search(r"ws://127\.0\.0\.1:(\d+)", relay.stderr.readline())
            assert match, "the relay did not report its port"
            port = int(match.group(1))
            os.makedirs(os.path.join(home, ".quillfen"), exist_ok=True)
            with open(os.path.join(home, ".quillfen", "config.json"), "w") as config:
                json.dump({"host_id": "123 456 789", "permanent_password": PASSWORD, "relay_mode": "custom",
                           "relay_url": f"ws://127.0.0.1:{port}"}, config)
            # Wine's browser launcher finds this xdg-open first: it notes the address instead.
            opened = os.path.join(tools, "opened")
            with open(os.path.join(tools, "xdg-open"), "w") as fake:
                fake.write(f'#!/bin/sh\necho "$1" >> {opened}\n')
            os.chmod(os.path.join(tools, "xdg-open"), 0o755)
            env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
            host = subprocess.Popen(["wine", host_program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    env=env, text=True, encoding="utf-8", errors="replace")
            asyncio.run(asyncio.wait_for(view(port), timeout=120))
            # The browser opens once the report is printed, possibly after the viewer is done.
            assert asyncio.run(until(lambda: os.path.exists(opened), 20)), "the control page was not opened in a browser"
            with open(opened) as urls:
                assert "http://127.0.0.1:7890" in urls.read()
            with open(os.path.join(home, ".quillfen", "config.json"), newline="") as config:
                saved = config.read()
            assert "\r\n" in saved and PASSWORD not in saved, "the password must be sealed, lines CR LF"
        finally:
            if host:
                host.kill()
                print(host.communicate(timeout=30)[0][-3000:])
            relay.kill()
            relay.wait(timeout=10)
    print("quillfen.exe streamed and took input through", relay_program)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
