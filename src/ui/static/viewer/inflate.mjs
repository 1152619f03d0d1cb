// Raw deflate (RFC 1951) read part by part from a stream that lasts as long as the host's region
// stream: each part ends with a sync flush, so it holds whole blocks, and may refer back to what
// earlier parts produced. Small and synchronous: a part is a few kilobytes at most, and its
// output is bounded before it is produced. DOM-free, for node tests.

const WINDOW = 32768;
const MAX_BITS = 15;
const LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258];
const LENGTH_EXTRA = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0];
const DISTANCE_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073,
  4097, 6145, 8193, 12289, 16385, 24577];
const DISTANCE_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13];
const CODE_LENGTH_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];

export class InflateError extends Error {}

class BitReader {
  constructor(bytes) {
    this.bytes = bytes;
    this.at = 0;
    this.bit = 0;
  }

  bits(count) {
    let value = 0;
    for (let i = 0; i < count; i += 1) {
      if (this.at >= this.bytes.length) throw new InflateError('the data ends inside a block');
      value |= ((this.bytes[this.at] >> this.bit) & 1) << i;
      this.bit += 1;
      if (this.bit === 8) {
        this.bit = 0;
        this.at += 1;
      }
    }
    return value;
  }

  alignToByte() {
    if (this.bit) {
      this.bit = 0;
      this.at += 1;
    }
  }

  atEnd() { return this.at >= this.bytes.length; }
}

// A canonical Huffman code from its code lengths: the number of codes of each length and the
// symbols in code order. An over-subscribed set is refused; an incomplete one is allowed (a
// single distance code is).
function huffman(lengths) {
  const counts = new Array(MAX_BITS + 1).fill(0);
  for (const length of lengths) counts[length] += 1;
  counts[0] = 0;
  let left = 1;
  for (let length = 1; length <= MAX_BITS; length += 1) {
    left = left * 2 - counts[length];
    if (left < 0) throw new InflateError('an over-subscribed code');
  }
  const offsets = new Array(MAX_BITS + 2).fill(0);
  for (let length = 1; length <= MAX_BITS; length += 1) offsets[length + 1] = offsets[length] + counts[length];
  const symbols = new Array(lengths.length);
  lengths.forEach((length, symbol) => {
    if (length) symbols[offsets[length]++] = symbol;
  });
  return { counts, symbols };
}

function decodeSymbol(reader, { counts, symbols }) {
  let code = 0;
  let first = 0;
  let index = 0;
  for (let length = 1; length <= MAX_BITS; length += 1) {
    code |= reader.bits(1);
    const count = counts[length];
    if (code - count < first) return symbols[index + (code - first)];
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  throw new InflateError('a code that is not in its table');
}

const FIXED = (() => {
  const lengths = new Array(288).fill(8, 0, 144).fill(9, 144, 256).fill(7, 256, 280).fill(8, 280, 288);
  return { literals: huffman(lengths), distances: huffman(new Array(30).fill(5)) };
})();

function dynamicTables(reader) {
  const literalCount = reader.bits(5) + 257;
  const distanceCount = reader.bits(5) + 1;
  const codeLengthCount = reader.bits(4) + 4;
  if (literalCount > 286 || distanceCount > 30) throw new InflateError('too many codes');
  const codeLengthLengths = new Array(19).fill(0);
  for (let i = 0; i < codeLengthCount; i += 1) codeLengthLengths[CODE_LENGTH_ORDER[i]] = reader.bits(3);
  const codeLengths = huffman(codeLengthLengths);
  const lengths = [];
  while (lengths.length < literalCount + distanceCount) {
    const symbol = decodeSymbol(reader, codeLengths);
    if (symbol < 16) {
      lengths.push(symbol);
      continue;
    }
    let repeat;
    let value = 0;
    if (symbol === 16) {
      if (!lengths.length) throw new InflateError('a repeat with nothing before it');
      value = lengths.at(-1);
      repeat = 3 + reader.bits(2);
    } else if (symbol === 17) {
      repeat = 3 + reader.bits(3);
    } else {
      repeat = 11 + reader.bits(7);
    }
    if (lengths.length + repeat > literalCount + distanceCount) throw new InflateError('code lengths past their count');
    for (let i = 0; i < repeat; i += 1) lengths.push(value);
  }
  if (!lengths[256]) throw new InflateError('no end-of-block code');
  return { literals: huffman(lengths.slice(0, literalCount)), distances: huffman(lengths.slice(literalCount)) };
}

// One deflate stream, inflated a part at a time.
export class InflateStream {
  constructor() {
    this.history = new Uint8Array(0);  // the last WINDOW bytes produced, for back references
    this.ended = false;
  }

  // The bytes `part` inflates to, at most `maxLength` of them. Throws an InflateError on data
  // that is not deflate, refers back before the stream's start, or inflates to more.
  inflate(part, maxLength) {
    if (this.ended) throw new InflateError('the stream has ended');
    const reader = new BitReader(part);
    const start = this.history.length;
    const buffer = new Uint8Array(start + maxLength);
    buffer.set(this.history);
    let end = start;
    while (!reader.atEnd()) {
      const last = reader.bits(1);
      const type = reader.bits(2);
      if (type === 0) {
        reader.alignToByte();
        const length = reader.bits(16);
        if ((reader.bits(16) ^ 0xffff) !== length) throw new InflateError('a stored block of two lengths');
        if (reader.at + length > part.length) throw new InflateError('the data ends inside a block');
        if (end + length > buffer.length) throw new InflateError(`more than ${maxLength} bytes`);
        buffer.set(part.subarray(reader.at, reader.at + length), end);
        end += length;
        reader.at += length;
      } else if (type === 1 || type === 2) {
        const { literals, distances } = type === 1 ? FIXED : dynamicTables(reader);
        for (;;) {
          const symbol = decodeSymbol(reader, literals);
          if (symbol === 256) break;
          if (end >= buffer.length) throw new InflateError(`more than ${maxLength} bytes`);
          if (symbol < 256) {
            buffer[end++] = symbol;
            continue;
          }
          const lengthCode = symbol - 257;
          if (lengthCode >= 29) throw new InflateError('a length code out of range');
          const length = LENGTH_BASE[lengthCode] + reader.bits(LENGTH_EXTRA[lengthCode]);
          const distanceCode = decodeSymbol(reader, distances);
          if (distanceCode >= 30) throw new InflateError('a distance code out of range');
          const distance = DISTANCE_BASE[distanceCode] + reader.bits(DISTANCE_EXTRA[distanceCode]);
          if (distance > end) throw new InflateError('a reference before the start of the stream');
          if (end + length > buffer.length) throw new InflateError(`more than ${maxLength} bytes`);
          for (let i = 0; i < length; i += 1, end += 1) buffer[end] = buffer[end - distance];
        }
      } else {
        throw new InflateError('a block of an unknown type');
      }
      if (last) {
        this.ended = true;
        if (!reader.atEnd()) throw new InflateError('data after the last block');
      }
    }
    this.history = buffer.slice(Math.max(0, end - WINDOW), end);
    return buffer.slice(start, end);
  }
}
