// Chunks deflated as one raw stream, each ending in a sync flush, as the host writes its
// stream of small rects; with `withoutTail`, each part's last four bytes (00 00 FF FF) are left
// off and a flag byte leads it (1 on the first part), as on the wire.
import zlib from 'node:zlib';

export async function syncFlushedParts(chunks, options = {}) {
  const deflate = zlib.createDeflateRaw(options);
  const parts = [];
  for (const chunk of chunks) {
    const out = [];
    const onData = (data) => out.push(data);
    deflate.on('data', onData);
    deflate.write(chunk);
    await new Promise((resolve) => deflate.flush(zlib.constants.Z_SYNC_FLUSH, resolve));
    deflate.off('data', onData);
    parts.push(new Uint8Array(Buffer.concat(out)));
  }
  deflate.close();
  return parts;
}

export async function paletteParts(bodies, options = {}) {
  return (await syncFlushedParts(bodies, options)).map((part, i) => {
    const tail = [...part.subarray(part.length - 4)].join(',');
    if (tail !== '0,0,255,255') throw new Error(`a sync flush ending in ${tail}, not 00 00 FF FF`);
    return new Uint8Array([i === 0 ? 1 : 0, ...part.subarray(0, part.length - 4)]);
  });
}
