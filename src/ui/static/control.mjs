// The control page: shows the Partner ID, password and status, and drives the host through the
// local JSON API. Everything from the host is put on the page as text, never as markup.
import { $, showMessage } from "./dom.mjs";
import { LOCAL_RELAY_URL, isRelayUrl } from "./relay_address.mjs";
import { appendChatRows, chatRow, isListingEntry, listingRow } from "./rows.mjs";

const HOST_INFO_PERIOD_MS = 1500;
const CHAT_PERIOD_MS = 1500;
const AUDIT_PERIOD_MS = 10000;

async function api(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  if (!response.ok) throw new Error(`The host answered ${response.status}.`);
  return response.json();
}

// Runs `task` now and every `period` ms, one run at a time; a failed run is retried next time.
function every(period, task) {
  let running = false;
  const run = async () => {
    if (running) return;
    running = true;
    try { await task(); } catch (error) { console.warn(error); } finally { running = false; }
  };
  run();
  return setInterval(run, period);
}

// --- Identity and status -------------------------------------------------------------------

// Polls and changes both ask for the host's info; an answer asked for earlier than the one last
// shown is stale (a poll that crossed a change) and is dropped.
let hostInfoAsked = 0;
let hostInfoShown = 0;

async function showHostInfo() {
  const asked = ++hostInfoAsked;
  const info = await api("GET", "/api/host-info");
  if (asked < hostInfoShown) return;
  hostInfoShown = asked;
  $("partner-id").textContent = info.host_id;
  $("passcode").textContent = info.passcode;
  $("status").dataset.status = info.status;
  $("status-text").textContent = info.status_text;
  showSessionSecurity(info);
}

// "123456" as people read it aloud: "123 456".
function spacedCode(code) {
  return typeof code === "string" && /^\d{6}$/.test(code) ? `${code.slice(0, 3)} ${code.slice(3)}` : "";
}

// Whether the running session is encrypted end to end, and the safety code the viewer sees too.
function showSessionSecurity(info) {
  const security = $("session-security");
  if (info.is_paired !== true) {
    security.hidden = true;
    security.textContent = "";
    delete security.dataset.secure;
    return;
  }
  const code = info.secure_session === true ? spacedCode(info.safety_code) : "";
  security.hidden = false;
  security.dataset.secure = code ? "true" : "false";
  security.textContent = code ? `· Encrypted end to end · code ${code}` : "· Not encrypted end to end";
}

async function copyValue(button) {
  const text = $(button.dataset.copy).textContent;
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Older web views refuse the asynchronous clipboard: select the text for Ctrl+C instead.
    const range = document.createRange();
    range.selectNodeContents($(button.dataset.copy));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  }
  const label = button.textContent;
  button.textContent = "Copied";
  setTimeout(() => { button.textContent = label; }, 1200);
}

async function newPasscode() {
  const answer = await api("POST", "/api/refresh-passcode");
  if (!answer.success) return;
  $("passcode").textContent = answer.passcode;
  hostInfoShown = ++hostInfoAsked;
}

async function savePermanentPassword(text) {
  const answer = await api("POST", "/api/save-passcode", { passcode: text, is_permanent: true });
  if (!answer.success) {
    showMessage($("permanent-message"), answer.error || "The password was not saved.", true);
    return;
  }
  $("permanent-password").value = "";
  // The host keeps a cleared permanent password as its passcode; draw a new one, so that the
  // password just cleared admits nobody any more.
  if (!text) await api("POST", "/api/refresh-passcode");
  // The shown password changes before the message says so: whoever reads the message reads the
  // password that now admits.
  await showHostInfo();
  showMessage($("permanent-message"), text ? "Permanent password saved." : "Permanent password cleared.");
}

// --- Settings ------------------------------------------------------------------------------

const CHECKED_SETTINGS = ["allow_input", "allow_file_transfer", "allow_clipboard", "audit_logging", "require_e2e"];

function showSettings(settings) {
  const form = $("settings-form");
  for (const key of CHECKED_SETTINGS) form.elements[key].checked = Boolean(settings[key]);
  form.elements.quality.value = settings.quality || "balanced";
  const mode = settings.relay_mode === "local" ? "local" : "cloud";
  for (const radio of form.querySelectorAll('input[name="relay_mode"]')) radio.checked = radio.value === mode;
  $("relay-url").value = settings.relay_url || "";
  $("relay-url").disabled = mode === "local";
}

async function saveSettings(changes, done) {
  try {
    const answer = await api("POST", "/api/settings", changes);
    showSettings(answer.settings);
    showMessage($("settings-message"), done);
  } catch (error) {
    showMessage($("settings-message"), error.message, true);
  }
}

function chosenRelayMode() {
  return $("settings-form").querySelector('input[name="relay_mode"]:checked')?.value || "cloud";
}

async function applyRelay() {
  const mode = chosenRelayMode();
  const url = mode === "local" ? LOCAL_RELAY_URL : $("relay-url").value.trim();
  if (!isRelayUrl(url)) {
    showMessage($("settings-message"), "A relay address starts with ws:// or wss:// and names a host.", true);
    return;
  }
  await saveSettings({ relay_mode: mode, relay_url: url }, "Relay changed; the host reconnects.");
}

