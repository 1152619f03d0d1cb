// The viewer page: the connect form, then the session with its screen, toolbar and panels.
import { MessageType } from './packet.mjs';
import { RelayConnection } from './relay_connection.mjs';
import { SecureLink, secureStatusText } from './secure_link.mjs';
import { shorten } from '../shown_text.mjs';
import { $, showMessage } from '../dom.mjs';
import { LOCAL_RELAY_URL, isRelayUrl } from '../relay_address.mjs';
import { ScreenView } from './screen_view.mjs';
import { ScreenTraffic, frameAgeMs } from './screen_traffic.mjs';
import { attachRemoteInput } from './remote_input.mjs';
import { Toolbar } from './toolbar.mjs';
import { FilesPanel } from './files_panel.mjs';
import { ChatPanel } from './chat_panel.mjs';
import { ClipboardPanel } from './clipboard_panel.mjs';

const PING_INTERVAL_MS = 2000;
const VIEWER_FEATURES = ['privacy_screen_state', 'screen_regions', 'screen_copies', 'screen_deflate'];
const STATUS_INTERVAL_MS = 500;

// The page's counters, read by the benchmark and useful in the console.
window.quillfenViewer = { screen: null };

// Page tests shorten the session's time limits with an init script; people's pages leave it unset.
function testLimits() {
  const given = window.quillfenViewerLimits;
  const limits = {};
  for (const name of ['relayAnswerMs', 'pairingMs']) {
    if (Number.isFinite(given?.[name]) && given[name] > 0) limits[name] = given[name];
  }
  return limits;
}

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
      onOpen: () => this.link.opened(),
      onPacket: (packet) => this.link.receive(packet),
      onEnd: (message) => this.onEnd(message),
    });
    // Everything between the page and the host goes through the link, sealed.
    this.link = new SecureLink(this.connection, { partnerId, password, limits: testLimits() }, {
      onPaired: (ack, safetyCode) => this.onPaired(ack, safetyCode),
      onPacket: (packet) => this.onPacket(packet),
    });
    this.screen = new ScreenView($('screen'), {
      onDrawn: (meta, sizeChanged) => this.onDrawn(meta, sizeChanged),
      onUpdateDrawn: (seq) => this.send(MessageType.SCREEN_ACK, { seq }),
      // Saying it again makes the host start its region stream over, deflate stream and all.
      onStreamLost: () => this.send(MessageType.VIEWER_FEATURES, { features: VIEWER_FEATURES }),
    });
    this.traffic = new ScreenTraffic();
    window.quillfenViewer.screen = this.screen;
    this.files = new FilesPanel($('files-panel'), this.link);
    this.chat = new ChatPanel($('chat-panel'), this.link, { onUnread: () => this.toolbar.countUnread('chat-panel') });
    this.clipboard = new ClipboardPanel($('clipboard-panel'), this.link);
    this.toolbar = new Toolbar($('toolbar'), this.link, {
      fullScreen: $('session-view'),
      screen: $('screen'),
      panels: { 'files-panel': this.files, 'chat-panel': this.chat, 'clipboard-panel': this.clipboard },
      onLayout: () => this.fitScreen(),
    });
    // The packet types the viewer acts on, by wire name. A Map: a peer's type such as
    // "constructor" finds nothing in it.
    this.handlers = new Map([
      [MessageType.SCREEN_FRAME, (data, payload) => {
        this.traffic.add(payload.byteLength);
        if (payload.byteLength > 0) this.screen.push(data ?? {}, payload);
      }],
      [MessageType.SCREEN_UPDATE, (data, payload) => {
        this.traffic.add(payload.byteLength);
        this.screen.pushUpdate(data ?? {}, payload);
      }],
      [MessageType.SCREEN_CONFIG, (data) => this.showMonitors(data?.monitors, data?.current_monitor)],
      [MessageType.PONG, (data) => { if (typeof data?.client_ts === 'number') this.rttMs = performance.now() - data.client_ts; }],
      [MessageType.FILE_LIST_RES, (data) => this.files.onListing(data)],
      [MessageType.FILE_CHUNK, (data, payload) => this.files.onChunk(data, payload)],
      [MessageType.FILE_TRANSFER_ACK, (data) => this.files.onTransferAck(data)],
      [MessageType.CHAT_MESSAGE, (data) => this.chat.onMessage(data)],
      [MessageType.CLIPBOARD_SYNC, (data) => this.clipboard.onHostClipboard(data)],
      [MessageType.PRIVACY_SCREEN_STATE, (data) => this.toolbar.showPrivacy(data?.active === true, true)],
    ]);
    this.send = (type, data, payload) => this.link.send(type, data, payload);
    this.detachInput = null;
    this.timers = [];
    this.rttMs = null;
    this.link.start();
    this.connection.open();
  }

  onPaired(ack, safetyCode) {
    setStatus('connected', `Connected to ${shorten(ack.partner_id).replace(/^(\d{3})(\d{3})(\d{3})$/, '$1 $2 $3')}`);
    $('stat-secure').textContent = secureStatusText(safetyCode);
    $('connect-view').hidden = true;
    $('session-view').hidden = false;
    $('stage-note').hidden = false;
    this.detachInput = attachRemoteInput($('screen'), this.send);
    this.showMonitors(ack.host_info?.monitors, null);
    this.timers.push(setInterval(() => this.send(MessageType.PING, { timestamp: performance.now() }), PING_INTERVAL_MS));
    this.timers.push(setInterval(() => this.updateStatusBar(), STATUS_INTERVAL_MS));
    this.send(MessageType.PING, { timestamp: performance.now() });
    // Extensions this page handles; a host that knows none of them ignores the packet.
    this.send(MessageType.VIEWER_FEATURES, { features: VIEWER_FEATURES });
    $('screen').focus();
    window.addEventListener('resize', this.onResize = () => this.fitScreen());
  }

  onPacket({ type, data, payload }) {
    this.handlers.get(type)?.(data, payload);
  }

  onDrawn(meta, sizeChanged) {
    $('stage-note').hidden = true;
    this.toolbar.showPresetOf(meta);
    if (sizeChanged) this.fitScreen();
  }

  // Fit: the whole picture in the stage, aspect kept. Actual size: one host pixel per page
  // pixel, scrolling when it does not fit.
  fitScreen() {
    const picture = this.screen.pictureSize;
    const canvas = $('screen');
    if (!picture) return;
    const { width, height } = picture;
    const stage = $('stage');
    const actual = this.toolbar.actualSize;
    stage.classList.toggle('actual', actual);
    const scale = actual ? 1 / devicePixelRatio : Math.min(stage.clientWidth / width, stage.clientHeight / height);
    canvas.style.width = `${Math.max(1, Math.floor(width * scale))}px`;
    canvas.style.height = `${Math.max(1, Math.floor(height * scale))}px`;
  }

  showMonitors(monitors, current) {
    if (!Array.isArray(monitors)) return;
    this.screen.announceMonitors(monitors);
    this.toolbar.showMonitors(monitors, current);
  }

  updateStatusBar() {
    const stats = this.screen.stats;
    $('stat-frame').textContent = stats.lastSeq ? `Frame #${stats.lastSeq}` : 'Frame —';
    $('stat-fps').textContent = `${this.screen.framesPerSecond()} fps`;
    $('stat-rtt').textContent = this.rttMs === null ? 'Round trip —' : `Round trip ${Math.round(this.rttMs)} ms`;
    $('stat-rate').textContent = `${Math.round(this.traffic.bytesPerSecond() / 1024)} KB/s`;
    const age = frameAgeMs(stats.frames.at(-1));
    $('stat-age').textContent = age === null ? 'Age —' : `Age ${Math.round(age)} ms`;
    const picture = this.screen.pictureSize;
    $('stat-size').textContent = picture ? `${picture.width} × ${picture.height}` : '';
  }

  onEnd(message) {
    this.link.stop();
    $('stat-secure').textContent = '';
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
  if (session) session.link.close();
  $('connect-button').disabled = true;
  showMessage($('connect-message'), 'Connecting…', false);
  setStatus('connecting', 'Connecting…');
  session = new Session(url, partnerId, password);
}

$('connect-form').addEventListener('submit', connect);
$('relay-url').addEventListener('input', () => { $('relay-url').dataset.edited = '1'; });
prefillConnectForm();
