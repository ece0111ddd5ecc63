/*
 * Builds the page-side transport as JavaScript text by filling four markers in a template. In the
 * page, invoke stores a pair of one-time callbacks, and send posts the message with their ids and
 * the key. The answer comes back through the open wait request, where deliver looks up the id and
 * settles the promise; whichever callback fires removes its partner. Callbacks made with
 * transformCallback without once stay until they are unregistered, which lets one id receive many
 * values. The callback map and the outbox live in the closure, and waiting starts only after the
 * global is defined.
 */
#include "shell/bridge_script.h"

#include <nlohmann/json.hpp>

#include "shell/scheme.h"

namespace velkarune::shell {
namespace {

// @KEY@, @LABEL@, @CALL@ and @WAIT@ are replaced by JSON strings. Calls go out in the order they
// were made: one POST at a time, the calls made meanwhile together in the next one, a line each.
// One POST to the wait address is always open; its answer is the list of delivery records that
// were waiting, [[id, value], ...], handed on in order once the next wait is out.
constexpr std::string_view kTemplate = R"js((function () {
  'use strict';
  if (window.__VELKARUNE_BRIDGE__) return;
  var key = @KEY@;
  var label = @LABEL@;
  var callAddress = @CALL@;
  var waitAddress = @WAIT@;
  var post = window.fetch.bind(window);  // the page's own scripts, which run later, cannot swap it
  var outbox = [];
  var sending = false;
  var callbacks = new Map();
  var nextId = 1 + Math.floor(Math.random() * 1000000);

  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function deliver(id, value) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    if (typeof entry.fn === 'function') entry.fn(value);
  }
  function send(text) {
    outbox.push(text);
    if (sending) return;
    sending = true;
    (function next() {
      var body = outbox.join('\n');
      outbox = [];
      post(callAddress, { method: 'POST', body: body }).catch(function () {}).then(function () {
        if (outbox.length) next();
        else sending = false;
      });
    })();
  }
  function wait() {
    post(waitAddress, { method: 'POST', body: key }).then(function (response) {
      // Refused: this document's load has ended, nothing more comes to it.
      if (!response.ok) throw new Error('deliveries ended');
      return response.json();
    }).then(function (records) {
      wait();
      records.forEach(function (record) {
        try {
          deliver(record[0], record[1]);
        } catch (e) {
          setTimeout(function () { throw e; });  // a failing handler is the page's error, not the bridge's
        }
      });
    }, function () {});
  }
  function bytesToBase64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }
  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      var error;
      var callback = transformCallback(function (value) {
        unregisterCallback(error);
        resolve(value);
      }, true);
      error = transformCallback(function (value) {
        unregisterCallback(callback);
        reject(value);
      }, true);
      var message = { key: key, cmd: String(cmd), callback: callback, error: error };
      if (args instanceof ArrayBuffer) args = new Uint8Array(args);
      if (args instanceof Uint8Array) message.rawBase64 = bytesToBase64(args);
      else message.payload = args === undefined ? {} : args;
      var text;
      try {
        text = JSON.stringify(message);
      } catch (e) {
        unregisterCallback(callback);
        unregisterCallback(error);
        reject(String(e));
        return;
      }
      send(text);
    });
  }
  Object.defineProperty(window, '__VELKARUNE_BRIDGE__', {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      deliver: deliver,
      label: label
    }),
    writable: false,
    configurable: false,
    enumerable: false
  });
  wait();
})();
)js";

// Replaces the first occurrence only, so a marker may stand just once in the template. A marker
// that is not found changes nothing and raises no error, so renaming one means changing both the
// template and the call below.
void replace(std::string& text, std::string_view marker, const std::string& value) {
  auto at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
}

}  // namespace

// A second run in the same document returns at once, because the global already exists. Calls can
// share a request body split by line breaks because JSON.stringify escapes those inside strings.
// Raw bytes are turned into text in pieces of 0x8000 to limit the arguments of one apply call:
// 70000 bytes take three pieces, of 32768, 32768 and 4464.
std::string bridge_page_script(std::string_view key, std::string_view label) {
  std::string script(kTemplate);
  replace(script, "@KEY@", nlohmann::json(std::string(key)).dump(-1, ' ', true));
  replace(script, "@LABEL@", nlohmann::json(std::string(label)).dump(-1, ' ', true));
  // Origin and path are joined as they are, so the two constants must already fit together with
  // exactly one slash between them.
  replace(script, "@CALL@",
          nlohmann::json(std::string(kAppOrigin) + std::string(kBridgeCallPath)).dump());
  replace(script, "@WAIT@",
          nlohmann::json(std::string(kAppOrigin) + std::string(kBridgeWaitPath)).dump());
  return script;
}

}  // namespace velkarune::shell
