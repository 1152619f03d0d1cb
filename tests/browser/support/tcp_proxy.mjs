// A TCP proxy on loopback in front of a relay, keeping every byte that passes, so that tests see
// what the relay was given and forwarded. messages() reads the kept bytes back as WebSocket
// messages (masks removed), per connection and direction.
import { createConnection, createServer } from 'node:net';
import { readFrame } from './websocket_server.mjs';

const HEAD_END = Buffer.from('\r\n\r\n');

// The messages in one direction of a WebSocket connection's bytes, after its HTTP head.
function messagesOf(bytes) {
  let rest = bytes.subarray(bytes.indexOf(HEAD_END) + HEAD_END.length);
  const messages = [];
  let fragments = [];
  for (;;) {
    const frame = readFrame(rest, Infinity);
    if (!frame) return messages;
    rest = rest.subarray(frame.size);
    if (frame.opcode > 0x2) continue;
    fragments.push(frame.body);
    if (frame.final) {
      messages.push(Buffer.concat(fragments));
      fragments = [];
    }
  }
}

export async function startTcpProxy(targetPort) {
  // One entry per connection, in the order they were opened: { toRelay: Buffer[], fromRelay: Buffer[] }.
  const connections = [];
  const sockets = new Set();
  const server = createServer((client) => {
    const kept = { toRelay: [], fromRelay: [] };
    connections.push(kept);
    const relay = createConnection({ host: '127.0.0.1', port: targetPort });
    for (const socket of [client, relay]) {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
      socket.on('error', () => { client.destroy(); relay.destroy(); });
    }
    client.on('data', (chunk) => { kept.toRelay.push(chunk); relay.write(chunk); });
    relay.on('data', (chunk) => { kept.fromRelay.push(chunk); client.write(chunk); });
    client.on('end', () => relay.end());
    relay.on('end', () => client.end());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  return {
    url: `ws://127.0.0.1:${port}`,
    // Per connection: { toRelay, fromRelay } as lists of messages.
    messages: () => connections.map((kept) => ({
      toRelay: messagesOf(Buffer.concat(kept.toRelay)),
      fromRelay: messagesOf(Buffer.concat(kept.fromRelay)),
    })),
    close: () => new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      server.close(resolve);
    }),
  };
}
