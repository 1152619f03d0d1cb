#!/usr/bin/python3
"""Pairs a host and a viewer written with the Python `websockets` library through a
quillfen-relay program: an independent WebSocket implementation speaking the packet format."""
import asyncio
import os
import re
import signal
import subprocess
import sys

import websockets
from packet_codec import packet, parse


async def exchange(port):
    url = f"ws://127.0.0.1:{port}"
    async with websockets.connect(url, max_size=None) as host, websockets.connect(url, max_size=None) as viewer:
        await host.send(packet("register_host", {"host_id": "123 456 789", "passcode": "4321",
                                                 "permanent_password": "", "info": {"os": "Windows"}}))
        assert parse(await host.recv())[1] == {"success": True, "host_id": "123456789"}

        await viewer.send(packet("connect_partner", {"partner_id": "123456789", "partner_passcode": "4321"}))
        assert parse(await viewer.recv())[1] == {"success": True, "partner_id": "123456789",
                                                 "host_info": {"os": "Windows"}, "mode": "remote_control"}
        assert parse(await host.recv())[:2] == ("partner_connected", {"mode": "remote_control", "viewer_info": {}})

        frame = packet("screen_frame", {"seq": 1}, os.urandom(3 * 1024 * 1024))
        await host.send(frame)
        assert await viewer.recv() == frame
        ping = packet("ping", {"timestamp": 1.5, "text": "caf\u00e9"})
        await viewer.send(ping)
        assert await host.recv() == ping


def main(relay_command):
    """`relay_command`: the relay program, after the program that runs it if any (such as wine)."""
    relay = subprocess.Popen(relay_command + ["--host", "127.0.0.1", "--port", "0"],
                             stderr=subprocess.PIPE, text=True)
    try:
        first_line = relay.stderr.readline()
        match = re.search(r"Relay Server running at ws://127\.0\.0\.1:(\d+)", first_line)
        assert match, first_line
        asyncio.run(asyncio.wait_for(exchange(int(match.group(1))), timeout=30))
    finally:
        relay.send_signal(signal.SIGTERM)
        relay.wait(timeout=10)
    # Wine ends a Windows program at SIGTERM without running its handlers, so there only the
    # native relay is held to a clean exit.
    under_wine = os.path.basename(relay_command[0]) == "wine"
    assert relay.returncode == 0 or (under_wine and relay.returncode == -signal.SIGTERM), relay.returncode
    print("paired and forwarded through", " ".join(relay_command))


if __name__ == "__main__":
    main(sys.argv[1:])