// --- Chat ----------------------------------------------------------------------------------

// The host numbers its messages and keeps only the newest, so the page follows the numbers:
// a count of messages stops growing once the host's history is full.
const MAX_CHAT_SHOWN = 1000;
let lastShownSeq = 0;

async function showChat() {
  const { messages } = await api("GET", "/api/chat");
  if (!Array.isArray(messages)) return;
  const numbered = messages.filter((message) => Number.isSafeInteger(message?.seq));
  const log = $("chat-log");
  const newest = numbered.length ? numbered[numbered.length - 1].seq : 0;
  if (newest < lastShownSeq) {  // the host started its history anew
    log.replaceChildren();
    lastShownSeq = 0;
  }
  const fresh = numbered.filter((message) => message.seq > lastShownSeq);
  // A viewer's message keeps whatever JSON values it sent: the rows show each as text.
  appendChatRows(log, fresh.map((message) =>
    chatRow(message.sender, message.text, { mine: message.is_me === true, time: timeOf(message.timestamp) })), MAX_CHAT_SHOWN);
  if (fresh.length) lastShownSeq = fresh[fresh.length - 1].seq;
}

function timeOf(timestamp) {
  if (typeof timestamp !== "number") return "";
  const time = new Date(timestamp * 1000);
  return Number.isNaN(time.getTime()) ? "" : time.toLocaleTimeString();
}

async function sendChat(event) {
  event.preventDefault();
  const text = $("chat-text").value;
  if (!text.trim()) return;
  const answer = await api("POST", "/api/chat", { text });
  if (!answer.success) {
    showMessage($("chat-message"), answer.error || "The message was not sent.", true);
    return;
  }
  $("chat-text").value = "";
  showMessage($("chat-message"), "");
  await showChat();
}

// --- Files ---------------------------------------------------------------------------------

let parentPath = "";

async function showFiles(path) {
  let listing;
  try {
    listing = await api("GET", `/api/files?path=${encodeURIComponent(path)}`);
  } catch (error) {
    showMessage($("files-message"), error.message, true);
    return;
  }
  showMessage($("files-message"), listing.error || "", Boolean(listing.error));
  $("files-path").textContent = listing.current_path || "Drives";
  parentPath = listing.parent_path;
  $("files-up").disabled = !listing.current_path;
  const entries = Array.isArray(listing.entries) ? listing.entries.filter(isListingEntry) : [];
  $("files-list").replaceChildren(...entries.map((entry) => listingRow(entry, { open: showFiles })));
}

// --- Audit log -----------------------------------------------------------------------------

async function showAuditLog() {
  const { logs } = await api("GET", "/api/audit-logs");
  const items = logs.slice().reverse().map((line) => {
    const item = document.createElement("li");
    item.textContent = line;
    return item;
  });
  $("audit-log").replaceChildren(...items);
}

// --- Wiring --------------------------------------------------------------------------------

function start() {
  for (const button of document.querySelectorAll("[data-copy]")) {
    button.addEventListener("click", () => copyValue(button));
  }
  $("new-passcode").addEventListener("click", () => newPasscode().catch(console.warn));
  $("open-viewer").addEventListener("click", () => window.open("/viewer", "_blank"));
  $("permanent-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const text = $("permanent-password").value;
    if (!text) {
      showMessage($("permanent-message"), "Type a password first, or use Clear.", true);
      return;
    }
    savePermanentPassword(text).catch((error) => showMessage($("permanent-message"), error.message, true));
  });
  $("clear-permanent").addEventListener("click", () =>
    savePermanentPassword("").catch((error) => showMessage($("permanent-message"), error.message, true)));

  const form = $("settings-form");
  for (const key of CHECKED_SETTINGS) {
    form.elements[key].addEventListener("change", (event) =>
      saveSettings({ [key]: event.target.checked }, "Saved."));
  }
  form.elements.quality.addEventListener("change", (event) =>
    saveSettings({ quality: event.target.value }, "Saved."));
  for (const radio of form.querySelectorAll('input[name="relay_mode"]')) {
    radio.addEventListener("change", () => { $("relay-url").disabled = chosenRelayMode() === "local"; });
  }
  $("apply-relay").addEventListener("click", applyRelay);
  form.addEventListener("submit", (event) => { event.preventDefault(); applyRelay(); });

  $("chat-form").addEventListener("submit", (event) =>
    sendChat(event).catch((error) => showMessage($("chat-message"), error.message, true)));
  $("files-up").addEventListener("click", () => showFiles(parentPath));
  $("audit-refresh").addEventListener("click", () => showAuditLog().catch(console.warn));

  api("GET", "/api/settings").then(showSettings).catch((error) => showMessage($("settings-message"), error.message, true));
  showFiles("");
  every(HOST_INFO_PERIOD_MS, showHostInfo);
  every(CHAT_PERIOD_MS, showChat);
  every(AUDIT_PERIOD_MS, showAuditLog);
}

start();
