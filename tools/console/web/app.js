// The console's page: four views (Fleet, Packages, Jobs, History), each
// with its own address (#/fleet ...), drawn with Preact and htm from one
// store. Everything a server reports is put in as text, never as markup:
// htm makes text nodes of every value.
import { html, render, Component } from '/preact-htm.js';

const store = {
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

// Redraws at most once a frame, however many events arrive.
let drawing = false;
function update() {
  if (drawing) return;
  drawing = true;
  requestAnimationFrame(() => {
    drawing = false;
    render(html`<${App} />`, document.getElementById('app'));
  });
}

// Notices belong to the place of the action that caused them; a success
// goes away by itself, an error stays until dismissed or the next try.
let noticeNumber = 0;
function notice(place, text, error = false) {
  const id = ++noticeNumber;
  store.notices[place] = { text, error, id };
  if (!error) {
    setTimeout(() => {
      if (store.notices[place] && store.notices[place].id === id) { delete store.notices[place]; update(); }
    }, 6000);
  }
  update();
}
function clearNotice(place) { delete store.notices[place]; update(); }

async function api(method, path, body) {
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

// Time in the browser's language, with a relative form for the recent past.
// The formatters are made once: making one per row costs seconds with
// thousands of rows.
const relative = new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' });
const dateTime = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'medium' });
const dateOnly = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium' });
const collator = new Intl.Collator(undefined, { numeric: true });
function absolute(seconds) { return seconds ? dateTime.format(new Date(seconds * 1000)) : ''; }
function ago(seconds) {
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
function Time({ at }) {
  if (!at) return html`<span class="muted">–</span>`;
  return html`<time datetime=${new Date(at * 1000).toISOString()} title=${absolute(at)}>${ago(at)}</time>`;
}
function duration(from, to) {
  if (!from || !to) return '';
  const s = Math.max(0, to - from);
  return s < 60 ? s + ' s' : Math.floor(s / 60) + ' min ' + (s % 60) + ' s';
}
function size(bytes) {
  const units = ['B', 'KiB', 'MiB', 'GiB'];
  let n = bytes, u = 0;
  while (n >= 1024 && u < units.length - 1) { n /= 1024; u++; }
  return (u ? n.toFixed(1) : n) + ' ' + units[u];
}
function plural(n, one, many) { return n + ' ' + (n === 1 ? one : many); }

// Routing ------------------------------------------------------------------

function route() {
  const parts = location.hash.replace(/^#\/?/, '').split('/');
  const view = ['fleet', 'packages', 'jobs', 'history'].includes(parts[0]) ? parts[0] : 'fleet';
  return { view, id: view === 'jobs' && parts[1] ? decodeURIComponent(parts[1]) : '' };
}
function go(hash) { location.hash = hash; }
window.addEventListener('hashchange', () => {
  update();
  // The new view's heading takes the focus, as a new page's would.
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const heading = document.querySelector('main h1');
    if (heading) heading.focus();
  }));
});

// Loading --------------------------------------------------------------------

async function loadServers() {
  try {
    const answer = await api('GET', 'servers');
    store.servers = answer.servers;
    store.refreshing = answer.refreshing;
    store.refreshedAt = answer.refreshedAt;
    store.mostServers = answer.mostServers || 0;
    store.notListed = answer.notListed || 0;
    store.serversLoaded = true;
    const known = new Set(store.servers.map(s => s.id));
    for (const id of store.selected) if (!known.has(id)) store.selected.delete(id);
    update();
  } catch (e) { notice('fleet', 'The server list could not be read: ' + e.message, true); }
}
async function loadPackages() {
  try {
    store.packages = await api('GET', 'packages');
    store.packagesLoaded = true;
    if (!store.packages.some(p => p.id === store.install.package)) store.install.package = '';
    update();
  } catch (e) { notice('packages', 'The packages could not be read: ' + e.message, true); }
}
async function loadPackageTypes() {
  try {
    store.packageTypes = await api('GET', 'package-types');
    update();
  } catch (e) { notice('upload', 'The package types could not be read: ' + e.message, true); }
}
async function loadHistory() {
  try {
    store.history = await api('GET', 'history');
    store.historyLoaded = true;
    update();
  } catch (e) { notice('history', 'The history could not be read: ' + e.message, true); }
}
// The answer to a start may come after the job's own events (a target that
// fails at once): it never replaces what the events told.
function putJob(job, fromAnswer = false) {
  if (fromAnswer && store.jobs.has(job.id)) return;
  store.jobs.set(job.id, job);
  update();
}

// The console pushes changes; the page does not poll.
function listen() {
  const events = new EventSource('/api/v1/events');
  events.addEventListener('hello', e => {
    store.jobs = new Map();
    for (const job of JSON.parse(e.data).jobs) store.jobs.set(job.id, job);
    store.jobsLoaded = true;
    update();
  });
  events.addEventListener('job', e => {
    const job = JSON.parse(e.data);
    putJob(job);
    if (job.finished) loadHistory();
  });
  events.addEventListener('scan', e => {
    const job = JSON.parse(e.data);
    scanEnded(job);
    if (job.finished) loadHistory();
  });
  events.addEventListener('target', e => {
    const change = JSON.parse(e.data);
    const job = store.jobs.get(change.job);
    if (!job) return;
    job.targets[change.index] = change.target;
    job.summary = summarize(job.targets);
    update();
  });
  events.addEventListener('fleet', () => loadServers());
  events.addEventListener('history', () => loadHistory());
}

// Fleet ------------------------------------------------------------------------

function serialsOf(s) { return s.devices.map(d => d.serialNumber).filter(Boolean); }
function nameOf(s) { return s.hostName || s.address; }
function stateOf(s) {
  if (s.reachable) return { word: 'reachable', cls: 'ok' };
  if (!s.lastSeen) return { word: store.refreshing ? 'searching' : 'not reached', cls: 'unknown' };
  return { word: 'unreachable', cls: 'bad' };
}
function serverText(s) {
  const devices = s.devices.map(d => [d.id, d.materialNumber, d.serialNumber, d.model, d.deviceVersion].join(' '));
  return [s.address, s.hostName, s.serverName, s.serverVersion, s.group, devices.join(' '),
    stateOf(s).word].join(' ').toLowerCase();
}
const sortKeys = {
  hostName: s => nameOf(s).toLowerCase(),
  serial: s => serialsOf(s).join(' '),
  model: s => s.devices.map(d => d.model + ' ' + d.materialNumber).join(' ').toLowerCase(),
  address: s => s.address,
  version: s => s.serverVersion,
  group: s => s.group,
  state: s => stateOf(s).word,
  lastSeen: s => s.lastSeen,
};
function visibleServers() {
  const filter = store.filter.trim().toLowerCase();
  const rows = filter ? store.servers.filter(s => serverText(s).includes(filter)) : store.servers.slice();
  // Each row's key once, not twice for each of the n log n comparisons.
  const key = sortKeys[store.sort.key];
  const keyed = rows.map(s => ({ s, k: key(s) }));
  keyed.sort((a, b) => {
    const x = a.k, y = b.k;
    const order = typeof x === 'number' ? x - y : collator.compare(String(x), String(y));
    return store.sort.down ? -order : order;
  });
  return keyed.map(e => e.s);
}

