// Values a peer sent, made into text for the page. A peer can send any JSON value where a text
// is expected; String() throws on an object whose "toString" member is no function, and shows
// other objects as "[object Object]", so everything but a string is shown as its JSON text.

const MAX_SHOWN_TEXT = 300;  // characters of a peer's text shown in a label or message

export function textOf(value) {
  if (typeof value === 'string') return value;
  if (value === undefined) return '';
  try {
    return JSON.stringify(value) ?? '';
  } catch {
    return '';  // only values built in the page itself can be cyclic
  }
}

// The text of `value`, cut to `max` characters with an ellipsis.
export function shorten(value, max = MAX_SHOWN_TEXT) {
  const text = textOf(value);
  return text.length > max ? text.slice(0, max) + '…' : text;
}

// A peer's number as a number, `fallback` for anything that is none: Number() throws on an
// object whose "valueOf" and "toString" members are no functions.
export function finiteNumber(value, fallback = 0) {
  const number = typeof value === 'number' || typeof value === 'string' ? Number(value) : NaN;
  return Number.isFinite(number) ? number : fallback;
}
