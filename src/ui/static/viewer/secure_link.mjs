// The session's end-to-end layer between the relay connection and the page's packet handlers:
// SECURE_CONNECT, the key exchange with the host through the relay, then every packet to the
// host sealed and every packet from it opened, in arrival order. The relay's own packets stay
// plain; anything else that is plain, or that does not open, ends the session. No DOM, so that
// node tests drive it with a recording transport.
import { MessageType, deserializePacket, serializePacket } from './packet.mjs';
import { HandshakeError, HandshakeFailure, VIEWER_CONFIRM_BYTES, ViewerHandshake } from './password_handshake.mjs';
import { MAX_SEALED_PLAINTEXT_BYTES } from './packet_sealer.mjs';
import { shorten } from '../shown_text.mjs';

// Texts shown for the ways a session ends once the relay is reached.
export const SECURE_ENDINGS = Object.freeze({
  notOffered: 'The relay does not offer end-to-end encryption.',
  notSetUp: 'The host did not set up end-to-end encryption; nothing was sent.',
  integrity: 'The session was ended: a packet from the host failed its integrity check.',
  refused: 'The relay refused the connection.',
  timeout: 'The relay did not answer the connection request.',
  badHandshake: 'The end-to-end key exchange was broken off: a step arrived out of order or malformed.',
  hostMalformed: (detail) => `The host sent a malformed message (${detail}).`,
  overrun: 'The session was ended: the host sent more than the page can take in.',
  hostLeft: 'The host has left the session.',
  replaced: 'This session was taken over by another viewer.',
  ended: (reason) => `The session ended: ${reason}`,
});

export function endingForDisconnect(reason) {
  if (reason === 'Host disconnected') return SECURE_ENDINGS.hostLeft;
  if (reason === 'Replaced by new session') return SECURE_ENDINGS.replaced;
  return SECURE_ENDINGS.ended(shorten(reason || 'no reason given'));
}

// The status bar's line for a sealed session: the code both sides show, in two groups of three.
export const secureStatusText = (safetyCode) => `Encrypted end to end · code ${safetyCode.slice(0, 3)} ${safetyCode.slice(3)}`;

export const DEFAULT_LIMITS = Object.freeze({
  relayAnswerMs: 10000,  // SECURE_CONNECT to the relay's first word: a relay that ignores it is an old one
  pairingMs: 15000,  // the connection's start to the relay's verdict
  // Packets received and not yet opened and handled: WebCrypto opens off the main thread, so a
  // host sending faster than that would otherwise pile them up without end.
  pendingBytes: 64 * 1024 * 1024,
  pendingPackets: 10000,
});

// Types only the relay writes, or only the host and relay exchange: inside a sealed packet they
// can only be a forgery of the relay's word.
const RELAY_ONLY = new Set([
  MessageType.CONNECT_PARTNER, MessageType.CONNECT_PARTNER_ACK, MessageType.PARTNER_DISCONNECTED,
  MessageType.SECURE_CONNECT, MessageType.SECURE_HANDSHAKE, MessageType.SEALED,
  'register_host', 'register_host_ack', 'register_challenge', 'partner_connected', 'secure_verdict',
]);

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// transport: send(type, data, payload) -> bool, bufferedAmount, finish(message) (ends the
// connection; its owner then calls stop()). handlers: onPaired(ack data, safety code),
// onPacket({type, data, payload}) for each packet from the host, opened.
export class SecureLink {
  #transport;
  #handlers;
  #limits;
  #partnerId;
  #handshake;
  #result = null;
  #sealer = null;
  #opener = null;
  #paired = false;
  #ended = false;
  #timers = new Set();
  #answerTimer = null;
  #incoming = Promise.resolve();
  #pendingBytes = 0;
  #pendingPackets = 0;
  #outgoing = Promise.resolve();
  #sealingBytes = 0;

  // `handshake`: a ViewerHandshake, injectable for tests; a page leaves it out.
  constructor(transport, { partnerId, password, limits = {}, handshake = null }, handlers) {
    this.#transport = transport;
    this.#handlers = handlers;
    this.#limits = { ...DEFAULT_LIMITS, ...limits };
    this.#partnerId = partnerId;
    this.#handshake = handshake ?? new ViewerHandshake(partnerId, password);
  }

  get paired() {
    return this.#paired;
  }

  // The connection is being set up: the relay has pairingMs to pair or refuse.
  start() {
    this.#after(this.#limits.pairingMs, () => this.#finish(SECURE_ENDINGS.timeout));
  }

