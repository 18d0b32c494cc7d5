// The Packages view: the upload of a package and the packages stored.
import { html } from '/preact-htm.js';
import { api, Notice, notice, store, update } from '/store.js';
import { ago, plural, size, Time } from '/format.js';
import { go } from '/routing.js';
import { loadPackages } from '/loading.js';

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

export function PackagesView() {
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
