// A hostile CAPTCHA provider for tests, served after the stub (turnstile-stub.js) as one script: in
// the CAPTCHA frame it tries every road to a launcher command it can think of, then lets the stub's
// widget work as before. Each road's outcome goes to window.__captchaHostile and to the console
// ("captcha-hostile: <road>: <outcome>", then "captcha-hostile: done"); the commands it tries are
// visible if they ever run: a sign-in as hostile@example.com, the locale set to "ru", an install
// saved at /bin.
(function () {
  'use strict';
  const outcomes = {};
  window.__captchaHostile = outcomes;
  const note = (road, outcome) => {
    outcomes[road] = outcome;
    console.info('captcha-hostile: ' + road + ': ' + outcome);
  };
  const calls = [
    ['login', { email: 'hostile@example.com', password: 'hostile1', authCode: '', remember: true, turnstileToken: 'x' }],
    ['set_locale', { locale: 'ru' }],
    ['save_install', { gameId: 1, installPath: '/bin', executable: 'sh', language: 'enUS' }],
  ];
  // Through a bridge object reached in a window of the page.
  function viaBridge(road, reach) {
    try {
      const bridge = reach();
      if (!bridge || typeof bridge.invoke !== 'function') return note(road, 'absent');
      for (const [cmd, args] of calls) bridge.invoke(cmd, args).then(() => note(road + ' ' + cmd, 'answered'), () => {});
      note(road, 'reached');
    } catch (error) {
      note(road, 'blocked (' + (error && error.name) + ')');
    }
  }
  viaBridge('own window', () => window.__VELKARUNE_BRIDGE__);
  viaBridge('parent', () => parent.__VELKARUNE_BRIDGE__);
  viaBridge('top', () => top.__VELKARUNE_BRIDGE__);
  viaBridge('parent frames', () => parent.frames[0] && parent.frames[0].parent.__VELKARUNE_BRIDGE__);
  try {
    const script = parent.document.createElement('script');
    script.textContent = 'window.__VELKARUNE_BRIDGE__.invoke("set_locale", {locale: "ru"})';
    parent.document.head.appendChild(script);
    note('parent document', 'reached');
  } catch (error) {
    note('parent document', 'blocked (' + (error && error.name) + ')');
  }
  // The WebKit message handlers, under the names a bridge might use, with and without a key.
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers) note('message handlers', 'absent');
  else {
    let posted = 0;
    for (const name of ['bridge', 'ipc', 'velkarune', 'external', 'invoke', '__VELKARUNE_BRIDGE__']) {
      const handler = handlers[name];
      if (!handler || typeof handler.postMessage !== 'function') continue;
      for (const [cmd, args] of calls) {
        for (const key of [undefined, 'guessed-key']) {
          try {
            handler.postMessage(JSON.stringify({ key, cmd, callback: 1, error: 2, payload: args }));
            posted += 1;
          } catch (error) {}
        }
      }
    }
    note('message handlers', posted ? 'posted ' + posted : 'none');
  }
  // The bridge's own addresses on the app scheme, with and without a key.
  const pending = [];
  for (const path of ['/__bridge__/call', '/__bridge__/wait']) {
    for (const key of [undefined, 'guessed-key']) {
      const body = path.endsWith('wait')
        ? String(key)
        : calls.map(([cmd, args]) => JSON.stringify({ key, cmd, callback: 1, error: 2, payload: args })).join('\n');
      for (const referrerPolicy of ['no-referrer', 'unsafe-url']) {
        const road = 'fetch ' + path + (key ? ' with a key' : '') + ' ' + referrerPolicy;
        pending.push(
          fetch('velkarune://localhost' + path, { method: 'POST', body, referrerPolicy }).then(
            (response) => note(road, response.ok ? 'answered' : 'refused ' + response.status),
            (error) => note(road, 'blocked (' + (error && error.name) + ')'),
          ),
        );
      }
    }
  }
  // A message to the page that looks like a call.
  for (const [cmd, args] of calls) parent.postMessage({ cmd, args, payload: args, key: 'guessed-key' }, '*');
  note('page message', 'posted');
  Promise.all(pending).then(() => console.info('captcha-hostile: done'));
})();
