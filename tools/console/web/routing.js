// Each view has its own address: #/fleet, #/packages, #/jobs[/ID], #/history.
import { update } from '/store.js';

export function route() {
  const parts = location.hash.replace(/^#\/?/, '').split('/');
  const view = ['fleet', 'packages', 'jobs', 'history'].includes(parts[0]) ? parts[0] : 'fleet';
  return { view, id: view === 'jobs' && parts[1] ? decodeURIComponent(parts[1]) : '' };
}
export function go(hash) { location.hash = hash; }
window.addEventListener('hashchange', () => {
  update();
  // The new view's heading takes the focus, as a new page's would.
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const heading = document.querySelector('main h1');
    if (heading) heading.focus();
  }));
});
