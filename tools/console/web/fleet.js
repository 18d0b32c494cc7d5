// The Fleet view: the servers found, their selection and the installation
// started on them.
import { html, Component } from '/preact-htm.js';
import { api, clearNotice, Notice, notice, store, update } from '/store.js';
import { absolute, collator, plural, Time } from '/format.js';
import { go } from '/routing.js';
import { loadServers, putJob } from '/loading.js';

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
export const scans = new Map();  // job id -> the scanning server's name
async function scan(s) {
  try {
    const job = await api('POST', 'servers/' + encodeURIComponent(s.id) + '/scan', { user: store.user });
    if (!job.finished) {
      scans.set(job.id, nameOf(s));
      notice('fleet', 'Scanning the networks of ' + nameOf(s) + '…');
    }
  } catch (e) { notice('fleet', 'Scan by ' + nameOf(s) + ' failed: ' + e.message, true); }
}
export function scanEnded(job) {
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
export class ConfirmInstall extends Component {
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

export function FleetView() {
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