function SortHeader({ label, sortKey }) {
  const on = store.sort.key === sortKey;
  const sort = on ? (store.sort.down ? 'descending' : 'ascending') : 'none';
  const click = () => {
    store.sort = { key: sortKey, down: on ? !store.sort.down : false };
    store.page = 0;
    update();
  };
  return html`<th scope="col" aria-sort=${sort}>
    <button type="button" class="sort" onClick=${click}>${label}<span aria-hidden="true" class="arrow">${on ? (store.sort.down ? ' ▾' : ' ▴') : ''}</span></button></th>`;
}

// The rows are drawn again only when what they show changed: with
// thousands of servers a progress event elsewhere must not redraw them.
class ServerRows extends Component {
  shouldComponentUpdate(next) {
    return next.rows !== this.props.rows || next.version !== this.props.version;
  }
  render({ rows }) {
    return html`<tbody>${rows.map(s => html`<${ServerRow} key=${s.id} s=${s} />`)}</tbody>`;
  }
}

function ServerRow({ s }) {
  const state = stateOf(s);
  const checked = store.selected.has(s.id);
  const toggle = e => {
    if (e.currentTarget.checked) store.selected.add(s.id); else store.selected.delete(s.id);
    bumpRows();
  };
  const removable = s.how !== 'discovery' || !s.reachable;
  return html`<tr class=${'server row-' + state.cls} data-id=${s.id}>
    <td class="pick"><input type="checkbox" checked=${checked} onChange=${toggle}
      aria-label=${'Select ' + nameOf(s)} /></td>
    <td class="host"><span class="name">${nameOf(s)}</span>
      ${s.serverName ? html`<span class="sub">${s.serverName}</span>` : null}</td>
    <td class="serials">${s.devices.length ? s.devices.map(d => html`<span class="serial">${d.serialNumber || '–'}</span>`) : html`<span class="muted">–</span>`}</td>
    <td class="devices">${s.devices.map(d => html`<span class="device"><span class="model">${d.model}</span> <span class="sub">${d.materialNumber}</span></span>`)}</td>
    <td class="address" title=${s.address + (s.how === 'scan' ? ' (through a scan)' : '')}>${s.how === 'scan' ? 'via ' + s.address : s.address}</td>
    <td>${s.serverVersion}</td>
    <td>${s.group}</td>
    <td class=${'state ' + state.cls} title=${s.problem || ''}>${state.word}</td>
    <td class="seen"><${Time} at=${s.lastSeen} /></td>
    <td class="actions">
      ${s.reachable ? html`<button type="button" class="small" onClick=${() => scan(s)}
        aria-label=${'Scan the networks of ' + nameOf(s)}>Scan</button>` : null}
      ${removable ? html`<button type="button" class="small" onClick=${() => removeServer(s)}
        aria-label=${'Remove ' + nameOf(s)}>Remove</button>` : null}
    </td>
  </tr>`;
}

// A page of rows at a time: a browser lays out a table of thousands of
// rows for seconds; filter, sort and "select all" still cover every row.
const kPageRows = 100;
let rowsVersion = 0;
let rowsCache = { servers: null, filter: null, sort: null, rows: [] };
let pageSlice = { rows: null, first: -1, slice: [] };
function bumpRows() { rowsVersion++; update(); }
function cachedRows() {
  const c = rowsCache;
  if (c.servers !== store.servers || c.filter !== store.filter || c.sort !== store.sort) {
    rowsCache = { servers: store.servers, filter: store.filter, sort: store.sort, rows: visibleServers() };
  }
  return rowsCache.rows;
}

// A scan runs as a job of its own; its end comes as an event.
const scans = new Map();  // job id -> the scanning server's name
async function scan(s) {
  try {
    const job = await api('POST', 'servers/' + encodeURIComponent(s.id) + '/scan', { user: store.user });
    if (!job.finished) {
      scans.set(job.id, nameOf(s));
      notice('fleet', 'Scanning the networks of ' + nameOf(s) + '…');
    }
  } catch (e) { notice('fleet', 'Scan by ' + nameOf(s) + ' failed: ' + e.message, true); }
}
function scanEnded(job) {
  if (!job.finished) return;
  const name = scans.get(job.id) || job.server;
  scans.delete(job.id);
  if (job.error) notice('fleet', 'Scan by ' + name + ' failed: ' + job.error, true);
  else notice('fleet', name + ' found ' + plural(job.found || 0, 'server', 'servers') + '.');
  loadServers();
}
async function removeServer(s) {
  if (!confirm('Remove ' + nameOf(s) + ' (' + s.address + ') from the list?')) return;
  try {
    await api('DELETE', 'servers/' + encodeURIComponent(s.id));
    store.selected.delete(s.id);
    notice('fleet', nameOf(s) + ' removed.');
    loadServers();
  } catch (e) { notice('fleet', 'Not removed: ' + e.message, true); }
}
async function addServer(e) {
  e.preventDefault();
  const input = e.currentTarget.elements.address;
  const address = input.value.trim();
  if (!address) { notice('add', 'Enter a host name or IP address, optionally with :PORT.', true); return; }
  try {
    await api('POST', 'servers', { address });
    input.value = '';
    notice('add', address + ' added; it is being contacted.');
  } catch (err) { notice('add', err.message, true); }
}

function selectAll(e) {
  const rows = cachedRows();
  if (e.currentTarget.checked) {
    // Only servers that answer: an unreachable one is ticked by hand if wanted.
    for (const s of rows) if (s.reachable) store.selected.add(s.id);
  } else {
    for (const s of rows) store.selected.delete(s.id);
  }
  bumpRows();
}
function selectByDevice() {
  const device = store.install.device.trim();
  if (!device) { notice('install', 'Choose a device first.', true); return; }
  store.selected.clear();
  for (const s of store.servers) {
    if (s.reachable && s.devices.some(d => d.materialNumber === device || d.id === device)) store.selected.add(s.id);
  }
  notice('install', plural(store.selected.size, 'reachable server has', 'reachable servers have') + ' the device ' + device + '.');
  bumpRows();
}

// A package as the package list names it; jobs carry the same name.
function packageName(p) { return p.description && p.description.Name ? p.description.Name : p.fileName; }
function packageLabel(p) {
  const type = p.kind === 'container' ? 'container' : (p.description ? p.description.PackageTypeName : p.kind);
  return packageName(p) + ' — ' + type + ', ' + absolute(p.created) + (p.signed ? ', signed' : '');
}
function hasDevice(s, device) { return s.devices.some(d => d.materialNumber === device || d.id === device); }
function nameWithAddress(s) { return s.hostName ? s.hostName + ' (' + s.id + ')' : s.id; }
function listed(names) { return names.length > 10 ? names.slice(0, 10).join(', ') + ' and ' + (names.length - 10) + ' more' : names.join(', '); }

