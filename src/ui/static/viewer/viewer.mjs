// The viewer page: the connect form, then the session with its screen, toolbar and panels.
import { MessageType } from './packet.mjs';
import { RelayConnection } from './relay_connection.mjs';
import { finiteNumber, shorten } from '../shown_text.mjs';
import { $, showMessage } from '../dom.mjs';
import { LOCAL_RELAY_URL, isRelayUrl } from '../relay_address.mjs';
import { appendChatRows, chatRow } from '../rows.mjs';
import { ScreenView } from './screen_view.mjs';
import { attachRemoteInput } from './remote_input.mjs';
import { presetOfFrame } from './input_mapping.mjs';
import { FilesPanel } from './files_panel.mjs';

const PING_INTERVAL_MS = 2000;
const STATUS_INTERVAL_MS = 500;
const MAX_CHAT_SHOWN = 500;

// The page's counters, read by the benchmark and useful in the console.
window.quillfenViewer = { screen: null };

function setStatus(state, text) {
  $('status').dataset.status = state;
  $('status-text').textContent = text;
}

// A partner ID is nine digits; people write it with spaces, as the host shows it.
function partnerDigits(text) {
  return text.replace(/\s+/g, '');
}

async function prefillConnectForm() {
  const fragment = new URLSearchParams(location.hash.slice(1));
  const id = (fragment.get('id') ?? '').slice(0, 32);
  if (/^[\d\s]+$/.test(id)) $('partner-id').value = id.trim();
  $('relay-url').value = LOCAL_RELAY_URL;
  try {
    const response = await fetch('/api/settings', { cache: 'no-store' });
    const settings = await response.json();
    if (typeof settings.relay_url === 'string' && isRelayUrl(settings.relay_url) && !$('relay-url').dataset.edited) {
      $('relay-url').value = settings.relay_url;
    }
  } catch {
    // Opened from elsewhere than the host's own web server: the local relay stays the default.
  }
  ($('partner-id').value ? $('password') : $('partner-id')).focus();
}

class Session {
  constructor(url, partnerId, password) {
    this.connection = new RelayConnection(url, {
      onPaired: (ack) => this.onPaired(ack),
      onPacket: (packet) => this.onPacket(packet),
      onEnd: (message) => this.onEnd(message),
    });
    this.screen = new ScreenView($('screen'), { onDrawn: (meta, sizeChanged) => this.onDrawn(meta, sizeChanged) });
    window.quillfenViewer.screen = this.screen;
    this.files = new FilesPanel($('files-panel'), this.connection);
    this.send = (type, data, payload) => this.connection.send(type, data, payload);
    this.detachInput = null;
    this.timers = [];
    this.rttMs = null;
    this.lastMeta = null;
    this.presetKnown = false;
    this.privacyOn = false;
    this.connection.pair(partnerId, password);
  }

  onPaired(ack) {
    setStatus('connected', `Connected to ${shorten(ack.partner_id).replace(/^(\d{3})(\d{3})(\d{3})$/, '$1 $2 $3')}`);
    $('connect-view').hidden = true;
    $('session-view').hidden = false;
    $('stage-note').hidden = false;
    this.detachInput = attachRemoteInput($('screen'), this.send);
    this.showMonitors(ack.host_info?.monitors, null);
    this.timers.push(setInterval(() => this.send(MessageType.PING, { timestamp: performance.now() }), PING_INTERVAL_MS));
    this.timers.push(setInterval(() => this.updateStatusBar(), STATUS_INTERVAL_MS));
    this.send(MessageType.PING, { timestamp: performance.now() });
    $('screen').focus();
    window.addEventListener('resize', this.onResize = () => this.fitScreen());
  }

  onPacket({ type, data, payload }) {
    switch (type) {
      case MessageType.SCREEN_FRAME:
        if (payload.byteLength > 0) this.screen.push(data ?? {}, payload);
        break;
      case MessageType.SCREEN_CONFIG:
        this.showMonitors(data?.monitors, data?.current_monitor);
        break;
      case MessageType.PONG:
        if (typeof data?.client_ts === 'number') this.rttMs = performance.now() - data.client_ts;
        break;
      case MessageType.FILE_LIST_RES:
        this.files.onListing(data);
        break;
      case MessageType.FILE_CHUNK:
        this.files.onChunk(data, payload);
        break;
      case MessageType.FILE_TRANSFER_ACK:
        this.files.onTransferAck(data);
        break;
      case MessageType.CHAT_MESSAGE:
        this.addChat(data?.sender ?? 'Host', data?.text, false);
        break;
      case MessageType.CLIPBOARD_SYNC:
        this.showHostClipboard(data?.text);
        break;
      default:
        break;
    }
  }

