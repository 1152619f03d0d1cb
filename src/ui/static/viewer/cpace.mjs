// CPace, the CFRG's balanced PAKE, with the group ristretto255 and the hash SHA-512, in its
// initiator-responder form; the same construction as the host's (src/core/e2e/cpace.hpp). The
// curve and the hash come from the vendored noble modules, which are synchronous.
import { ristretto255, ristretto255_hasher } from '../vendor/noble-curves/ed25519.js';
import { sha512 } from '../vendor/noble-hashes/sha2.js';

export const CPACE_POINT_BYTES = 32;
export const CPACE_SCALAR_BYTES = 32;
export const CPACE_ISK_BYTES = 64;

const { Point } = ristretto255;
const ascii = (text) => new TextEncoder().encode(text);
const DSI = ascii('CPaceRistretto255');
const ISK_DSI = ascii('CPaceRistretto255_ISK');
const SHA512_BLOCK_BYTES = 128;

function lengthPrefix(length) {
  const out = [];
  do {
    let byte = length & 0x7f;
    length = Math.floor(length / 128);
    if (length !== 0) byte |= 0x80;
    out.push(byte);
  } while (length !== 0);
  return out;
}

export function concatBytes(...parts) {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// Each part prefixed with its length (LEB128), one after another.
export function lvCat(...parts) {
  return concatBytes(...parts.flatMap((part) => [Uint8Array.from(lengthPrefix(part.length)), part]));
}

// lv_cat(DSI, PRS, zero padding, CI, sid), padded so that DSI and PRS fill SHA-512's first block.
export function generatorString(prs, ci, sid) {
  const used = lengthPrefix(prs.length).length + prs.length + lengthPrefix(DSI.length).length + DSI.length + 1;
  return lvCat(DSI, prs, new Uint8Array(Math.max(0, SHA512_BLOCK_BYTES - used)), ci, sid);
}

// The encoded generator: the group's element derivation of SHA-512(generator string).
export function calculateGenerator(prs, ci, sid) {
  return ristretto255_hasher.deriveToCurve(sha512(generatorString(prs, ci, sid))).toBytes();
}

// A scalar from CPACE_SCALAR_BYTES random bytes, little-endian, bits above the group's 252 cleared.
export function cpaceScalar(randomBytes) {
  if (randomBytes.length !== CPACE_SCALAR_BYTES) throw new RangeError('a CPace scalar needs 32 random bytes');
  let scalar = 0n;
  for (let i = CPACE_SCALAR_BYTES - 1; i >= 0; i--) {
    scalar = (scalar << 8n) | BigInt(i === CPACE_SCALAR_BYTES - 1 ? randomBytes[i] & 0x0f : randomBytes[i]);
  }
  return scalar;
}

// y * X for the encoded point X; null when X is no canonical ristretto255 encoding or the
// product is the identity, the conditions on which CPace aborts.
export function scalarMultVfy(scalar, encodedPoint) {
  if (!(encodedPoint instanceof Uint8Array) || encodedPoint.length !== CPACE_POINT_BYTES) return null;
  let point;
  try {
    point = Point.fromBytes(encodedPoint);
  } catch {
    return null;
  }
  const product = point.multiply(scalar);
  return product.is0() ? null : product.toBytes();
}

// One side of one CPace run. This page is always the initiator; the responder's half serves
// the host the page tests play.
export class CpaceParty {
  #sid;
  #scalar;

  // `scalarRandom`: CPACE_SCALAR_BYTES fresh random bytes, never used twice.
  constructor(prs, ci, sid, scalarRandom) {
    this.#sid = sid;
    this.#scalar = cpaceScalar(scalarRandom);
    const share = scalarMultVfy(this.#scalar, calculateGenerator(prs, ci, sid));
    // Only a zero scalar gets here, which 32 random bytes give with probability 2^-252.
    if (!share) throw new Error('the CPace share is the identity');
    this.share = share;
  }

  // The initiator's ISK from the responder's share; null when that share is refused.
  initiatorIsk(initiatorAd, responderShare, responderAd) {
    const k = scalarMultVfy(this.#scalar, responderShare);
    return k && this.#isk(k, this.share, initiatorAd, responderShare, responderAd);
  }

  // The responder's ISK from the initiator's share; null when that share is refused.
  responderIsk(initiatorShare, initiatorAd, responderAd) {
    const k = scalarMultVfy(this.#scalar, initiatorShare);
    return k && this.#isk(k, initiatorShare, initiatorAd, this.share, responderAd);
  }

  #isk(k, initiatorShare, initiatorAd, responderShare, responderAd) {
    return sha512(concatBytes(lvCat(ISK_DSI, this.#sid, k), lvCat(initiatorShare, initiatorAd), lvCat(responderShare, responderAd)));
  }
}