// Checks what the page knows, then asks for a confirmation; the console
// checks the devices again when the job is started.
function install(e) {
  e.preventDefault();
  const servers = [...store.selected];
  const { package: pkg, device } = store.install;
  if (!pkg) { notice('install', 'Choose a package.', true); return; }
  if (!device.trim()) { notice('install', 'Choose the device to install on.', true); return; }
  if (!servers.length) { notice('install', 'Select at least one server in the list.', true); return; }
  const chosen = servers.map(id => store.servers.find(s => s.id === id)).filter(Boolean);
  // A server never reached has no known devices: it is tried.
  const lacking = chosen.filter(s => (s.lastSeen || s.devices.length) && !hasDevice(s, device.trim()));
  if (lacking.length) {
    notice('install', 'Not started: the device ' + device.trim() + ' is not on ' +
      (lacking.length === chosen.length ? (chosen.length === 1 ? 'the selected server' : 'any selected server') : lacking.length + ' of the ' + chosen.length + ' selected servers') +
      ': ' + listed(lacking.map(nameWithAddress)) + '. Select only servers that have it.', true);
    return;
  }
  const p = store.packages.find(x => x.id === pkg);
  store.confirm = { package: pkg, name: p ? packageName(p) : pkg, device: device.trim(), servers,
    unreachable: chosen.filter(s => !s.reachable).map(nameWithAddress) };
  clearNotice('install');
}
async function startInstall() {
  const c = store.confirm;
  store.confirm = null;
  update();
  try {
    const job = await api('POST', 'jobs', { package: c.package, device: c.device, servers: c.servers,
      parallel: Number(store.install.parallel) || 1, user: store.user });
    store.selected.clear();
    rowsVersion++;
    putJob(job, true);
    go('#/jobs/' + encodeURIComponent(job.id));
  } catch (err) { notice('install', 'Not started: ' + err.message, true); }
}
function cancelInstall() {
  store.confirm = null;
  update();
  requestAnimationFrame(() => { const b = document.getElementById('install-button'); if (b) b.focus(); });
}

// A modal dialog: the focus starts on "Install", so Enter confirms;
// Escape cancels.
class ConfirmInstall extends Component {
  componentDidMount() {
    this.base.showModal();
    this.base.querySelector('#confirm-install').focus();
  }
  render({ c }) {
    const submit = e => { e.preventDefault(); startInstall(); };
    const escape = e => { e.preventDefault(); cancelInstall(); };
    return html`<dialog id="install-dialog" aria-labelledby="install-dialog-title" aria-describedby="install-dialog-text" onCancel=${escape}>
      <form method="dialog" onSubmit=${submit}>
        <h2 id="install-dialog-title">Install ${c.name}?</h2>
        <p id="install-dialog-text">${c.name} is installed on the device ${c.device} of ${plural(c.servers.length, 'server', 'servers')}.</p>
        ${c.unreachable.length ? html`<p class="warn">${plural(c.unreachable.length, 'of them is', 'of them are') + ' unreachable now: ' + listed(c.unreachable)}.
          They are tried and shown as unreachable if they still do not answer.</p>` : null}
        <div class="actions"><button type="submit" id="confirm-install" class="primary">Install on ${plural(c.servers.length, 'server', 'servers')}</button>
          <button type="button" id="cancel-install" onClick=${cancelInstall}>Cancel</button></div>
      </form></dialog>`;
  }
}

function InstallPanel() {
  const ready = store.packages.filter(p => p.ready);
  const devices = new Set();
  for (const s of store.servers) for (const d of s.devices) devices.add(d.materialNumber || d.id);
  const n = store.selected.size;
  const unreachable = store.servers.filter(s => store.selected.has(s.id) && !s.reachable).length;
  return html`<form class="panel install" onSubmit=${install} aria-labelledby="install-title">
    <h2 id="install-title">Install</h2>
    <label>Package
      <select id="install-package" value=${store.install.package}
        onChange=${e => { store.install.package = e.currentTarget.value; update(); }}>
        <option value="">Choose a package…</option>
        ${ready.map(p => html`<option value=${p.id}>${packageLabel(p)}</option>`)}
      </select></label>
    <label>Device
      <input id="device" list="device-list" placeholder="material number" value=${store.install.device}
        onInput=${e => { store.install.device = e.currentTarget.value; }} size="14" /></label>
    <datalist id="device-list">${[...devices].map(d => html`<option value=${d} />`)}</datalist>
    <button type="button" id="select-device" onClick=${selectByDevice}>Select the servers with this device</button>
    <label>At once <input id="parallel" type="number" min="1" max="64" value=${store.install.parallel}
      onInput=${e => { store.install.parallel = e.currentTarget.value; }} /></label>
    <button type="submit" id="install-button" class="primary" disabled=${!n}>
      Install on ${plural(n, 'server', 'servers')}</button>
    ${unreachable ? html`<span class="warn">${plural(unreachable, 'selected server is', 'selected servers are')} unreachable</span>` : null}
    <${Notice} place="install" />
  </form>`;
}

// Stays while the list is full or turns servers away: no action caused it,
// so it has no place of its own and cannot be dismissed.
function FleetFull() {
  const full = store.mostServers > 0 && store.servers.length >= store.mostServers;
  if (!full && !store.notListed) return null;
  return html`<p id="fleet-full" class="notice error" role="status">The server list is full: it holds at
    most ${store.mostServers.toLocaleString()} servers${store.notListed ? ', and ' + plural(store.notListed,
    'server found was', 'servers found were') + ' not listed' : ''}. Servers found only by the search leave the
    list by themselves once they stop answering; remove servers that are gone to make room.</p>`;
}

