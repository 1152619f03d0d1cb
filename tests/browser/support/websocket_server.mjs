// A minimal WebSocket server for the relays node tests play (node 20 has none built in): the
// opening handshake over node's http upgrade, binary and text messages, ping, close. Bounded:
// a message above MAX_MESSAGE_BYTES closes the connection. Binds loopback on a free port.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const MAX_MESSAGE_BYTES = 32 * 1024 * 1024;

function frameOf(opcode, body) {
  let head;
  if (body.length < 126) {
    head = Buffer.from([0, body.length]);
  } else if (body.length < 65536) {
    head = Buffer.from([0, 126, 0, 0]);
    head.writeUInt16BE(body.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(body.length), 2);
  }
  head[0] = 0x80 | opcode;
  return Buffer.concat([head, body]);
}

export const TOO_LARGE = Symbol('too large');

// The first frame of `bytes`: { opcode, final, masked, body (unmasked), size (bytes it took) },
// null while incomplete, TOO_LARGE when its body would exceed `maxBody`.
export function readFrame(bytes, maxBody = MAX_MESSAGE_BYTES) {
  if (bytes.length < 2) return null;
  let length = bytes[1] & 0x7f;
  let at = 2;
  if (length === 126) {
    if (bytes.length < 4) return null;
    length = bytes.readUInt16BE(2);
    at = 4;
  } else if (length === 127) {
    if (bytes.length < 10) return null;
    length = Number(bytes.readBigUInt64BE(2));
    at = 10;
  }
  if (length > maxBody) return TOO_LARGE;
  const masked = (bytes[1] & 0x80) !== 0;
  const bodyAt = at + (masked ? 4 : 0);
  if (bytes.length < bodyAt + length) return null;
  const body = Buffer.from(bytes.subarray(bodyAt, bodyAt + length));
  if (masked) for (let i = 0; i < body.length; i++) body[i] ^= bytes[at + (i & 3)];
  return { opcode: bytes[0] & 0x0f, final: (bytes[0] & 0x80) !== 0, masked, body, size: bodyAt + length };
}

// One client connection: send(bytes), close(), and onMessage(bytes, isText) / onClose() set by its user.
class WebSocketPeer {
  constructor(socket) {
    this.socket = socket;
    this.buffered = Buffer.alloc(0);
    this.fragments = [];
    this.closed = false;
    this.onMessage = () => {};
    this.onClose = () => {};
    socket.on('data', (chunk) => this.#read(chunk));
    socket.on('close', () => this.#closed());
    socket.on('error', () => this.#closed());
  }

  send(bytes) {
    if (!this.closed) this.socket.write(frameOf(0x2, Buffer.from(bytes.buffer ?? bytes, bytes.byteOffset ?? 0, bytes.byteLength)));
  }

  close() {
    if (this.closed) return;
    this.socket.write(frameOf(0x8, Buffer.from([0x03, 0xe8])));
    this.socket.end();
    this.#closed();
  }

  #closed() {
    if (this.closed) return;
    this.closed = true;
    this.onClose();
  }

  #read(chunk) {
    this.buffered = Buffer.concat([this.buffered, chunk]);
    for (;;) {
      const frame = readFrame(this.buffered, MAX_MESSAGE_BYTES - this.fragments.reduce((sum, f) => sum + f.length, 0));
      if (frame === null) return;
      if (frame === TOO_LARGE || !frame.masked) {
        this.socket.destroy();  // too large, or unmasked: no browser sends that
        return;
      }
      this.buffered = this.buffered.subarray(frame.size);
      const { opcode, final, body } = frame;
      if (opcode === 0x8) {
        this.close();
        return;
      }
      if (opcode === 0x9) this.socket.write(frameOf(0xa, body));
      if (opcode === 0x1 || opcode === 0x2) this.messageOpcode = opcode;
      if (opcode <= 0x2) {
        this.fragments.push(body);
        if (final) {
          const message = Buffer.concat(this.fragments);
          this.fragments = [];
          this.onMessage(message, this.messageOpcode === 0x1);
        }
      }
    }
  }
}

// Calls onConnection(peer, request) for each WebSocket opened; close() stops it and its peers.
export async function startWebSocketServer(onConnection) {
  const peers = new Set();
  const server = createServer((request, response) => response.writeHead(426).end());
  server.on('upgrade', (request, socket) => {
    const key = request.headers['sec-websocket-key'];
    if (!key) {
      socket.destroy();
      return;
    }
    const accept = createHash('sha1').update(key + GUID).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    const peer = new WebSocketPeer(socket);
    peers.add(peer);
    socket.on('close', () => peers.delete(peer));
    onConnection(peer, request);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `ws://127.0.0.1:${server.address().port}`,
    port: server.address().port,
    close: () => new Promise((resolve) => {
      for (const peer of peers) peer.socket.destroy();
      server.close(resolve);
    }),
  };
}
