// Sizes in bytes as both pages show them: powers of 1024, named as such (KiB, MiB, ...).

const UNITS = ['KiB', 'MiB', 'GiB', 'TiB'];

// "512 B", "1.5 KiB", "12 MiB"; '' for anything that is no count of bytes, as a peer may send.
export function formatBytes(bytes) {
  if (!Number.isSafeInteger(bytes) || bytes < 0) return '';
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes;
  let unit = -1;
  // Up a unit as soon as rounding would show 1024 of this one.
  do { value /= 1024; unit += 1; } while (value >= 1023.5 && unit < UNITS.length - 1);
  return `${value.toFixed(value < 9.95 ? 1 : 0)} ${UNITS[unit]}`;
}