function FleetView() {
  const rows = store.serversLoaded ? cachedRows() : [];
  const pages = Math.max(1, Math.ceil(rows.length / kPageRows));
  const page = Math.min(store.page, pages - 1);
  const first = page * kPageRows;
  if (pageSlice.rows !== rows || pageSlice.first !== first) pageSlice = { rows, first, slice: rows.slice(first, first + kPageRows) };
  const pageRows = pageSlice.slice;
  const reachable = rows.filter(s => s.reachable);
  const allPicked = reachable.length > 0 && reachable.every(s => store.selected.has(s.id));
  return html`<section aria-labelledby="view-title">
    <div class="view-head">
      <h1 id="view-title" tabindex="-1">Fleet</h1>
      <span class="muted">${plural(store.servers.length, 'server', 'servers')}, ${store.servers.filter(s => s.reachable).length} reachable</span>
      <button type="button" id="refresh" onClick=${() => api('POST', 'servers/refresh').then(() => { store.refreshing = true; update(); }, e => notice('fleet', e.message, true))}
        disabled=${store.refreshing}>${store.refreshing ? 'Searching…' : 'Search now'}</button>
      <label class="filter">Filter <input id="filter" type="search" value=${store.filter}
        placeholder="host, serial, address…" onInput=${e => { store.filter = e.currentTarget.value; store.page = 0; update(); }} /></label>
      <form class="add" onSubmit=${addServer}>
        <label>Server address <input id="add-address" name="address" placeholder="HOST or HOST:PORT"
          autocomplete="off" size="18" /></label>
        <button type="submit" id="add">Add server</button>
        <${Notice} place="add" />
      </form>
    </div>
    <${Notice} place="fleet" />
    <${FleetFull} />
    <${InstallPanel} />
    ${!store.serversLoaded ? html`<p class="empty">Reading the server list…</p>` :
      store.servers.length === 0 ? html`<div class="empty"><p><strong>No servers found yet.</strong></p>
        <p>${store.refreshing ? 'The console is searching the lab network now. ' : ''}Servers in this network answer
        “Search now”; a server elsewhere is added with “Add server” (its host name or address); servers behind
        another one are found with that server's “Scan”.</p></div>` : html`
    <table id="servers" class="grid">
      <caption class="visually-hidden">Servers; tick the targets of an installation</caption>
      <thead><tr>
        <th scope="col" class="pick"><input type="checkbox" id="select-all" checked=${allPicked} onChange=${selectAll}
          aria-label=${'Select every reachable server' + (store.filter ? ' that matches the filter' : '') + (rows.length > kPageRows ? ' (' + reachable.length + ', on every page)' : '')} /></th>
        <${SortHeader} label="Host name" sortKey="hostName" />
        <${SortHeader} label="Serial numbers" sortKey="serial" />
        <${SortHeader} label="Devices" sortKey="model" />
        <${SortHeader} label="Address" sortKey="address" />
        <${SortHeader} label="Version" sortKey="version" />
        <${SortHeader} label="Group" sortKey="group" />
        <${SortHeader} label="State" sortKey="state" />
        <${SortHeader} label="Last seen" sortKey="lastSeen" />
        <th scope="col"><span class="visually-hidden">Actions</span></th>
      </tr></thead>
      <${ServerRows} rows=${pageRows} version=${rowsVersion + ':' + Math.floor(store.now / 60000)} />
    </table>
    ${rows.length > kPageRows ? html`<nav class="pager" aria-label="Pages of the server list">
      <button type="button" disabled=${page === 0} onClick=${() => { store.page = page - 1; update(); }}>Previous</button>
      <span>Servers ${first + 1}–${first + pageRows.length} of ${rows.length}</span>
      <button type="button" disabled=${first + kPageRows >= rows.length} onClick=${() => { store.page = page + 1; update(); }}>Next</button>
    </nav>` : null}
    ${rows.length === 0 ? html`<p class="empty">No server matches “${store.filter}”.</p>` : null}`}
  </section>`;
}

// Packages ---------------------------------------------------------------------

function send(method, path, file) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open(method, '/api/v1/' + path);
    request.upload.onprogress = e => {
      if (e.lengthComputable) { store.upload.percent = Math.round(100 * e.loaded / e.total); update(); }
    };
    request.onload = () => {
      let answer = null;
      try { answer = JSON.parse(request.responseText); } catch (e) { answer = null; }
      if (request.status >= 200 && request.status < 300) resolve(answer);
      else reject(new Error((answer && answer.error) || request.statusText));
    };
    request.onerror = () => reject(new Error('the upload broke off'));
    request.send(file);
  });
}

// The type word a file name tells ('' when it tells none), judged as the
// console judges it: the ending of the name's last part, in any case.
function typeOfName(name) {
  const last = name.split(/[\\/]/).pop();
  const dot = last.lastIndexOf('.');
  if (dot <= 0) return '';
  return store.packageTypes.endings[last.slice(dot).toLowerCase()] || '';
}
function effectOf(word) {
  const type = store.packageTypes.types.find(t => t.word === word);
  return type ? type.effect : '';
}

async function upload(e) {
  e.preventDefault();
  const form = e.currentTarget;
  const kind = store.upload.kind;
  const file = form.elements.file.files[0];
  if (!file) { notice('upload', 'Choose a file first.', true); return; }
  if (kind === 'program' && !store.upload.type && !typeOfName(file.name)) {
    notice('upload', 'The name ' + file.name + ' does not tell what the file is: choose its type.', true);
    return;
  }
  const query = new URLSearchParams({ kind, name: file.name });
  if (kind === 'program') {
    query.set('type', store.upload.type);
    query.set('commandLine', form.elements.commandLine.value);
  }
  if (kind === 'container') query.set('entry', form.elements.entry.value);
  const before = new Set(store.packages.map(p => p.id));
  store.upload.busy = true;
  store.upload.percent = 0;
  notice('upload', 'Uploading ' + file.name + '…');
  try {
    let stored = await send('POST', 'packages?' + query, file);
    const data = form.elements.data && form.elements.data.files[0];
    if (kind === 'description' && !stored.ready) {
      if (!data) throw new Error('the description names a data file (' + stored.fileName + '): choose it too');
      store.upload.percent = 0;
      stored = await send('PUT', 'packages/' + stored.id + '/data', data);
    }
    const signature = form.elements.signature && form.elements.signature.files[0];
    if (signature) stored = await send('PUT', 'packages/' + stored.id + '/signature', signature);
    await loadPackages();
    notice('upload', before.has(stored.id) ? stored.fileName + ' is already here: the same package, uploaded ' + ago(stored.created) + '.'
      : stored.fileName + ' uploaded.');
    form.reset();
    store.upload.type = '';
    store.upload.fileName = '';
  } catch (err) {
    notice('upload', 'Upload failed: ' + err.message, true);
  } finally {
    store.upload.busy = false;
    update();
  }
}

async function deletePackage(p) {
  if (!confirm('Delete the package ' + p.fileName + '?')) return;
  try {
    await api('DELETE', 'packages/' + p.id);
    notice('packages', p.fileName + ' deleted.');
  } catch (e) { notice('packages', 'Not deleted: ' + e.message, true); }
  loadPackages();
}

// What the chosen single file will do on the instrument computer, said
// before it is uploaded.
function UploadEffect() {
  const u = store.upload;
  if (u.kind !== 'program') return null;
  const told = typeOfName(u.fileName);
  const word = u.type || told;
  let text = 'Choose a file: its type says what happens with it on the instrument computer.';
  let warn = false;
  if (u.fileName && word) {
    text = 'On the instrument computer, ' + u.fileName + ' ' + effectOf(word) +
      (u.type ? '.' : ' (its name says ' + word + ').');
  } else if (u.fileName) {
    text = 'The name ' + u.fileName + ' does not tell what the file is: choose its type.';
    warn = true;
  }
  return html`<p id="upload-effect" class=${warn ? 'warn' : 'muted'} aria-live="polite">${text}</p>`;
}

