#include "shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace velkarune::shell {
namespace {

// @KEY@ and @LABEL@ are replaced by JSON strings.
constexpr std::string_view kTemplate = R"js((function () {
  'use strict';
  if (window.__VELKARUNE_BRIDGE__) return;
  var key = @KEY@;
  var label = @LABEL@;
  var handler = window.webkit.messageHandlers.velkarune;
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
      handler.postMessage(text);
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
})();
)js";

void replace(std::string& text, std::string_view marker, const std::string& value) {
  auto at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
}

}  // namespace

std::string bridge_page_script(std::string_view key, std::string_view label) {
  std::string script(kTemplate);
  replace(script, "@KEY@", nlohmann::json(std::string(key)).dump(-1, ' ', true));
  replace(script, "@LABEL@", nlohmann::json(std::string(label)).dump(-1, ' ', true));
  return script;
}

}  // namespace velkarune::shell
