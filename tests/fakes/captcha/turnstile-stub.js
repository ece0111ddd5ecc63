// Stand-in of the CAPTCHA provider's script for tests: served from a loopback server in place of the
// provider's /turnstile/v0/api.js, loaded by the CAPTCHA frame (web/captcha-frame). render() draws
// a "verify" button that hands over a token; window.__captchaStub (in the frame) counts renders,
// resets and removals and lets a test expire or fail a widget. Each render and each token handed
// over is also written to the console, so a test that sees only the launcher's log
// (VELKARUNE_WEBVIEW_CONSOLE) can wait for them.
(function () {
  'use strict';
  const stub = { renders: 0, resets: 0, removes: 0, tokens: 0, widgets: new Map() };
  let nextId = 1;

  function draw(widget) {
    widget.container.textContent = '';
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'captcha-stub-verify';
    button.textContent = 'verify';
    button.style.cssText = 'width:100%;height:59px;background:#222c3c;color:#fff;border:1px solid #3a4a63;border-radius:4px;cursor:pointer';
    button.addEventListener('click', () => {
      stub.tokens += 1;
      button.textContent = 'verified';
      button.disabled = true;
      widget.options.callback && widget.options.callback('stub-token-' + stub.tokens);
      console.info('captcha-stub: token handed over');
    });
    widget.container.appendChild(button);
  }

  stub.expire = function () {
    for (const widget of stub.widgets.values()) widget.options['expired-callback'] && widget.options['expired-callback']();
  };
  stub.fail = function (code) {
    for (const widget of stub.widgets.values()) widget.options['error-callback'] && widget.options['error-callback'](code);
  };

  window.__captchaStub = stub;
  window.turnstile = {
    render(container, options) {
      const id = 'stub-widget-' + nextId++;
      const widget = { container, options };
      stub.widgets.set(id, widget);
      stub.renders += 1;
      draw(widget);
      console.info('captcha-stub: rendered');
      return id;
    },
    reset(id) {
      stub.resets += 1;
      const widget = stub.widgets.get(id);
      if (widget) draw(widget);
    },
    remove(id) {
      stub.removes += 1;
      const widget = stub.widgets.get(id);
      if (widget) widget.container.textContent = '';
      stub.widgets.delete(id);
    },
  };
})();
