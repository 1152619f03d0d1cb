// What the viewer derives from a CPace ISK, with WebCrypto's HKDF-SHA-256 under the same labels
// as the host (src/core/e2e/channel_keys.hpp). The keys stay inside WebCrypto, not extractable,
// each allowed only the use this page makes of it.
export const CONFIRMATION_TAG_BYTES = 32;
export const SAFETY_CODE_DIGITS = 6;

const subtle = globalThis.crypto.subtle;
const ascii = (text) => new TextEncoder().encode(text);
const hkdfParams = (info) => ({ name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(0), info: ascii(info) });

async function safetyCodeOf(base) {
  const bytes = new Uint8Array(await subtle.deriveBits(hkdfParams('quillfen e2e v1 safety code'), base, 64));
  const value = new DataView(bytes.buffer).getBigUint64(0, false) % 1_000_000n;
  return value.toString().padStart(SAFETY_CODE_DIGITS, '0');
}

// { hostToViewer (AES-GCM, decrypt), viewerToHost (AES-GCM, encrypt), hostConfirm (HMAC, verify),
//   viewerConfirm (HMAC, sign), safetyCode } for the viewer; `side` 'host' (the host the page
// tests play) gets each key for the opposite use.
export async function deriveChannelKeys(isk, side = 'viewer') {
  const host = side === 'host';
  const base = await subtle.importKey('raw', isk, 'HKDF', false, ['deriveKey', 'deriveBits']);
  const aes = (info, use) => subtle.deriveKey(hkdfParams(info), base, { name: 'AES-GCM', length: 256 }, false, [use]);
  const hmac = (info, use) =>
    subtle.deriveKey(hkdfParams(info), base, { name: 'HMAC', hash: 'SHA-256', length: 256 }, false, [use]);
  const [hostToViewer, viewerToHost, hostConfirm, viewerConfirm, safetyCode] = await Promise.all([
    aes('quillfen e2e v1 key host to viewer', host ? 'encrypt' : 'decrypt'),
    aes('quillfen e2e v1 key viewer to host', host ? 'decrypt' : 'encrypt'),
    hmac('quillfen e2e v1 confirm host', host ? 'sign' : 'verify'),
    hmac('quillfen e2e v1 confirm viewer', host ? 'verify' : 'sign'),
    safetyCodeOf(base),
  ]);
  return { hostToViewer, viewerToHost, hostConfirm, viewerConfirm, safetyCode };
}

// HMAC-SHA-256 of the transcript under a confirmation key.
export async function confirmationTag(confirmKey, transcript) {
  return new Uint8Array(await subtle.sign('HMAC', confirmKey, transcript));
}

// WebCrypto's verify compares in constant time; a tag of the wrong length is simply false.
export async function confirmationTagValid(confirmKey, transcript, tag) {
  if (tag.length !== CONFIRMATION_TAG_BYTES) return false;
  return subtle.verify('HMAC', confirmKey, tag, transcript);
}
