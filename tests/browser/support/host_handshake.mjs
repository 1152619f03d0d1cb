// The host's side of the end-to-end key exchange and of sealed packets, for the hosts the page
// tests play, in node and inside a page (served there under /test-support/). It mirrors the C++
// HostHandshake (src/core/e2e/password_handshake.cpp): two CPace slots with the viewer as
// initiator, a random stand-in for a password the host does not hold, the slots in a random
// order, and a confirmation tag per slot over the whole exchange. The CPace, key and sealing
// modules are the page's own.
const staticBase = import.meta.url.startsWith('file:')
  ? new URL('../../../src/ui/static/', import.meta.url)
  : new URL('/static/', import.meta.url);
const { CPACE_POINT_BYTES, CPACE_SCALAR_BYTES, CpaceParty, concatBytes } = await import(new URL('viewer/cpace.mjs', staticBase));
const { confirmationTag, confirmationTagValid, deriveChannelKeys } = await import(new URL('viewer/channel_keys.mjs', staticBase));
const { PacketOpener, PacketSealer } = await import(new URL('viewer/packet_sealer.mjs', staticBase));
const {
  HANDSHAKE_NONCE_BYTES, HANDSHAKE_SLOTS, VIEWER_CONFIRM_BYTES, VIEWER_SHARE_BYTES, handshakeChannelIdentifier, handshakeTranscript,
} = await import(new URL('viewer/password_handshake.mjs', staticBase));
const { deserializePacket, serializePacket } = await import(new URL('viewer/packet.mjs', staticBase));

const utf8 = (text) => new TextEncoder().encode(text);
const random = (length) => crypto.getRandomValues(new Uint8Array(length));

export const freshHostRandom = () => ({
  nonce: random(HANDSHAKE_NONCE_BYTES),
  scalars: [random(CPACE_SCALAR_BYTES), random(CPACE_SCALAR_BYTES)],
  dummyPassword: random(32),
  swapSlots: (random(1)[0] & 1) === 1,
});

export class HostHandshake {
  #ci;
  #nonce;
  #slots;
  #keys = null;
  #transcript = null;
  #step = 'answer';

  // `passwords`: one or two, none empty.
  constructor(partnerId, passwords, hostRandom = freshHostRandom()) {
    if (passwords.length < 1 || passwords.length > HANDSHAKE_SLOTS || passwords.some((p) => !p)) {
      throw new RangeError('one or two passwords, none empty');
    }
    this.#ci = handshakeChannelIdentifier(partnerId);
    this.#nonce = hostRandom.nonce;
    this.#slots = [0, 1].map((slot) => {
      const index = hostRandom.swapSlots ? HANDSHAKE_SLOTS - 1 - slot : slot;
      const held = index < passwords.length;
      return {
        scalar: hostRandom.scalars[slot],
        password: held ? utf8(passwords[index]) : hostRandom.dummyPassword,
        passwordIndex: held ? index : null,
      };
    });
  }

  hello() {
    return this.#nonce;
  }

  // ViewerShare in, HostShares out; null when refused.
  async answer(viewerShare) {
    if (this.#step !== 'answer' || !(viewerShare instanceof Uint8Array) || viewerShare.length !== VIEWER_SHARE_BYTES) return this.#refuse();
    const ya = viewerShare.subarray(HANDSHAKE_NONCE_BYTES);
    const sid = concatBytes(viewerShare.subarray(0, HANDSHAKE_NONCE_BYTES), this.#nonce);
    const runs = this.#slots.map(({ password, scalar }, slot) => {
      const party = new CpaceParty(password, this.#ci, sid, scalar);
      return { share: party.share, isk: party.responderIsk(ya, new Uint8Array(0), Uint8Array.of(slot)) };
    });
    if (runs.some((run) => !run.isk)) return this.#refuse();
    this.#transcript = handshakeTranscript(sid, ya, runs[0].share, runs[1].share);
    this.#keys = await Promise.all(runs.map((run) => deriveChannelKeys(run.isk, 'host')));
    const tags = await Promise.all(this.#keys.map((keys) => confirmationTag(keys.hostConfirm, this.#transcript)));
    this.#step = 'confirm';
    return concatBytes(runs[0].share, runs[1].share, ...tags);
  }

  // ViewerConfirm in: { sealer, opener, safetyCode, passwordIndex } when the viewer proved one of
  // the passwords, else null.
  async confirm(viewerConfirm) {
    if (this.#step !== 'confirm' || !(viewerConfirm instanceof Uint8Array) || viewerConfirm.length !== VIEWER_CONFIRM_BYTES) return this.#refuse();
    const valid = await Promise.all(this.#keys.map((keys) => confirmationTagValid(keys.viewerConfirm, this.#transcript, viewerConfirm)));
    const slot = valid.indexOf(true);
    const keys = this.#keys[slot];
    this.#step = 'done';
    this.#keys = null;
    if (slot < 0 || this.#slots[slot].passwordIndex === null) return null;
    return {
      sealer: new PacketSealer(keys.hostToViewer),
      opener: new PacketOpener(keys.viewerToHost),
      safetyCode: keys.safetyCode,
      passwordIndex: this.#slots[slot].passwordIndex,
    };
  }

  #refuse() {
    this.#step = 'done';
    this.#keys = null;
    return null;
  }
}

// A sealed session's two directions, in order: packets sealed in the order of seal() and sent
// in that order; received payloads opened in arrival order and handed on as packets.
// `sendSealed(box)` puts a sealed payload on the wire; `onPacket(packet)` gets each opened
// packet; `onBroken()` is called once when a payload does not open or holds no packet.
export class SealedChannel {
  #sealer;
  #opener;
  #outgoing = Promise.resolve();
  #incoming = Promise.resolve();

  constructor({ sealer, opener }, { sendSealed, onPacket, onBroken }) {
    this.#sealer = sealer;
    this.#opener = opener;
    this.sendSealed = sendSealed;
    this.onPacket = onPacket;
    this.onBroken = onBroken;
    this.broken = false;
  }

  // Seals a packet, the next number used; the sealed payload is what the promise gives.
  seal(type, data = {}, payload = null) {
    return this.#sealer.seal(serializePacket(type, data, payload));
  }

  send(type, data, payload) {
    const sealed = this.seal(type, data, payload);
    this.#outgoing = this.#outgoing.then(async () => this.sendSealed(await sealed));
    return this.#outgoing;
  }

  receive(sealedPayload) {
    this.#incoming = this.#incoming.then(async () => {
      if (this.broken) return;
      const plain = await this.#opener.open(sealedPayload);
      let packet = null;
      try {
        packet = plain && deserializePacket(plain);
      } catch {
        packet = null;
      }
      if (!packet) {
        this.broken = true;
        this.onBroken();
        return;
      }
      this.onPacket(packet);
    });
    return this.#incoming;
  }
}
