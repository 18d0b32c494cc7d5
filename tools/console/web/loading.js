// What the page reads from the console: the lists at the start, then the
// changes the console pushes.
import { api, notice, store, update } from '/store.js';
import { scanEnded } from '/fleet.js';
import { summarize } from '/jobs.js';

export async function loadServers() {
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
export async function loadPackages() {
  try {
    store.packages = await api('GET', 'packages');
    store.packagesLoaded = true;
    if (!store.packages.some(p => p.id === store.install.package)) store.install.package = '';
    update();
  } catch (e) { notice('packages', 'The packages could not be read: ' + e.message, true); }
}
export async function loadPackageTypes() {
  try {
    store.packageTypes = await api('GET', 'package-types');
    update();
  } catch (e) { notice('upload', 'The package types could not be read: ' + e.message, true); }
}
export async function loadHistory() {
  try {
    store.history = await api('GET', 'history');
    store.historyLoaded = true;
    update();
  } catch (e) { notice('history', 'The history could not be read: ' + e.message, true); }
}
// The answer to a start may come after the job's own events (a target that
// fails at once): it never replaces what the events told.
export function putJob(job, fromAnswer = false) {
  if (fromAnswer && store.jobs.has(job.id)) return;
  store.jobs.set(job.id, job);
  update();
}

// The console pushes changes; the page does not poll.
export function listen() {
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
