// The viewer's WebSocket to the relay: packets both ways, parsed. Every message from the relay
// is hostile until the codec has bounded and parsed it; what the packets mean is the session's
// (secure_link.mjs).
import { deserializePacket, serializePacket } from './packet.mjs';
import { shorten } from '../shown_text.mjs';

// Texts shown for the ways the connection itself ends.
export const CONNECTION_ENDINGS = Object.freeze({
  unreachable: (url) => `Cannot reach the relay at ${url}. Check the address and that the relay is running.`,
  lost: 'The connection to the relay was lost.',
  malformed: (detail) => `The relay sent a malformed message (${detail}).`,
});

// handlers: onOpen(), onPacket(packet), onEnd(message shown to the user, or '' after a
// disconnect the user asked for). onEnd is called exactly once.
export class RelayConnection {
  constructor(url, handlers) {
    this.url = url;
    this.handlers = handlers;
    this.opened = false;
    this.ended = false;
    this.socket = null;
  }

  open() {
    let socket;
    try {
      socket = new WebSocket(this.url);
    } catch {
      this.finish(CONNECTION_ENDINGS.unreachable(this.url));
      return;
    }
    this.socket = socket;
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => {
      this.opened = true;
      if (!this.ended) this.handlers.onOpen();
    };
    socket.onmessage = (event) => {
      if (this.ended) return;
      let packet;
      try {
        if (typeof event.data === 'string') {
          if (event.data.length >= 4) throw new Error('text where a packet was expected');
          return;
        }
        packet = deserializePacket(event.data);
      } catch (e) {
        this.finish(CONNECTION_ENDINGS.malformed(shorten(e.message)));
        return;
      }
      if (packet) this.handlers.onPacket(packet);
    };
    socket.onclose = () => {
      this.finish(this.opened ? CONNECTION_ENDINGS.lost : CONNECTION_ENDINGS.unreachable(this.url));
    };
    socket.onerror = () => {};  // onclose follows and says what happened
  }

  send(type, data = {}, payload = null) {
    if (this.ended || !this.socket || this.socket.readyState !== WebSocket.OPEN) return false;
    this.socket.send(serializePacket(type, data, payload));
    return true;
  }

  // Bytes handed to the socket and not yet sent.
  get bufferedAmount() {
    return this.socket ? this.socket.bufferedAmount : 0;
  }

  close() {
    this.finish('');
  }

  finish(message) {
    if (this.ended) return;
    this.ended = true;
    if (this.socket && this.socket.readyState <= WebSocket.OPEN) this.socket.close();
    this.handlers.onEnd(message);
  }
}
