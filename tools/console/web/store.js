// The page's one store, its redraw, the notices of its actions and its
// calls of the console's API.
import { html } from '/preact-htm.js';

export const store = {
  servers: [], refreshing: false, refreshedAt: 0, serversLoaded: false,
  mostServers: 0, notListed: 0,  // the list's limit; found but not listed for it
  packages: [], packagesLoaded: false,
  jobs: new Map(), jobsLoaded: false,
  history: [], historyLoaded: false,
  selected: new Set(),
  sort: { key: 'hostName', down: false },
  filter: '',
  page: 0,  // of the fleet's rows, kPageRows each
  install: { package: '', device: '', parallel: 4 },
  confirm: null,  // the installation waiting for its confirmation
  historyFilter: { package: '', server: '', result: '', who: '' },
  upload: { kind: 'program', type: '', fileName: '', busy: false, percent: 0 },
  // The package types and the file name endings that tell one, from the
  // console (the rule the package tool follows too).
  packageTypes: { types: [], endings: {} },
  notices: {},  // place -> { text, error, id }
  // The furthest each target's bar has been, so that it never runs backwards.
  furthest: new Map(),
  user: localStorage.getItem('vorn-user') || '',
  now: Date.now(),
};

// Redraws at most once a frame, however many events arrive. What is drawn
// is the entry's to say (drawWith): the views below it import this module.
let drawing = false;
let draw = () => {};
export function drawWith(drawPage) { draw = drawPage; }
export function update() {
  if (drawing) return;
  drawing = true;
  requestAnimationFrame(() => {
    drawing = false;
    draw();
  });
}

// Notices belong to the place of the action that caused them; a success
// goes away by itself, an error stays until dismissed or the next try.
let noticeNumber = 0;
export function notice(place, text, error = false) {
  const id = ++noticeNumber;
  store.notices[place] = { text, error, id };
  if (!error) {
    setTimeout(() => {
      if (store.notices[place] && store.notices[place].id === id) { delete store.notices[place]; update(); }
    }, 6000);
  }
  update();
}
export function clearNotice(place) { delete store.notices[place]; update(); }

export async function api(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch('/api/v1/' + path, options);
  let answer = null;
  try { answer = await response.json(); } catch (e) { answer = null; }
  if (!response.ok) throw new Error((answer && answer.error) || response.statusText);
  return answer;
}


export function Notice({ place }) {
  const n = store.notices[place];
  return html`<div class="notice-slot" role=${n && n.error ? 'alert' : 'status'} aria-live="polite">${n ? html`<span class=${'notice' + (n.error ? ' error' : '')}>${n.text}
    <button type="button" class="dismiss" onClick=${() => clearNotice(place)} aria-label="Dismiss">×</button></span>` : null}</div>`;
}
