// AES-256-GCM for one direction of the end-to-end channel, as the host seals and opens
// (src/core/e2e/packet_sealer.hpp): a sealed packet is the ciphertext and its 16-byte tag; the
// 96-bit nonce is the packet's number in its direction, big-endian from 0, counted by each side
// and never read from the wire. A packet replayed, dropped, reordered, cut or altered fails to
// open, and after a failure the opener opens nothing more. WebCrypto is asynchronous, so each
// object handles its packets one after another in the order of the calls: send sealed packets in
// the order seal() was called, and open them in the order they arrived.
export const SEAL_TAG_BYTES = 16;
// Above the transport's largest message (20 MiB), so only hostile packets meet it.
export const MAX_SEALED_PLAINTEXT_BYTES = 32 * 1024 * 1024;

const subtle = globalThis.crypto.subtle;
const MAX_PACKET_NUMBER = 2n ** 64n - 1n;

function nonceOf(number) {
  const nonce = new Uint8Array(12);
  new DataView(nonce.buffer).setBigUint64(4, number, false);
  return nonce;
}

export class PacketSealer {
  #key;
  #next = 0n;
  #queue = Promise.resolve();

  // `key`: the direction's AES-GCM CryptoKey, allowed to encrypt.
  constructor(key) {
    this.#key = key;
  }

  seal(plaintext) {
    if (plaintext.length > MAX_SEALED_PLAINTEXT_BYTES) return Promise.reject(new RangeError('packet too large to seal'));
    // A nonce must never repeat under one key; 2^64 packets will not be sent, but never wrap.
    if (this.#next === MAX_PACKET_NUMBER) return Promise.reject(new Error('no packet numbers left'));
    const iv = nonceOf(this.#next++);
    const sealed = this.#queue.then(async () =>
      new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv, tagLength: 128 }, this.#key, plaintext)));
    this.#queue = sealed.catch(() => {});
    return sealed;
  }
}

export class PacketOpener {
  #key;
  #next = 0n;
  #failed = false;
  #queue = Promise.resolve();

  // `key`: the direction's AES-GCM CryptoKey, allowed to decrypt.
  constructor(key) {
    this.#key = key;
  }

  get failed() {
    return this.#failed;
  }

  // The plaintext of the next packet; null when it fails, and for every packet after that.
  open(sealed) {
    const opened = this.#queue.then(() => this.#openNext(sealed));
    this.#queue = opened;
    return opened;
  }

  async #openNext(sealed) {
    if (this.#failed || !(sealed instanceof Uint8Array) || sealed.length < SEAL_TAG_BYTES ||
        sealed.length > MAX_SEALED_PLAINTEXT_BYTES + SEAL_TAG_BYTES || this.#next === MAX_PACKET_NUMBER) {
      this.#failed = true;
      return null;
    }
    const iv = nonceOf(this.#next);
    try {
      const plaintext = new Uint8Array(await subtle.decrypt({ name: 'AES-GCM', iv, tagLength: 128 }, this.#key, sealed));
      this.#next++;
      return plaintext;
    } catch {
      this.#failed = true;
      return null;
    }
  }
}
