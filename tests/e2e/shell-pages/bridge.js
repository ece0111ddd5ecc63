// Drives the bridge from inside the page for the shell's GUI tests. The test reads the outcomes
// back from window.shellTest; nothing here decides whether a test passes.
'use strict';
window.externalRan = true;
(function () {
  const bridge = window.__VELKARUNE_BRIDGE__;
  const test = {
    hasBridge: !!bridge,
    label: bridge ? bridge.label : null,
    results: {},
    events: [],
    channel: [],
    listeners: {},
    call(id, cmd, args) {
      bridge.invoke(cmd, args).then(
        (value) => { test.results[id] = { ok: true, value: value }; },
        (value) => { test.results[id] = { ok: false, value: value }; });
    },
    listen(id, event) {
      const handler = bridge.transformCallback((record) => test.events.push(record));
      bridge.invoke('plugin:event|listen', { event: event, target: { kind: 'Any' }, handler: handler }).then(
        (eventId) => { test.listeners[id] = eventId; test.results[id] = { ok: true, value: eventId }; },
        (value) => { test.results[id] = { ok: false, value: value }; });
    },
    unlisten(id, event) {
      test.call(id, 'plugin:event|unlisten', { event: event, eventId: test.listeners[event] });
    },
    stream(id, cmd) {
      const channel = bridge.transformCallback((record) => test.channel.push(record));
      test.call(id, cmd, { onEvent: '__CHANNEL__:' + channel });
    },
    fetch(id, path) {
      fetch(path).then(
        (response) => response.text().then((text) => {
          test.results[id] = { ok: true, value: { status: response.status, text: text,
                                                  policy: response.headers.get('Content-Security-Policy') } };
        }),
        (error) => { test.results[id] = { ok: false, value: String(error) }; });
    },
    // A call without the page's key, and a wait for deliveries with another key: the shell must
    // answer neither with anything of the page's.
    forged(id) {
      const callback = bridge.transformCallback(() => { test.results[id] = { ok: true, value: 'answered' }; }, true);
      fetch('/__bridge__/call', { method: 'POST', body: JSON.stringify(
        { key: 'not-the-key', cmd: 'get_locale', callback: callback, error: callback, payload: {} }) });
      fetch('/__bridge__/wait', { method: 'POST', body: 'not-the-key' }).then(
        (response) => { test.results[id + '-wait'] = response.status; },
        (error) => { test.results[id + '-wait'] = String(error); });
    },
  };
  window.shellTest = test;
})();