  // The connection is open: ask the relay for the exchange, never with the password.
  opened() {
    if (this.#ended) return;
    this.#transport.send(MessageType.SECURE_CONNECT, {
      partner_id: this.#partnerId, mode: 'remote_control', viewer_info: { client: 'Quillfen web viewer' },
    });
    this.#answerTimer = this.#after(this.#limits.relayAnswerMs, () => this.#finish(SECURE_ENDINGS.notOffered));
  }

  // A packet from the relay, parsed. Handled strictly one after another in arrival order, as
  // opening a sealed one takes a turn of WebCrypto.
  receive(packet) {
    if (this.#ended) return;
    this.#pendingPackets += 1;
    this.#pendingBytes += packet.payload.byteLength;
    if (this.#pendingBytes > this.#limits.pendingBytes || this.#pendingPackets > this.#limits.pendingPackets) {
      this.#finish(SECURE_ENDINGS.overrun);
      return;
    }
    this.#incoming = this.#incoming.then(async () => {
      try {
        if (!this.#ended) await this.#handle(packet);
      } catch (e) {
        // A handler's fault is the page's, not the host's: reported, and the next packet goes on.
        console.error(e);
      } finally {
        this.#pendingPackets -= 1;
        this.#pendingBytes -= packet.payload.byteLength;
      }
    });
  }

  // Sends a packet to the host, sealed; false once it cannot be sent. Sealed packets leave in
  // the order of the calls, as their numbers require.
  send(type, data = {}, payload = null) {
    if (this.#ended || !this.#sealer) return false;
    const plain = serializePacket(type, data, payload);
    if (plain.byteLength > MAX_SEALED_PLAINTEXT_BYTES) return false;
    const sealed = this.#sealer.seal(plain);
    this.#sealingBytes += plain.byteLength;
    this.#outgoing = this.#outgoing.then(async () => {
      try {
        const box = await sealed;
        if (!this.#ended) this.#transport.send(MessageType.SEALED, {}, box);
      } catch {
        this.#finish(SECURE_ENDINGS.ended('a packet could not be sealed'));
      } finally {
        this.#sealingBytes -= plain.byteLength;
      }
    });
    return true;
  }

  // Bytes handed over and not yet sent, sealing included: uploads wait on it.
  get bufferedAmount() {
    return this.#transport.bufferedAmount + this.#sealingBytes;
  }

  close() {
    this.#finish('');
  }

  // The connection has ended: nothing more is handled or sent.
  stop() {
    this.#ended = true;
    for (const timer of this.#timers) clearTimeout(timer);
    this.#timers.clear();
    this.#result = null;
    this.#sealer = null;
    this.#opener = null;
  }

  #after(ms, action) {
    const timer = setTimeout(() => {
      this.#timers.delete(timer);
      action();
    }, ms);
    this.#timers.add(timer);
    return timer;
  }

  #finish(message) {
    if (this.#ended) return;
    this.stop();
    this.#transport.finish(message);
  }

  async #handle(packet) {
    switch (packet.type) {
      case MessageType.SEALED:
        return this.#openSealed(packet.payload);
      case MessageType.CONNECT_PARTNER_ACK:
        if (!this.#paired) this.#onAck(isObject(packet.data) ? packet.data : {});
        return undefined;
      case MessageType.PARTNER_DISCONNECTED:
        if (this.#paired) this.#finish(endingForDisconnect(isObject(packet.data) ? packet.data.reason : ''));
        return undefined;
      case MessageType.SECURE_HANDSHAKE:
        if (!this.#paired) await this.#onStep(isObject(packet.data) ? packet.data.step : undefined, packet.payload);
        return undefined;
      default:
        // Before pairing the relay may say things this page does not know; after it, a plain
        // packet can only be the host's, unsealed, or someone else's in its name.
        if (this.#paired) this.#finish(SECURE_ENDINGS.integrity);
        return undefined;
    }
  }

  #relayAnswered() {
    if (this.#answerTimer === null) return;
    clearTimeout(this.#answerTimer);
    this.#timers.delete(this.#answerTimer);
    this.#answerTimer = null;
  }

  async #onStep(step, payload) {
    this.#relayAnswered();
    try {
      if (step === 'hello') {
        this.#transport.send(MessageType.SECURE_HANDSHAKE, { step: 'share' }, this.#handshake.share(payload));
      } else if (step === 'shares') {
        const result = await this.#handshake.finish(payload);
        if (this.#ended) return;
        this.#result = result;
        this.#transport.send(MessageType.SECURE_HANDSHAKE, { step: 'confirm' }, result.confirm);
      }
      // Other steps are the host's and the relay's; a newer relay may add some.
    } catch (e) {
      if (!(e instanceof HandshakeError)) throw e;
      if (e.failure === HandshakeFailure.WRONG_PASSWORD) {
        // A confirmation no host can accept, so that the host and the relay end the attempt as
        // a wrong password and the relay says so, exactly as when the host finds out first.
        this.#transport.send(MessageType.SECURE_HANDSHAKE, { step: 'confirm' },
          crypto.getRandomValues(new Uint8Array(VIEWER_CONFIRM_BYTES)));
        return;
      }
      this.#finish(SECURE_ENDINGS.badHandshake);
    }
  }

  #onAck(data) {
    this.#relayAnswered();
    if (data.success !== true) {
      this.#finish(shorten(data.error || SECURE_ENDINGS.refused));
      return;
    }
    // Paired without a finished exchange: the host would take plain packets, so none is sent.
    if (data.secure !== true || !this.#result) {
      this.#finish(SECURE_ENDINGS.notSetUp);
      return;
    }
    for (const timer of this.#timers) clearTimeout(timer);
    this.#timers.clear();
    const { sealer, opener, safetyCode } = this.#result;
    this.#result = null;
    this.#sealer = sealer;
    this.#opener = opener;
    this.#paired = true;
    this.#handlers.onPaired(data, safetyCode);
  }

  async #openSealed(payload) {
    if (!this.#opener) {
      this.#finish(SECURE_ENDINGS.integrity);
      return;
    }
    const plain = await this.#opener.open(payload);
    if (this.#ended) return;
    if (!plain) {
      this.#finish(SECURE_ENDINGS.integrity);
      return;
    }
    let inner;
    try {
      inner = deserializePacket(plain);
    } catch (e) {
      this.#finish(SECURE_ENDINGS.hostMalformed(shorten(e.message)));
      return;
    }
    if (!inner) return;
    if (RELAY_ONLY.has(inner.type)) {
      this.#finish(SECURE_ENDINGS.integrity);
      return;
    }
    this.#handlers.onPacket(inner);
  }
}
