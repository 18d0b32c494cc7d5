// The console's page: four views (Fleet, Packages, Jobs, History), each
// with its own address (#/fleet ...), drawn with Preact and htm from one
// store. Everything a server reports is put in as text, never as markup:
// htm makes text nodes of every value.
// This module is the entry and draws the frame; the store, the loading, the
// formats and each view live in modules of their own (all served, like
// this one, from the page's files).
import { html, render } from '/preact-htm.js';
import { drawWith, store, update } from '/store.js';
import { plural, Time } from '/format.js';
import { route } from '/routing.js';
import { listen, loadHistory, loadPackages, loadPackageTypes, loadServers } from '/loading.js';
import { ConfirmInstall, FleetView } from '/fleet.js';
import { PackagesView } from '/packages.js';
import { JobsView, JobView } from '/jobs.js';
import { HistoryView } from '/history.js';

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
drawWith(() => render(html`<${App} />`, document.getElementById('app')));
// Relative times move on by themselves.
setInterval(() => { store.now = Date.now(); update(); }, 30000);
update();
loadServers();
loadPackages();
loadPackageTypes();
loadHistory();
listen();