function UploadForm() {
  const kind = store.upload.kind;
  const pickFile = e => { const f = e.currentTarget.files[0]; store.upload.fileName = f ? f.name : ''; update(); };
  return html`<form id="upload" class="panel" onSubmit=${upload} aria-labelledby="upload-title">
    <h2 id="upload-title">Upload a package</h2>
    <label>Kind <select id="kind" name="kind" value=${kind}
      onChange=${e => { store.upload.kind = e.currentTarget.value; update(); }}>
      <option value="program">A single file: program, installer or data (the description is made here)</option>
      <option value="description">Description (.mki) and its data file</option>
      <option value="container">Container (vornpkg)</option>
    </select></label>
    <label>${kind === 'description' ? 'Description (.mki)' : 'File'} <input type="file" id="file" name="file" onChange=${pickFile} /></label>
    ${kind === 'description' ? html`<label>Data file <input type="file" id="data" name="data" /></label>` : null}
    ${kind !== 'program' ? html`<label>Signature (.sig, optional) <input type="file" id="signature" name="signature" /></label>` : null}
    ${kind === 'program' ? html`<label>Type <select id="type" name="type" value=${store.upload.type}
      onChange=${e => { store.upload.type = e.currentTarget.value; update(); }}>
      <option value="">by the name's ending</option>
      ${['exe', 'msi', 'data'].map(w => html`<option value=${w}>${w}: ${effectOf(w)}</option>`)}</select></label>
      <label>Command line <input id="command-line" name="commandLine" size="16" /></label>` : null}
    ${kind === 'container' ? html`<label>Entry <input id="entry" name="entry" /></label>` : null}
    <${UploadEffect} />
    <button type="submit" id="upload-button" class="primary" disabled=${store.upload.busy}>Upload</button>
    ${store.upload.busy ? html`<progress max="100" value=${store.upload.percent} aria-label="Upload"></progress>` : null}
    <${Notice} place="upload" />
  </form>`;
}

function PackagesView() {
  const list = store.packages.slice().sort((a, b) => b.created - a.created);
  return html`<section aria-labelledby="view-title">
    <div class="view-head"><h1 id="view-title" tabindex="-1">Packages</h1>
      <span class="muted">${plural(list.length, 'package', 'packages')}</span></div>
    <${UploadForm} />
    <${Notice} place="packages" />
    ${store.packagesLoaded && list.length === 0 ? html`<div class="empty"><p><strong>No packages yet.</strong></p>
      <p>Upload a program, an installer or a data file, a description (.mki) with its data file, or a vornpkg container above;
      then select servers in <a href="#/fleet">Fleet</a> and install it.</p></div>` : html`
    <table id="package-list" class="grid">
      <thead><tr><th scope="col">Package</th><th scope="col">Type</th><th scope="col">Size</th>
        <th scope="col">Uploaded</th><th scope="col">Signed</th><th scope="col">Details</th><th scope="col"><span class="visually-hidden">Actions</span></th></tr></thead>
      <tbody>${list.map(p => html`<tr class="package" data-id=${p.id}>
        <td class="name">${p.description && p.description.Name ? p.description.Name : p.fileName}
          ${p.ready ? null : html`<span class="warn"> (data file missing)</span>`}</td>
        <td>${p.kind === 'container' ? 'container' : p.description.PackageTypeName}</td>
        <td class="num">${size(p.dataBytes)}</td>
        <td><${Time} at=${p.created} /></td>
        <td class=${p.signed ? 'ok' : 'muted'}>${p.signed ? 'signed' : 'no'}</td>
        <td class="details">${p.kind === 'container' ? 'entry ' + p.entry : html`data file ${p.description.FileName}${p.description.CommandLine ? html`, command line <code>${p.description.CommandLine}</code>` : null}`}</td>
        <td class="actions">
          ${p.ready ? html`<button type="button" class="small" onClick=${() => { store.install.package = p.id; go('#/fleet'); }}
            aria-label=${'Install ' + p.fileName}>Install…</button>` : null}
          <button type="button" class="small" onClick=${() => deletePackage(p)} aria-label=${'Delete ' + p.fileName}>Delete</button></td>
      </tr>`)}</tbody>
    </table>`}
  </section>`;
}

// Jobs ---------------------------------------------------------------------------

function summarize(targets) {
  const s = { succeeded: 0, failed: 0, rebootRequired: 0, lostContact: 0, cancelled: 0, notFollowed: 0, waiting: 0, running: 0 };
  for (const t of targets) {
    // An installation that ended counts as its JSON says; the rest (and older records) by state.
    if (t.succeeded === true) s[t.rebootRequired === true && t.rebooted !== true ? 'rebootRequired' : 'succeeded']++;
    else if (t.state === 'succeeded' || t.state === 'delivered' || t.state === 'reboot requested') s.succeeded++;
    else if (t.state === 'failed' || t.state === 'unreachable') s.failed++;
    else if (t.state === 'reboot required') s.rebootRequired++;
    else if (t.state === 'lost contact') s.lostContact++;
    else if (t.state === 'not followed') s.notFollowed++;
    else if (t.state in s) s[t.state]++;
  }
  return s;
}
function Summary({ summary }) {
  const s = summary || {};
  const parts = [['succeeded', 'succeeded', 'ok'], ['failed', 'failed', 'bad'], ['rebootRequired', 'reboot required', 'warn'],
    ['lostContact', 'lost contact', 'warn'],
    ['cancelled', 'cancelled', 'muted'], ['notFollowed', 'not followed', 'warn'], ['running', 'running', 'busy'], ['waiting', 'waiting', 'muted']];
  const shown = parts.filter(([key]) => s[key]);
  return html`<span class="summary">${shown.map(([key, word, cls], i) =>
    html`<span class=${'count ' + cls} data-key=${key}>${s[key]} ${word}</span>${i < shown.length - 1 ? ', ' : ''}`)}</span>`;
}
// Installations: the running ones as the events tell, the ended ones from
// the history (the console keeps only running jobs in memory).
function allJobs() {
  const jobs = new Map();
  for (const run of store.history) {
    if (run.kind === 'install' || run.kind === undefined) jobs.set(run.id, run);
  }
  for (const job of store.jobs.values()) {
    const known = jobs.get(job.id);
    if (!known || !known.finished) jobs.set(job.id, job);
  }
  return [...jobs.values()].sort((a, b) => b.started - a.started);
}
function jobById(id) {
  const job = store.jobs.get(id);
  if (job && job.finished) return job;
  return store.history.find(r => r.id === id) || job;
}
function jobTitle(job) { return (job.packageName || job.package) + ' on ' + job.device; }

