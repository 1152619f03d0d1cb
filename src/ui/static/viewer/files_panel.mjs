// The host's files: browsing, downloads assembled from chunks and saved, uploads in chunks by
// picker or drag and drop, each with its progress and its outcome.
import { MessageType } from './packet.mjs';
import { DownloadAssembler, joinRemotePath, remoteBaseName, uploadChunks } from './file_transfer.mjs';
import { formatBytes } from '../byte_size.mjs';
import { isListingEntry, listingRow } from '../rows.mjs';
import { shorten } from '../shown_text.mjs';
import { idLookup, showMessage } from '../dom.mjs';

const MAX_SHOWN_ENTRIES = 2000;
const DOWNLOAD_SILENCE_MS = 20000;  // the host says nothing when a download cannot start
const ACK_TIMEOUT_MS = 60000;
const SEND_BUFFER_LIMIT = 4 * 1024 * 1024;  // bytes queued on the socket before an upload waits

export class FilesPanel {
  constructor(root, connection) {
    this.root = root;
    this.connection = connection;
    this.el = idLookup(root);
    this.currentPath = '';
    this.parentPath = '';
    this.downloads = new Map();  // requested path -> {assembler, row, timer}
    this.uploads = new Map();    // host path -> {row, resolve}
    this.listed = false;
    this.el('files-up').onclick = () => this.list(this.parentPath);
    this.el('files-refresh').onclick = () => this.list(this.currentPath);
    const input = this.el('upload-input');
    input.onchange = () => {
      this.uploadAll([...input.files]);
      input.value = '';
    };
    const drop = this.el('files-drop');
    // Properties, not listeners: each session's panel takes over the same elements.
    root.ondragover = (event) => {
      if (!event.dataTransfer?.types.includes('Files')) return;
      event.preventDefault();
      drop.classList.add('over');
    };
    root.ondragleave = () => drop.classList.remove('over');
    root.ondrop = (event) => {
      event.preventDefault();
      drop.classList.remove('over');
      this.uploadAll([...(event.dataTransfer?.files ?? [])]);
    };
    this.el('files-list').replaceChildren();
    this.el('transfers').replaceChildren();
    this.el('files-path').textContent = 'Drives';
    this.message('');
  }

  shown() {
    if (!this.listed) this.list('');
  }

  list(path) {
    this.listed = true;
    this.message('Loading…');
    this.connection.send(MessageType.FILE_LIST_REQ, { path });
  }

  message(text, isError = false) {
    showMessage(this.el('files-message'), text, isError);
  }

  // A listing from the host, whose members may be any JSON values: entries that are not
  // objects are left out and counted, other odd members are shown as text or leave their row
  // without the buttons they would need.
  onListing(data) {
    if (typeof data !== 'object' || data === null) return;
    this.currentPath = typeof data.current_path === 'string' ? data.current_path : '';
    this.parentPath = typeof data.parent_path === 'string' ? data.parent_path : '';
    this.el('files-path').textContent = this.currentPath || 'Drives';
    this.el('files-up').disabled = !this.currentPath;
    const listed = Array.isArray(data.entries) ? data.entries : [];
    const entries = listed.slice(0, MAX_SHOWN_ENTRIES);
    const readable = entries.filter(isListingEntry);
    const actions = { open: (path) => this.list(path), download: (path) => this.download(path) };
    this.el('files-list').replaceChildren(...readable.map((entry) => listingRow(entry, actions)));
    const notes = [];
    if (data.error) notes.push(shorten(data.error));
    if (readable.length < entries.length) notes.push(`${entries.length - readable.length} unreadable entries left out.`);
    if (listed.length > MAX_SHOWN_ENTRIES) notes.push(`Showing the first ${MAX_SHOWN_ENTRIES} of ${listed.length} entries.`);
    this.message(notes.join(' '), Boolean(data.error) || readable.length < entries.length);
  }

  transferRow(title) {
    const row = document.createElement('li');
    const text = document.createElement('span');
    text.textContent = title;
    const bar = document.createElement('progress');
    bar.max = 1;
    bar.value = 0;
    bar.setAttribute('aria-label', title);
    row.append(text, bar);
    this.el('transfers').prepend(row);
    return {
      progress: (fraction) => { bar.value = fraction; },
      finish: (outcome, isError = false) => {
        bar.remove();
        text.textContent = `${title}: ${outcome}`;
        text.className = isError ? 'error' : 'done';
      },
    };
  }

  download(path) {
    if (this.downloads.has(path)) return;
    const row = this.transferRow(`Downloading ${remoteBaseName(path)}`);
    const job = { assembler: new DownloadAssembler(path), row, timer: null };
    this.downloads.set(path, job);
    this.watch(job);
    this.connection.send(MessageType.FILE_DOWNLOAD_REQ, { path });
  }

  watch(job) {
    clearTimeout(job.timer);
    job.timer = setTimeout(() => this.endDownload(job, 'the host did not send the file', true), DOWNLOAD_SILENCE_MS);
  }

  endDownload(job, outcome, isError) {
    clearTimeout(job.timer);
    this.downloads.delete(job.assembler.path);
    job.row.finish(outcome, isError);
  }

  onChunk(data, payload) {
    const job = this.downloads.get(data?.path);
    if (!job) return;  // a download this page did not ask for, or one already given up
    try {
      const done = job.assembler.accept(data, payload);
      job.row.progress(job.assembler.fraction);
      if (!done) {
        this.watch(job);
        return;
      }
      save(job.assembler.blob(), remoteBaseName(job.assembler.path));
      this.endDownload(job, `saved (${formatBytes(job.assembler.received)})`, false);
    } catch (e) {
      this.endDownload(job, shorten(e.message), true);
    }
  }

  onTransferAck(data) {
    const path = data?.path;
    const failed = data?.status !== 'completed';
    const error = failed ? shorten(data?.error || 'the host reported a failure') : '';
    if (data?.direction === 'download') {
      const job = this.downloads.get(path);
      if (job && failed) this.endDownload(job, error, true);
      return;
    }
    const upload = this.uploads.get(path);
    if (upload) upload.resolve(error);
  }

  async uploadAll(files) {
    if (!files.length) return;
    if (!this.currentPath) {
      this.message('Open a folder on the host first, then upload into it.', true);
      return;
    }
    for (const file of files) await this.upload(file, joinRemotePath(this.currentPath, file.name));
    this.list(this.currentPath);
  }

  async upload(file, remotePath) {
    const row = this.transferRow(`Uploading ${file.name}`);
    if (this.uploads.has(remotePath)) {
      row.finish('an upload to this path is already running', true);
      return;
    }
    const acknowledged = new Promise((resolve) => {
      this.uploads.set(remotePath, { resolve });
    });
    try {
      for await (const chunk of uploadChunks(file, remotePath)) {
        while (this.connection.bufferedAmount > SEND_BUFFER_LIMIT) await sleep(20);
        if (!this.connection.send(MessageType.FILE_CHUNK, chunk.data, chunk.payload)) throw new Error('the connection has ended');
        row.progress(file.size ? chunk.sent / file.size : 1);
      }
      const error = await Promise.race([acknowledged, sleep(ACK_TIMEOUT_MS).then(() => 'the host did not confirm the upload')]);
      row.finish(error || `uploaded (${formatBytes(file.size)})`, Boolean(error));
    } catch (e) {
      row.finish(shorten(e.message), true);
    } finally {
      this.uploads.delete(remotePath);
    }
  }

  stop() {
    for (const job of this.downloads.values()) this.endDownload(job, 'the session ended', true);
    for (const upload of this.uploads.values()) upload.resolve('the session ended');
  }
}

function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
