// The viewer's side of the end-to-end handshake with a host (src/core/e2e/password_handshake.hpp
// describes the whole exchange):
//   1. host -> viewer  HostHello      16 bytes   nonce_h
//   2. viewer -> host  ViewerShare    48 bytes   nonce_v | Ya
//   3. host -> viewer  HostShares    128 bytes   Yb[0] | Yb[1] | Tb[0] | Tb[1]
//   4. viewer -> host  ViewerConfirm  32 bytes   Ta
// The host runs CPace twice, once per password it holds (a random stand-in when it holds one),
// in an order it draws at random; the viewer tries its password against both runs and keeps
// the one whose Tb verifies. Every message has a fixed size; anything else, and any share that
// is not a valid ristretto255 encoding or gives the identity, ends the handshake.
import { CPACE_POINT_BYTES, CPACE_SCALAR_BYTES, CpaceParty, concatBytes, lvCat } from './cpace.mjs';
import { CONFIRMATION_TAG_BYTES, confirmationTag, confirmationTagValid, deriveChannelKeys } from './channel_keys.mjs';
import { PacketOpener, PacketSealer } from './packet_sealer.mjs';

export const HANDSHAKE_NONCE_BYTES = 16;
export const HANDSHAKE_SLOTS = 2;
export const HOST_HELLO_BYTES = HANDSHAKE_NONCE_BYTES;
export const VIEWER_SHARE_BYTES = HANDSHAKE_NONCE_BYTES + CPACE_POINT_BYTES;
export const HOST_SHARES_BYTES = HANDSHAKE_SLOTS * (CPACE_POINT_BYTES + CONFIRMATION_TAG_BYTES);
export const VIEWER_CONFIRM_BYTES = CONFIRMATION_TAG_BYTES;

export const HandshakeFailure = Object.freeze({
  OUT_OF_ORDER: 'out_of_order', // a step called twice or before its turn, or after a failure
  MALFORMED: 'malformed', // a message of the wrong size, or a share that is refused
  WRONG_PASSWORD: 'wrong_password', // the host holds another password
});

export class HandshakeError extends Error {
  constructor(failure) {
    super(`end-to-end handshake failed: ${failure}`);
    this.name = 'HandshakeError';
    this.failure = failure;
  }
}

const utf8 = (text) => new TextEncoder().encode(text);

// The CI both sides bind the run to, and the transcript both confirmation tags cover.
export const handshakeChannelIdentifier = (partnerId) => lvCat(utf8('quillfen e2e v1'), utf8('viewer'), utf8(partnerId));
export const handshakeTranscript = (sid, viewerPoint, hostShare0, hostShare1) => lvCat(sid, viewerPoint, hostShare0, hostShare1);

export function freshViewerRandom() {
  return {
    nonce: crypto.getRandomValues(new Uint8Array(HANDSHAKE_NONCE_BYTES)),
    scalar: crypto.getRandomValues(new Uint8Array(CPACE_SCALAR_BYTES)),
  };
}

export class ViewerHandshake {
  #ci;
  #password;
  #random;
  #sid = null;
  #party = null;
  #step = 'share';

  // `random` is injectable so that tests can fix it; a page leaves it out.
  constructor(partnerId, password, random = freshViewerRandom()) {
    this.#ci = handshakeChannelIdentifier(partnerId);
    this.#password = utf8(password);
    this.#random = random;
  }

  #fail(failure) {
    this.#step = 'done';
    this.#party = null;
    throw new HandshakeError(failure);
  }

  // HostHello in, ViewerShare out.
  share(hostHello) {
    if (this.#step !== 'share') this.#fail(HandshakeFailure.OUT_OF_ORDER);
    if (!(hostHello instanceof Uint8Array) || hostHello.length !== HOST_HELLO_BYTES) this.#fail(HandshakeFailure.MALFORMED);
    this.#sid = concatBytes(this.#random.nonce, hostHello);
    this.#party = new CpaceParty(this.#password, this.#ci, this.#sid, this.#random.scalar);
    this.#password.fill(0);
    this.#random = null;
    this.#step = 'finish';
    return concatBytes(this.#sid.subarray(0, HANDSHAKE_NONCE_BYTES), this.#party.share);
  }

  // HostShares in: { confirm (ViewerConfirm, to send), sealer, opener, safetyCode } when the
  // host holds this password.
  async finish(hostShares) {
    if (this.#step !== 'finish') this.#fail(HandshakeFailure.OUT_OF_ORDER);
    this.#step = 'finishing';
    if (!(hostShares instanceof Uint8Array) || hostShares.length !== HOST_SHARES_BYTES) this.#fail(HandshakeFailure.MALFORMED);
    const shares = [0, 1].map((slot) => hostShares.subarray(slot * CPACE_POINT_BYTES, (slot + 1) * CPACE_POINT_BYTES));
    const tags = [0, 1].map((slot) => {
      const at = HANDSHAKE_SLOTS * CPACE_POINT_BYTES + slot * CONFIRMATION_TAG_BYTES;
      return hostShares.subarray(at, at + CONFIRMATION_TAG_BYTES);
    });
    const isks = shares.map((share, slot) => this.#party.initiatorIsk(new Uint8Array(0), share, Uint8Array.of(slot)));
    if (isks.some((isk) => isk === null)) this.#fail(HandshakeFailure.MALFORMED);

    const transcript = handshakeTranscript(this.#sid, this.#party.share, shares[0], shares[1]);
    const keys = await Promise.all(isks.map((isk) => deriveChannelKeys(isk)));
    isks.forEach((isk) => isk.fill(0));
    const valid = await Promise.all(keys.map((k, slot) => confirmationTagValid(k.hostConfirm, transcript, tags[slot])));
    const matched = valid.indexOf(true);
    if (matched < 0) this.#fail(HandshakeFailure.WRONG_PASSWORD);

    const chosen = keys[matched];
    const confirm = await confirmationTag(chosen.viewerConfirm, transcript);
    this.#party = null;
    this.#step = 'done';
    return {
      confirm,
      sealer: new PacketSealer(chosen.viewerToHost),
      opener: new PacketOpener(chosen.hostToViewer),
      safetyCode: chosen.safetyCode,
    };
  }
}