// Retries: a job's retries (newest last), and each target's last word
// over the job and its retries, so that a target that failed and then
// succeeded counts once, as succeeded.
function retryIndex(runs) {
  const index = new Map();
  for (const run of runs) {
    if (!run.retryOf) continue;
    if (!index.has(run.retryOf)) index.set(run.retryOf, []);
    index.get(run.retryOf).push(run);
  }
  for (const list of index.values()) list.sort((a, b) => a.started - b.started);
  return index;
}
function finalTargets(job, index, depth = 0) {
  const final = (job.targets || []).map(t => ({ target: t, job }));
  // A retry names an earlier job: the chain cannot loop, but a record
  // edited by hand could.
  if (depth > 50) return final;
  for (const retry of index.get(job.id) || []) {
    const later = finalTargets(retry, index, depth + 1);
    for (const f of final) {
      const found = later.find(l => l.target.server === f.target.server);
      if (found) { f.target = found.target; f.job = found.job; }
    }
  }
  return final;
}
function serverOf(id) { return store.servers.find(s => s.id === id || (s.alsoAs || []).includes(id)); }
// A target as people know it: host name and serial, from the job or the fleet.
function targetNames(t) {
  const s = serverOf(t.server);
  let serial = t.serialNumber;
  if (!serial && s) {
    const d = s.devices.find(x => x.id === t.device || x.materialNumber === t.device);
    serial = d ? d.serialNumber : '';
  }
  return { host: t.hostName || (s && s.hostName) || '', serial: serial || '' };
}

// The bar shows the phase its label names (sending, then installing), and
// within a phase only moves on. A running program tells no figure: its bar
// moves without one (null).
function progressOf(jobId, index, t) {
  if (t.state === 'succeeded' || t.state === 'delivered' || t.state === 'reboot required') return 100;
  if (t.state === 'running' && t.step === 'running') return null;
  if (t.state !== 'running' || (t.step !== 'sending' && t.step !== 'installing')) {
    return t.state === 'waiting' ? 0 : (store.furthest.get(jobId + '/' + index) || { value: 0 }).value;
  }
  const key = jobId + '/' + index;
  const last = store.furthest.get(key);
  const value = last && last.step === t.step ? Math.max(last.value, t.percent) : t.percent;
  store.furthest.set(key, { step: t.step, value });
  return value;
}
function phaseLabel(t, value) {
  if (t.state === 'running') {
    if (t.step === 'connecting' || !t.step) return 'connecting';
    if (t.step === 'running') return 'running';
    return t.step + ' ' + value + ' %';
  }
  return t.state;
}
function stateClass(state) {
  return { succeeded: 'ok', delivered: 'ok', failed: 'bad', unreachable: 'bad', 'reboot required': 'warn',
    'lost contact': 'warn', 'not followed': 'warn', cancelled: 'muted', running: 'busy' }[state] || 'muted';
}
// A clock time for the rows of one job, whose day the job's facts give.
const clock = new Intl.DateTimeFormat(undefined, { timeStyle: 'medium' });
function ClockTime({ at }) {
  return html`<time datetime=${new Date(at * 1000).toISOString()} title=${absolute(at)}>${clock.format(new Date(at * 1000))}</time>`;
}
function TargetTime({ t }) {
  if (!t.started) return null;
  if (!t.ended) return html`from <${ClockTime} at=${t.started} />`;
  return html`<${ClockTime} at=${t.started} />–<${ClockTime} at=${t.ended} /> (${duration(t.started, t.ended)})`;
}

function JobsView() {
  const jobs = allJobs();
  const retried = new Set(jobs.map(j => j.retryOf).filter(Boolean));
  return html`<section aria-labelledby="view-title">
    <div class="view-head"><h1 id="view-title" tabindex="-1">Jobs</h1>
      <span class="muted">${plural(jobs.length, 'installation', 'installations')}, newest first; reboots and scans are in <a href="#/history">History</a></span></div>
    ${store.jobsLoaded && store.historyLoaded && jobs.length === 0 ? html`<div class="empty"><p><strong>No installations yet.</strong></p>
      <p>Select servers in <a href="#/fleet">Fleet</a>, choose a package and the device, and press “Install”.</p></div>` : html`
    <table id="job-list" class="grid">
      <thead><tr><th scope="col">Started</th><th scope="col">Package and device</th><th scope="col">Who</th>
        <th scope="col">Targets</th><th scope="col">Result</th></tr></thead>
      <tbody>${jobs.map(job => html`<tr class=${'job-row' + (job.finished ? '' : ' running')} data-id=${job.id}>
        <td><${Time} at=${job.started} /></td>
        <td><a href=${'#/jobs/' + encodeURIComponent(job.id)}>${jobTitle(job)}</a>${job.retryOf ? html` <span class="muted">(retry)</span>` : null}${retried.has(job.id) ? html` <span class="muted">(retried)</span>` : null}</td>
        <td>${job.user || html`<span class="muted">–</span>`}</td>
        <td class="num">${job.targets.length}</td>
        <td>${job.finished ? null : html`<span class="busy">running: </span>`}<${Summary} summary=${job.summary} /></td>
      </tr>`)}</tbody>
    </table>`}
  </section>`;
}

async function jobAction(job, what, question) {
  if (question && !confirm(question)) return;
  try {
    const answer = await api('POST', 'jobs/' + encodeURIComponent(job.id) + '/' + what, { user: store.user });
    if (what === 'retry') {
      putJob(answer, true);
      go('#/jobs/' + encodeURIComponent(answer.id));
      notice('job:' + answer.id, 'A new job tries the failed ' + plural(answer.targets.length, 'target', 'targets') + ' again.');
    } else if (what === 'cancel') {
      notice('job:' + job.id, plural(answer.cancelled, 'waiting target', 'waiting targets') + ' cancelled.');
    } else {
      const failed = answer.reboots.filter(r => r.error);
      notice('job:' + job.id, failed.length ? 'Reboot failed on ' + failed.map(r => r.server + ' (' + r.error + ')').join(', ')
        : 'Reboot requested on ' + plural(answer.reboots.length, 'server', 'servers') + '.', failed.length > 0);
    }
  } catch (e) { notice('job:' + job.id, e.message, true); }
}

async function stopFollowing(job, i) {
  try {
    await api('POST', 'jobs/' + encodeURIComponent(job.id) + '/targets/' + i + '/stop-following', { user: store.user });
    notice('job:' + job.id, 'The console stops following ' + (targetNames(job.targets[i]).host || job.targets[i].server) + '; what the server started goes on.');
  } catch (e) { notice('job:' + job.id, e.message, true); }
}
function retryOfTitle(job) {
  const earlier = jobById(job.retryOf);
  return earlier ? 'the job of ' + absolute(earlier.started) : 'an earlier job';
}

