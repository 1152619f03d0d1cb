// The viewer's WebSocket to the relay: pairing with a host, then packets both ways. Every
// message from the relay is hostile until the codec has bounded and parsed it.
import { MessageType, deserializePacket, serializePacket } from './packet.mjs';
import { shorten } from '../shown_text.mjs';

const PAIRING_TIMEOUT_MS = 15000;

// Texts shown for the ways a session ends.
export const ENDINGS = Object.freeze({
  unreachable: (url) => `Cannot reach the relay at ${url}. Check the address and that the relay is running.`,
  timeout: 'The relay did not answer the connection request.',
  lost: 'The connection to the relay was lost.',
  hostLeft: 'The host has left the session.',
  replaced: 'This session was taken over by another viewer.',
  malformed: (detail) => `The relay sent a malformed message (${detail}).`,
  ended: (reason) => `The session ended: ${reason}`,
});

export function endingForDisconnect(reason) {
  if (reason === 'Host disconnected') return ENDINGS.hostLeft;
  if (reason === 'Replaced by new session') return ENDINGS.replaced;
  return ENDINGS.ended(shorten(reason || 'no reason given'));
}

// handlers: onPaired(ack data), onPacket(packet), onEnd(message shown to the user, or '' after a
// disconnect the user asked for). onEnd is called exactly once.
export class RelayConnection {
  constructor(url, handlers) {
    this.url = url;
    this.handlers = handlers;
    this.paired = false;
    this.ended = false;
    this.socket = null;
  }

  pair(partnerId, password) {
    let socket;
    try {
      socket = new WebSocket(this.url);
    } catch {
      this.finish(ENDINGS.unreachable(this.url));
      return;
    }
    this.socket = socket;
    socket.binaryType = 'arraybuffer';
    const timer = setTimeout(() => this.finish(ENDINGS.timeout), PAIRING_TIMEOUT_MS);
    socket.onopen = () => {
      this.send(MessageType.CONNECT_PARTNER, {
        partner_id: partnerId, partner_passcode: password, mode: 'remote_control',
        viewer_info: { client: 'Quillfen web viewer' },
      });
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
        this.finish(ENDINGS.malformed(shorten(e.message)));
        return;
      }
      if (!packet) return;
      if (!this.paired) {
        if (packet.type !== MessageType.CONNECT_PARTNER_ACK) return;
        clearTimeout(timer);
        const data = packet.data ?? {};
        if (data.success !== true) {
          this.finish(shorten(data.error || 'The relay refused the connection.'));
          return;
        }
        this.paired = true;
        this.handlers.onPaired(data);
        return;
      }
      if (packet.type === MessageType.PARTNER_DISCONNECTED) {
        this.finish(endingForDisconnect(packet.data?.reason));
        return;
      }
      this.handlers.onPacket(packet);
    };
    socket.onclose = () => {
      clearTimeout(timer);
      this.finish(this.opened || this.paired ? ENDINGS.lost : ENDINGS.unreachable(this.url));
    };
    socket.onerror = () => {};  // onclose follows and says what happened
    socket.addEventListener('open', () => { this.opened = true; });
  }

  send(type, data = {}, payload = null) {
    if (this.ended || !this.socket || this.socket.readyState !== WebSocket.OPEN) return false;
    this.socket.send(serializePacket(type, data, payload));
    return true;
  }

  // Bytes handed to the socket and not yet sent; uploads wait on it instead of flooding memory.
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
