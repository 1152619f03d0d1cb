// The wire packet: a 4-byte big-endian header length, a JSON header, an optional payload.
// Shared by the viewer page and its node tests, so it must not touch the DOM.

import { textOf } from '../shown_text.mjs';

export const MessageType = Object.freeze({
  CONNECT_PARTNER: 'connect_partner',
  CONNECT_PARTNER_ACK: 'connect_partner_ack',
  PARTNER_DISCONNECTED: 'partner_disconnected',
  SCREEN_CONFIG: 'screen_config',
  SCREEN_FRAME: 'screen_frame',
  QUALITY_CHANGE: 'quality_change',
  MOUSE_MOVE: 'mouse_move',
  MOUSE_DOWN: 'mouse_down',
  MOUSE_UP: 'mouse_up',
  MOUSE_DBLCLICK: 'mouse_dblclick',
  MOUSE_WHEEL: 'mouse_wheel',
  KEY_DOWN: 'key_down',
  KEY_UP: 'key_up',
  SYSTEM_ACTION: 'system_action',
  TOGGLE_PRIVACY_SCREEN: 'toggle_privacy_screen',
  CHAT_MESSAGE: 'chat_message',
  FILE_LIST_REQ: 'file_list_req',
  FILE_LIST_RES: 'file_list_res',
  FILE_DOWNLOAD_REQ: 'file_download_req',
  FILE_CHUNK: 'file_chunk',
  FILE_TRANSFER_ACK: 'file_transfer_ack',
  CLIPBOARD_SYNC: 'clipboard_sync',
  PING: 'ping',
  PONG: 'pong',
  SWITCH_MONITOR: 'switch_monitor',
  VIEWER_FEATURES: 'viewer_features',
  PRIVACY_SCREEN_STATE: 'privacy_screen_state',
  SCREEN_UPDATE: 'screen_update',
  SCREEN_ACK: 'screen_ack',
  SECURE_CONNECT: 'secure_connect',
  SECURE_HANDSHAKE: 'secure_handshake',
  SEALED: 'sealed',
});

// The relay accepts messages up to 20 MiB; a header is a few hundred bytes, a listing of a
// large directory a few MiB at most.
export const MAX_MESSAGE_BYTES = 20 * 1024 * 1024;
export const MAX_HEADER_BYTES = 8 * 1024 * 1024;

export class PacketError extends Error {}

const encoder = new TextEncoder();
const strictDecoder = new TextDecoder('utf-8', { fatal: true });

// A JSON string in pure ASCII: what the host's writer produces (lower-case \u escapes, surrogate
// pairs for characters above U+FFFF, which JavaScript strings already hold as two units).
function quote(text) {
  return JSON.stringify(text).replace(/[\u0080-\uffff]/g,
    (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}

// JSON with ", " between members and ": " after names, like the host writes it.
export function toSpacedJson(value) {
  if (value === null || value === undefined) return 'null';
  if (Array.isArray(value)) return '[' + value.map(toSpacedJson).join(', ') + ']';
  switch (typeof value) {
    case 'string': return quote(value);
    case 'number': return Number.isFinite(value) ? String(value) : 'null';
    case 'boolean': return value ? 'true' : 'false';
    case 'object':
      return '{' + Object.entries(value).filter(([, v]) => v !== undefined)
        .map(([k, v]) => quote(k) + ': ' + toSpacedJson(v)).join(', ') + '}';
    default: return 'null';
  }
}

export function serializePacket(type, data = {}, payload = null) {
  const body = payload && payload.byteLength > 0 ? new Uint8Array(payload.buffer ?? payload, payload.byteOffset ?? 0, payload.byteLength) : null;
  const header = encoder.encode(toSpacedJson({
    type, data: data ?? {}, has_binary: body !== null, binary_len: body ? body.byteLength : 0,
  }));
  const out = new Uint8Array(4 + header.byteLength + (body ? body.byteLength : 0));
  new DataView(out.buffer).setUint32(0, header.byteLength, false);
  out.set(header, 4);
  if (body) out.set(body, 4 + header.byteLength);
  return out;
}

// A received message as {type, data, payload}; null when it holds no packet (too short, or a
// type that is off), which receivers skip. A header that is not UTF-8 JSON naming an object,
// an oversized message or a binary_len that is not a number throws a PacketError.
export function deserializePacket(raw) {
  const bytes = raw instanceof Uint8Array ? raw : new Uint8Array(raw);
  if (bytes.byteLength > MAX_MESSAGE_BYTES) throw new PacketError(`message of ${bytes.byteLength} bytes is too large`);
  if (bytes.byteLength < 4) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const headerLength = view.getUint32(0, false);
  if (headerLength > MAX_HEADER_BYTES) throw new PacketError(`header of ${headerLength} bytes is too large`);
  if (bytes.byteLength < 4 + headerLength) return null;
  let header;
  try {
    header = JSON.parse(strictDecoder.decode(bytes.subarray(4, 4 + headerLength)));
  } catch (e) {
    throw new PacketError(`malformed packet header: ${e.message}`);
  }
  if (header === null || typeof header !== 'object' || Array.isArray(header)) {
    throw new PacketError('packet header is not a JSON object');
  }
  const length = header.binary_len ?? 0;
  if (typeof length !== 'number' && typeof length !== 'boolean') throw new PacketError('binary_len is not a number');
  const payloadLength = Math.trunc(Number(length));
  const end = 4 + headerLength + payloadLength;
  const payload = payloadLength > 0 && bytes.byteLength >= end ? bytes.subarray(4 + headerLength, end) : new Uint8Array(0);
  const type = header.type;
  if (!type) return null;
  return { type: textOf(type), data: header.data ?? {}, payload };
}
