// The half of the bridge that may talk to the native side. It runs in a script world of its own,
// in the top frame of the program's pages only, so no page script or frame can post to the
// handler directly. It relays requests from the page world and hands back the answers.
(() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.halvon;
  if (!handler) return;
  const respond = (detail) => document.dispatchEvent(new CustomEvent('halvon-shell:response', { detail }));
  document.addEventListener('halvon-shell:request', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const sep = detail.indexOf(':');
    if (sep <= 0) return;
    const id = detail.slice(0, sep);
    handler.postMessage(detail.slice(sep + 1)).then(
      // A long answer comes in pieces (see the native side).
      (value) => respond(id + ':o:' + (Array.isArray(value) ? value.join('') : value)),
      (error) => respond(id + ':e:' + (error && error.message !== undefined ? error.message : String(error))),
    );
  });
})();
