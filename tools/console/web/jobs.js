// The Jobs view: the installations running and ended, each with its
// targets' progress, and what may be done about them.
import { html } from '/preact-htm.js';
import { api, Notice, notice, store } from '/store.js';
import { absolute, duration, plural, Time } from '/format.js';
import { go } from '/routing.js';
import { putJob } from '/loading.js';
import { scans } from '/fleet.js';

export function summarize(targets) {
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
export function Summary({ summary }) {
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
export function retryIndex(runs) {
  const index = new Map();
  for (const run of runs) {
    if (!run.retryOf) continue;
    if (!index.has(run.retryOf)) index.set(run.retryOf, []);
    index.get(run.retryOf).push(run);
  }
  for (const list of index.values()) list.sort((a, b) => a.started - b.started);
  return index;
}
export function finalTargets(job, index, depth = 0) {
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
export function stateClass(state) {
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

export function JobsView() {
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

export function JobView({ id }) {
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
