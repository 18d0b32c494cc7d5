// The History view: every run, filtered, and its export.
import { html } from '/preact-htm.js';
import { api, Notice, store, update } from '/store.js';
import { plural, Time } from '/format.js';
import { finalTargets, retryIndex, stateClass, summarize, Summary } from '/jobs.js';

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

export function HistoryView() {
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
