// Times, durations and sizes as the page shows them.
import { html } from '/preact-htm.js';
import { store } from '/store.js';

// Time in the browser's language, with a relative form for the recent past.
// The formatters are made once: making one per row costs seconds with
// thousands of rows.
const relative = new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' });
const dateTime = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'medium' });
const dateOnly = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium' });
export const collator = new Intl.Collator(undefined, { numeric: true });
export function absolute(seconds) { return seconds ? dateTime.format(new Date(seconds * 1000)) : ''; }
export function ago(seconds) {
  if (!seconds) return 'never';
  const delta = Math.round(seconds - store.now / 1000);
  const abs = Math.abs(delta);
  // The page's clock moves on every 30 s only: a moment ago is "now".
  if (abs < 45) return relative.format(0, 'second');
  if (abs < 45 * 60) return relative.format(Math.round(delta / 60), 'minute');
  if (abs < 22 * 3600) return relative.format(Math.round(delta / 3600), 'hour');
  if (abs < 7 * 86400) return relative.format(Math.round(delta / 86400), 'day');
  return dateOnly.format(new Date(seconds * 1000));
}
export function Time({ at }) {
  if (!at) return html`<span class="muted">–</span>`;
  return html`<time datetime=${new Date(at * 1000).toISOString()} title=${absolute(at)}>${ago(at)}</time>`;
}
export function duration(from, to) {
  if (!from || !to) return '';
  const s = Math.max(0, to - from);
  return s < 60 ? s + ' s' : Math.floor(s / 60) + ' min ' + (s % 60) + ' s';
}
export function size(bytes) {
  const units = ['B', 'KiB', 'MiB', 'GiB'];
  let n = bytes, u = 0;
  while (n >= 1024 && u < units.length - 1) { n /= 1024; u++; }
  return (u ? n.toFixed(1) : n) + ' ' + units[u];
}
export function plural(n, one, many) { return n + ' ' + (n === 1 ? one : many); }
