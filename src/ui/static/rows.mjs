// The rows of a file listing and of a chat, built alike on both pages. Every value in them comes
// from a peer, whatever its JSON type, and is shown as text.
import { formatBytes } from './byte_size.mjs';
import { shorten } from './shown_text.mjs';

const MAX_CHAT_TEXT = 4000;  // characters of one chat message shown

// Only objects can be listing entries; anything else in a listing is left out.
export function isListingEntry(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// One entry of a listing: its name (a folder's opens it with `open(path)`), its size and, when
// `download` is given, a Download button. Without a path there is nothing to open or download:
// the row is shown, its button is not.
export function listingRow(entry, { open, download = null }) {
  const row = document.createElement('li');
  const name = shorten(entry.name);
  const path = typeof entry.path === 'string' ? entry.path : null;
  const label = entry.is_dir ? name + '/' : name;
  if (entry.is_dir && path !== null) {
    row.append(button(label, 'entry', () => open(path)));
  } else {
    row.append(span(label, 'file-name'));
  }
  row.append(span(entry.is_dir ? '' : formatBytes(entry.size), 'size'));
  if (download) {
    if (entry.is_dir || path === null) {
      row.append(span(''));
    } else {
      const get = button('Download', 'quiet', () => download(path));
      get.setAttribute('aria-label', `Download ${name}`);
      row.append(get);
    }
  }
  return row;
}

// One chat message: who wrote it, with the time when it is known, and its text.
export function chatRow(sender, text, { mine = false, time = '' } = {}) {
  const item = document.createElement('li');
  item.classList.toggle('mine', mine);
  item.append(span(shorten(sender) + (time ? ` · ${time}` : ''), 'who'), document.createTextNode(shorten(text, MAX_CHAT_TEXT)));
  return item;
}

// Appends chat rows to `list`, keeps the newest `maxShown` and scrolls to the last.
export function appendChatRows(list, rows, maxShown) {
  list.append(...rows);
  while (list.childElementCount > maxShown) list.firstElementChild.remove();
  if (rows.length) list.scrollTop = list.scrollHeight;
}

function span(text, className = '') {
  const element = document.createElement('span');
  if (className) element.className = className;
  element.textContent = text;
  return element;
}

function button(text, className, onClick) {
  const element = document.createElement('button');
  element.type = 'button';
  element.className = className;
  element.textContent = text;
  element.onclick = onClick;
  return element;
}