function JobView({ id }) {
  const job = jobById(id);
  if (!job) {
    return html`<section aria-labelledby="view-title"><div class="view-head"><h1 id="view-title" tabindex="-1">Job</h1></div>
      <p class="empty">${store.jobsLoaded && store.historyLoaded ? 'The console knows no such job.' : 'Reading the jobs…'}
      <a href="#/jobs">All jobs</a></p></section>`;
  }
  const s = job.summary || summarize(job.targets);
  const names = job.targets.map(targetNames);
  const index = retryIndex(allJobs());
  const retries = index.get(job.id) || [];
  const final = retries.length ? finalTargets(job, index) : null;
  return html`<section aria-labelledby="view-title" class="job" data-id=${job.id}>
    <div class="view-head">
      <h1 id="view-title" tabindex="-1">${jobTitle(job)}</h1>
      <a href="#/jobs">All jobs</a>
    </div>
    <p class="job-facts">Started <time datetime=${new Date(job.started * 1000).toISOString()}>${absolute(job.started)}</time>${job.finished ? html`, ended <${ClockTime} at=${job.ended} /> (${duration(job.started, job.ended)})` : ', running'}
      ${job.user ? ' by ' + job.user : ''}${job.retryOf ? html`; retries <a id="retry-of" href=${'#/jobs/' + encodeURIComponent(job.retryOf)}>${retryOfTitle(job)}</a>` : null}.
      <strong class="job-summary"><${Summary} summary=${s} /></strong></p>
    ${final ? html`<p class="job-final">After ${retries.length === 1 ? html`<a class="retry-link" href=${'#/jobs/' + encodeURIComponent(retries[0].id)}>its retry</a>`
      : html`its retries (${retries.map((r, i) => html`${i ? ', ' : ''}<a class="retry-link" href=${'#/jobs/' + encodeURIComponent(r.id)}><${Time} at=${r.started} /></a>`)})`}, each target's last result: <strong class="final-summary"><${Summary} summary=${summarize(final.map(f => f.target))} /></strong></p>` : null}
    <div class="actions bar">
      <button type="button" id="retry-failed" disabled=${!job.finished || !s.failed}
        onClick=${() => jobAction(job, 'retry')}>Retry the failed targets${s.failed ? ' (' + s.failed + ')' : ''}</button>
      <button type="button" id="cancel-waiting" disabled=${!s.waiting}
        onClick=${() => jobAction(job, 'cancel')}>Cancel waiting targets${s.waiting ? ' (' + s.waiting + ')' : ''}</button>
      <button type="button" id="reboot-needed" disabled=${!s.rebootRequired}
        onClick=${() => jobAction(job, 'reboot', 'Reboot the ' + plural(s.rebootRequired, 'instrument computer', 'instrument computers') + ' that need it now? Measurements running on them stop.')}>
        Reboot those that need it${s.rebootRequired ? ' (' + s.rebootRequired + ')' : ''}</button>
      <${Notice} place=${'job:' + job.id} />
    </div>
    <table class="grid targets">
      <thead><tr><th scope="col">Host name</th><th scope="col">Serial</th><th scope="col">Address</th>
        <th scope="col">Progress</th><th scope="col">State</th><th scope="col">What the server said</th><th scope="col">Time</th></tr></thead>
      <tbody>${job.targets.map((t, i) => {
        const value = progressOf(job.id, i, t);
        const cls = stateClass(t.state);
        const later = final && final[i].job !== job ? final[i] : null;
        return html`<tr class=${'target row-' + cls} data-server=${t.server} data-index=${i}>
          <td class="host">${names[i].host || html`<span class="muted">–</span>`}</td>
          <td class="serial">${names[i].serial || html`<span class="muted">–</span>`}</td>
          <td class="address">${t.server}</td>
          <td class="progress"><div class=${'meter meter-' + cls + (value === null ? ' moving' : '')} role="progressbar" aria-valuemin="0" aria-valuemax="100"
              aria-valuenow=${value === null ? null : value} aria-valuetext=${phaseLabel(t, value)} aria-label=${'Progress of ' + (names[i].host || t.server)}>
              <div class=${'fill ' + cls} style=${{ width: (value === null ? 30 : value) + '%' }}></div></div>
            <span class="phase">${phaseLabel(t, value)}</span></td>
          <td class=${'state ' + cls}>${t.state}${later ? html`<span class="sub later">then <a href=${'#/jobs/' + encodeURIComponent(later.job.id)}>${later.target.state} in a retry</a></span>` : null}</td>
          <td class="text"><span class="server-text">${t.text}</span>
            ${t.hint ? html`<span class="hint">${t.hint}</span>` : null}</td>
          <td class="time"><${TargetTime} t=${t} />
            ${t.state === 'waiting' ? html`<button type="button" class="small" onClick=${() => api('POST', 'jobs/' + job.id + '/targets/' + i + '/cancel').catch(e => notice('job:' + job.id, e.message, true))}
              aria-label=${'Cancel ' + (names[i].host || t.server)}>Cancel</button>` : null}
            ${t.state === 'running' ? html`<button type="button" class="small stop-following" onClick=${() => stopFollowing(job, i)}
              title="The console stops waiting for this server; an installer it has started cannot be stopped from here.">Stop following<span class="visually-hidden"> ${names[i].host || t.server}</span> (the installer keeps running)</button>` : null}</td>
        </tr>`;
      })}</tbody>
    </table>
  </section>`;
}

// History ------------------------------------------------------------------------

function runWhat(run) {
  if (run.kind === 'reboot') return 'reboot';
  if (run.kind === 'scan') return 'scan' + (run.found !== undefined ? ': found ' + run.found : '');
  return (run.packageName || run.package) + ' on ' + run.device;
}
function targetLine(t) {
  return [t.hostName, t.serialNumber, t.server].filter(Boolean).join(' ');
}
function filteredHistory() {
  const f = store.historyFilter;
  const server = f.server.trim().toLowerCase();
  return store.history.slice().reverse().filter(run => {
    if (f.package && runWhat(run) !== f.package && run.packageName !== f.package) return false;
    if (f.who && (run.user || '') !== f.who) return false;
    const targets = run.targets || [];
    if (server && !targets.some(t => targetLine(t).toLowerCase().includes(server))) return false;
    if (f.result && !targets.some(t => t.state === f.result)) return false;
    return true;
  });
}
function csvField(value) {
  const text = String(value === undefined || value === null ? '' : value);
  // A leading = + - @ would be a formula to a spreadsheet.
  const safe = /^[=+\-@]/.test(text) ? "'" + text : text;
  return /[",\n\r]/.test(safe) ? '"' + safe.replace(/"/g, '""') + '"' : safe;
}
function download(name, type, text) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([text], { type }));
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}
function exportCsv(runs) {
  const rows = [['run', 'kind', 'started', 'ended', 'user', 'remote', 'package', 'device', 'server', 'hostName', 'serialNumber', 'state', 'text', 'hint']];
  for (const run of runs) {
    for (const t of run.targets || []) {
      rows.push([run.id, run.kind, new Date(run.started * 1000).toISOString(), run.ended ? new Date(run.ended * 1000).toISOString() : '',
        run.user, run.remote, run.packageName || run.package || '', run.device || t.device, t.server, t.hostName, t.serialNumber, t.state, t.text, t.hint]);
    }
  }
  download('vorn-console-history.csv', 'text/csv', rows.map(r => r.map(csvField).join(',')).join('\r\n') + '\r\n');
}

function HistoryView() {
  const f = store.historyFilter;
  const runs = filteredHistory();
  const packages = [...new Set(store.history.filter(r => r.kind !== 'reboot').map(r => r.packageName || r.package))].sort();
  const people = [...new Set(store.history.map(r => r.user || ''))].filter(Boolean).sort();
  // A target retried counts once, with its last result.
  const index = retryIndex(store.history);
  const known = new Set(store.history.map(r => r.id));
  const counts = summarize(runs.filter(r => !(r.retryOf && known.has(r.retryOf)))
    .flatMap(r => finalTargets(r, index).map(f => f.target)));
  const set = key => e => { store.historyFilter = { ...f, [key]: e.currentTarget.value }; update(); };
  return html`<section aria-labelledby="view-title">
    <div class="view-head"><h1 id="view-title" tabindex="-1">History</h1>
      <span class="muted">${plural(runs.length, 'run', 'runs')}${runs.length !== store.history.length ? ' of ' + store.history.length : ''}; their targets, each by its last result: <span id="history-totals"><${Summary} summary=${counts} /></span></span>
      <span class="exports">Export <a href="/api/v1/history?download=1" download>JSON (all)</a>
        <button type="button" class="small" onClick=${() => exportCsv(runs)}>CSV (shown)</button></span></div>
    <div class="panel filters">
      <label>Package <select id="history-package" value=${f.package} onChange=${set('package')}>
        <option value="">any</option>${packages.map(p => html`<option value=${p}>${p}</option>`)}<option value="reboot">reboots</option></select></label>
      <label>Server <input id="history-server" type="search" value=${f.server} onInput=${set('server')} placeholder="host, serial, address" /></label>
      <label>Result <select id="history-result" value=${f.result} onChange=${set('result')}>
        <option value="">any</option>${['succeeded', 'delivered', 'failed', 'unreachable', 'lost contact', 'reboot required', 'reboot requested', 'cancelled', 'not followed'].map(r => html`<option value=${r}>${r}</option>`)}</select></label>
      <label>Who <select id="history-who" value=${f.who} onChange=${set('who')}>
        <option value="">anyone</option>${people.map(p => html`<option value=${p}>${p}</option>`)}</select></label>
    </div>
    <${Notice} place="history" />
    ${store.historyLoaded && store.history.length === 0 ? html`<div class="empty"><p><strong>Nothing has run yet.</strong></p>
      <p>Every installation and reboot is recorded here when it ends, with who started it and each target's result.</p></div>` :
      store.historyLoaded && runs.length === 0 ? html`<p class="empty">No run matches these filters.</p>` : html`
    <table id="history-list" class="grid">
      <thead><tr><th scope="col">When</th><th scope="col">Who</th><th scope="col">What</th><th scope="col">Results</th><th scope="col">Targets</th></tr></thead>
      <tbody>${runs.map(run => html`<tr>
        <td><${Time} at=${run.started} /></td>
        <td>${run.user || html`<span class="muted">–</span>`} <span class="sub">${run.remote}</span></td>
        <td>${run.kind === 'reboot' ? 'reboot' : run.kind === 'scan' ? runWhat(run) : html`<a href=${'#/jobs/' + encodeURIComponent(run.id)}>${runWhat(run)}</a>`}${run.retryOf ? html` <span class="muted">(retry)</span>` : null}</td>
        <td><${Summary} summary=${run.summary || summarize(run.targets || [])} /></td>
        <td class="targets-cell">${(run.targets || []).map(t => html`<div><span class=${'state ' + stateClass(t.state)}>${t.state}</span> ${targetLine(t)}${t.text ? html` <span class="sub">${t.text}</span>` : null}</div>`)}</td>
      </tr>`)}</tbody>
    </table>`}
  </section>`;
}

// Frame ---------------------------------------------------------------------------

function Notice({ place }) {
  const n = store.notices[place];
  return html`<div class="notice-slot" role=${n && n.error ? 'alert' : 'status'} aria-live="polite">${n ? html`<span class=${'notice' + (n.error ? ' error' : '')}>${n.text}
    <button type="button" class="dismiss" onClick=${() => clearNotice(place)} aria-label="Dismiss">×</button></span>` : null}</div>`;
}

function Who() {
  const save = e => {
    e.preventDefault();
    const value = e.currentTarget.elements.user.value.trim();
    store.user = value;
    localStorage.setItem('vorn-user', value);
    store.editingUser = false;
    update();
  };
  if (store.user && !store.editingUser) {
    return html`<span class="who">Signed as <strong>${store.user}</strong>
      <button type="button" class="link" onClick=${() => { store.editingUser = true; update(); }}>change</button></span>`;
  }
  return html`<form class="who" onSubmit=${save}><label>Your name (recorded in the history)
    <input id="user" name="user" maxlength="64" autocomplete="name" value=${store.user} size="14" /></label>
    <button type="submit">Save</button></form>`;
}

function App() {
  const { view, id } = route();
  const running = [...store.jobs.values()].filter(j => !j.finished && j.kind !== 'scan').length;
  const tabs = [['fleet', 'Fleet'], ['packages', 'Packages'], ['jobs', 'Jobs'], ['history', 'History']];
  return html`<header>
      <span class="brand">vorn console</span>
      <nav aria-label="Views"><ul>${tabs.map(([key, label]) => html`<li><a href=${'#/' + key}
        aria-current=${view === key ? 'page' : null}>${label}${key === 'jobs' && running ? html` <span class="badge">${running}</span>` : null}</a></li>`)}</ul></nav>
      <span class="status" role="status">${store.refreshing ? 'Searching the network…' : store.refreshedAt ? html`Last search <${Time} at=${store.refreshedAt} />` : ''}${running ? html`<span class="running"> · <a href="#/jobs">${plural(running, 'job', 'jobs')} running</a></span>` : null}</span>
      <${Who} />
    </header>
    <main>${view === 'fleet' ? html`<${FleetView} />` : view === 'packages' ? html`<${PackagesView} />`
      : view === 'jobs' ? (id ? html`<${JobView} id=${id} />` : html`<${JobsView} />`) : html`<${HistoryView} />`}</main>
    ${store.confirm ? html`<${ConfirmInstall} c=${store.confirm} />` : null}`;
}

document.getElementById('app').textContent = '';
// Relative times move on by themselves.
setInterval(() => { store.now = Date.now(); update(); }, 30000);
update();
loadServers();
loadPackages();
loadPackageTypes();
loadHistory();
listen();