  onDrawn(meta, sizeChanged) {
    this.lastMeta = meta;
    $('stage-note').hidden = true;
    if (!this.presetKnown) {
      const preset = presetOfFrame(meta);
      if (preset) $('quality').value = preset;
      this.presetKnown = true;
    }
    if (sizeChanged) this.fitScreen();
  }

  // Fit: the whole picture in the stage, aspect kept. Actual size: one host pixel per page
  // pixel, scrolling when it does not fit.
  fitScreen() {
    const meta = this.lastMeta;
    const canvas = $('screen');
    if (!meta) return;
    const width = finiteNumber(meta.orig_width) || canvas.width;
    const height = finiteNumber(meta.orig_height) || canvas.height;
    const stage = $('stage');
    const actual = $('scale-button').getAttribute('aria-pressed') === 'true';
    stage.classList.toggle('actual', actual);
    const scale = actual ? 1 / devicePixelRatio : Math.min(stage.clientWidth / width, stage.clientHeight / height);
    canvas.style.width = `${Math.max(1, Math.floor(width * scale))}px`;
    canvas.style.height = `${Math.max(1, Math.floor(height * scale))}px`;
  }

  showMonitors(monitors, current) {
    if (!Array.isArray(monitors)) return;
    this.screen.announceMonitors(monitors);
    const select = $('monitor');
    const options = monitors.slice(0, 32).filter((m) => Number.isInteger(m?.id)).map((m) => {
      const option = document.createElement('option');
      option.value = String(m.id);
      const side = (value) => (Number.isSafeInteger(value) && value > 0 ? value : '?');
      option.textContent = `${shorten(m.name ?? `Display ${m.id}`)} (${side(m.width)} × ${side(m.height)})`;
      return option;
    });
    select.replaceChildren(...options);
    if (Number.isInteger(current)) select.value = String(current);
    $('monitor-field').hidden = options.length < 2;
  }

  updateStatusBar() {
    const stats = this.screen.stats;
    $('stat-frame').textContent = stats.lastSeq ? `Frame #${stats.lastSeq}` : 'Frame —';
    $('stat-fps').textContent = `${this.screen.framesPerSecond()} fps`;
    $('stat-rtt').textContent = this.rttMs === null ? 'Round trip —' : `Round trip ${Math.round(this.rttMs)} ms`;
    const meta = this.lastMeta;
    $('stat-size').textContent = meta ? `${shorten(meta.orig_width, 12)} × ${shorten(meta.orig_height, 12)}` : '';
  }

  addChat(sender, text, mine) {
    appendChatRows($('chat-list'), [chatRow(sender, text, { mine })], MAX_CHAT_SHOWN);
    if (!mine && $('chat-panel').hidden) {
      const badge = $('chat-badge');
      badge.textContent = String((Number(badge.textContent) || 0) + 1);
      badge.hidden = false;
    }
  }

  sendChat(text) {
    if (!text.trim()) return;
    this.send(MessageType.CHAT_MESSAGE, { sender: 'Viewer', text, timestamp: Date.now() / 1000 });
    this.addChat('You', text, true);
  }

  async showHostClipboard(text) {
    if (typeof text !== 'string') return;
    $('clipboard-in').value = text.slice(0, 1024 * 1024);
    // Written to this computer's clipboard only when the browser allows it without asking.
    try {
      const permission = await navigator.permissions.query({ name: 'clipboard-write' });
      if (permission.state === 'granted') {
        await navigator.clipboard.writeText(text);
        clipboardMessage('The host\'s clipboard text was copied to this computer.');
        return;
      }
    } catch {
      // No permission API or no focus: the panel still shows the text and its Copy button.
    }
    clipboardMessage('New clipboard text from the host.');
  }

  togglePrivacy() {
    this.send(MessageType.TOGGLE_PRIVACY_SCREEN, {});
    this.privacyOn = !this.privacyOn;
    $('privacy-button').setAttribute('aria-pressed', String(this.privacyOn));
  }

  onEnd(message) {
    for (const timer of this.timers) clearInterval(timer);
    if (this.detachInput) this.detachInput();
    if (this.onResize) window.removeEventListener('resize', this.onResize);
    this.screen.stop();
    this.files.stop();
    $('session-view').hidden = true;
    $('connect-view').hidden = false;
    $('connect-button').disabled = false;
    if (message) {
      setStatus('error', 'Not connected');
      showMessage($('connect-message'), message, true);
    } else {
      setStatus('idle', 'Not connected');
      showMessage($('connect-message'), 'Disconnected.', false);
    }
    if (session === this) session = null;
  }
}

