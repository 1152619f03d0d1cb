// Relay addresses as both pages take them.

// The relay every Quillfen program runs on this computer: the viewer's first guess, and the
// control page's "this computer's relay".
export const LOCAL_RELAY_URL = 'ws://127.0.0.1:8765';

// A WebSocket URL (ws:// or wss://) that names a host.
export function isRelayUrl(text) {
  try {
    const url = new URL(text);
    return (url.protocol === 'ws:' || url.protocol === 'wss:') && url.host !== '';
  } catch {
    return false;
  }
}
