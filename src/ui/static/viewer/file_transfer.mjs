// File transfer pieces that need no DOM: assembling a download from its chunks, and cutting a
// file into upload chunks. Shared by the page and its node tests.
import { formatBytes } from '../byte_size.mjs';

export const CHUNK_SIZE = 64 * 1024;
// A download is held in memory until it is saved; beyond this the browser tab would suffer.
export const MAX_DOWNLOAD_BYTES = 2 * 1024 * 1024 * 1024;

export class TransferError extends Error {}

// Collects the FILE_CHUNK packets of one download in order. Everything about them comes from
// the host and is checked: the index must be the next one, the sizes must agree, and the total
// stays within MAX_DOWNLOAD_BYTES.
export class DownloadAssembler {
  constructor(path, { maxBytes = MAX_DOWNLOAD_BYTES } = {}) {
    this.path = path;
    this.maxBytes = maxBytes;
    this.parts = [];
    this.received = 0;
    this.nextIndex = 0;
    this.fileSize = null;
    this.totalChunks = null;
  }

  // Takes one chunk; returns true once the chunk marked last has arrived.
  accept(data, payload) {
    const index = data.chunk_idx;
    if (index !== this.nextIndex) {
      throw new TransferError(`chunk ${describe(index)} arrived where chunk ${this.nextIndex} was expected`);
    }
    const size = data.file_size;
    const total = data.total_chunks;
    if (!Number.isSafeInteger(size) || size < 0 || !Number.isSafeInteger(total) || total < 1) {
      throw new TransferError('the host sent an invalid file size or chunk count');
    }
    if (this.fileSize === null) {
      if (size > this.maxBytes) {
        throw new TransferError(`the file is ${formatBytes(size)}, more than the ${formatBytes(this.maxBytes)} a browser download can hold`);
      }
      this.fileSize = size;
      this.totalChunks = total;
    } else if (size !== this.fileSize || total !== this.totalChunks) {
      throw new TransferError('the file size changed during the download');
    }
    if (this.received + payload.byteLength > this.fileSize) {
      throw new TransferError('the host sent more bytes than the file holds');
    }
    // A copy: the payload is a view into the whole received message.
    this.parts.push(payload.slice());
    this.received += payload.byteLength;
    this.nextIndex += 1;
    const last = data.is_last === true || this.nextIndex >= this.totalChunks;
    if (last && this.received !== this.fileSize) {
      throw new TransferError(`the download ended after ${this.received} of ${this.fileSize} bytes`);
    }
    return last;
  }

  get fraction() {
    return this.fileSize ? this.received / this.fileSize : 0;
  }

  // The assembled file, to be saved (a Blob where the runtime has one).
  blob(type = 'application/octet-stream') {
    return new Blob(this.parts, { type });
  }
}

// The upload chunks of `file` (a Blob) for the host path `remotePath`: 64 KiB each, numbered
// from 0, the last marked "is_last"; an empty file is one empty chunk.
export async function* uploadChunks(file, remotePath) {
  const count = Math.max(1, Math.ceil(file.size / CHUNK_SIZE));
  for (let index = 0; index < count; index += 1) {
    const piece = file.slice(index * CHUNK_SIZE, Math.min(file.size, (index + 1) * CHUNK_SIZE));
    const payload = new Uint8Array(await piece.arrayBuffer());
    yield { data: { path: remotePath, chunk_idx: index, is_last: index === count - 1 }, payload, sent: index * CHUNK_SIZE + payload.byteLength };
  }
}

// The host path of `name` inside the host directory `directory`, with the directory's own kind
// of separator (a Windows host writes backslashes).
export function joinRemotePath(directory, name) {
  const separator = directory.includes('\\') && !directory.includes('/') ? '\\' : '/';
  return directory.endsWith(separator) ? directory + name : directory + separator + name;
}

// The last part of a host path, for naming a saved file.
export function remoteBaseName(path) {
  const parts = String(path).split(/[\\/]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : 'download';
}

function describe(value) {
  return typeof value === 'number' ? String(value) : JSON.stringify(value)?.slice(0, 40) ?? 'undefined';
}