function clipboardMessage(text) {
  $('clipboard-message').textContent = text;
}

let session = null;

function connect(event) {
  event.preventDefault();
  const url = $('relay-url').value.trim();
  const partnerId = partnerDigits($('partner-id').value);
  const password = $('password').value;
  if (!isRelayUrl(url)) {
    showMessage($('connect-message'), 'Enter the relay address, starting with ws:// or wss://.', true);
    $('relay-url').focus();
    return;
  }
  if (!/^\d{9}$/.test(partnerId)) {
    showMessage($('connect-message'), 'Enter the nine-digit Partner ID.', true);
    $('partner-id').focus();
    return;
  }
  if (!password.trim()) {
    showMessage($('connect-message'), 'Enter the password.', true);
    $('password').focus();
    return;
  }
  if (session) session.connection.close();
  $('connect-button').disabled = true;
  showMessage($('connect-message'), 'Connecting…', false);
  setStatus('connecting', 'Connecting…');
  session = new Session(url, partnerId, password);
}

function wireToolbar() {
  $('quality').onchange = () => session?.send(MessageType.QUALITY_CHANGE, { preset: $('quality').value });
  $('monitor').onchange = () => session?.send(MessageType.SWITCH_MONITOR, { monitor: Number($('monitor').value) });
  $('scale-button').onclick = () => {
    const button = $('scale-button');
    const actual = button.getAttribute('aria-pressed') !== 'true';
    button.setAttribute('aria-pressed', String(actual));
    button.textContent = actual ? 'Fit to window' : 'Actual size';
    session?.fitScreen();
  };
  $('fullscreen-button').onclick = async () => {
    if (document.fullscreenElement) {
      await document.exitFullscreen();
      return;
    }
    await $('session-view').requestFullscreen().catch(() => {});
    // In full screen the browser can hand Escape, Alt+Tab-like and Ctrl+W keys to the page.
    await navigator.keyboard?.lock?.().catch(() => {});
  };
  document.addEventListener('fullscreenchange', () => {
    $('fullscreen-button').textContent = document.fullscreenElement ? 'Leave full screen' : 'Full screen';
    setTimeout(() => session?.fitScreen(), 50);
  });
  $('privacy-button').onclick = () => session?.togglePrivacy();
  for (const button of document.querySelectorAll('[data-action]')) {
    button.onclick = () => {
      session?.send(MessageType.SYSTEM_ACTION, { action: button.dataset.action });
      $('actions-menu').open = false;
      $('screen').focus();
    };
  }
  for (const button of document.querySelectorAll('[data-panel]')) {
    button.onclick = () => togglePanel(button.dataset.panel);
  }
  $('disconnect-button').onclick = () => session?.connection.close();
  $('chat-form').onsubmit = (event) => {
    event.preventDefault();
    session?.sendChat($('chat-input').value);
    $('chat-input').value = '';
  };
  $('clipboard-send').onclick = () => {
    const text = $('clipboard-out').value;
    if (!text) return;
    session?.send(MessageType.CLIPBOARD_SYNC, { text });
    clipboardMessage('Sent to the host\'s clipboard.');
  };
  $('clipboard-copy').onclick = async () => {
    try {
      await navigator.clipboard.writeText($('clipboard-in').value);
      clipboardMessage('Copied.');
    } catch {
      $('clipboard-in').select();
      clipboardMessage('The browser refused; the text is selected, copy it with the keyboard.');
    }
  };
}

function togglePanel(id) {
  for (const button of document.querySelectorAll('[data-panel]')) {
    const panel = $(button.dataset.panel);
    const open = button.dataset.panel === id && panel.hidden;
    panel.hidden = !open;
    button.setAttribute('aria-pressed', String(open));
  }
  if (id === 'files-panel' && !$('files-panel').hidden) session?.files.shown();
  if (id === 'chat-panel' && !$('chat-panel').hidden) {
    $('chat-badge').hidden = true;
    $('chat-badge').textContent = '';
    $('chat-input').focus();
  }
  session?.fitScreen();
}

$('connect-form').addEventListener('submit', connect);
$('relay-url').addEventListener('input', () => { $('relay-url').dataset.edited = '1'; });
wireToolbar();
prefillConnectForm();
