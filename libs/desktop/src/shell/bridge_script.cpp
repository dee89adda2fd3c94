/*
 * Builds the JavaScript that gives the page its way into native code. The key script has to run
 * before the bridge script, which takes the key, removes it from the window and sends it as a
 * header with its calls; the updater script then adds to the finished bridge. Text that comes from
 * C++ values is quoted through one helper, and a wrapper limits a script to documents of given
 * origins.
 */
#include "quorvane/desktop/shell/bridge_script.hpp"

#include "quorvane/desktop/commands/native_call.hpp"

namespace quorvane::desktop {
// The JSON dump supplies the surrounding quotes and the escapes, so callers paste the result in
// bare: a"b comes out as "a\"b". Invalid UTF-8 is replaced, where the default handler would throw.
std::string js_text(std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The key is read and deleted before the check for an existing bridge, so it goes away even when
// the script runs twice. A call resolves to parsed JSON or a Uint8Array by the answer's
// Content-Type, and rejects with that same value when the status is not a success. Listener and
// channel ids start from 1 in each document. The bridge property cannot be reassigned, but its
// object stays extensible, which updater_script needs.
std::string bridge_script() {
    return R"JS((function () {
  // The window's call key: taken out of the page's reach at once.
  var KEY = window.__QUORVANE_CALL_KEY__;
  delete window.__QUORVANE_CALL_KEY__;
  if (window.__QUORVANE_BRIDGE__) return;
  var ORIGIN = 'quorvane://localhost';
  var nativeFetch = window.fetch.bind(window);
  // Bodies WebKit cannot hand to native code safely; the bridge sends bytes or JSON text only.
  var UNSAFE = [['Blob', window.Blob], ['FormData', window.FormData], ['ReadableStream', window.ReadableStream],
    ['URLSearchParams', window.URLSearchParams]];
  var channels = new Map();
  var nextChannel = 1;
  var listeners = new Map();
  var nextListener = 1;

  function invoke(name, args, options) {
    for (var i = 0; i < UNSAFE.length; i++) {
      if (UNSAFE[i][1] && args instanceof UNSAFE[i][1]) {
        return Promise.reject('a native call cannot take a ' + UNSAFE[i][0] + '; pass an ArrayBuffer or a typed array');
      }
    }
    var headers = Object.assign({}, (options && options.headers) || {});
    if (KEY) headers['X-Quorvane-Call-Key'] = KEY;
    var body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      headers['Content-Type'] = 'application/octet-stream';
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers['Content-Type'] = 'application/json';
    }
    return nativeFetch(ORIGIN + '/ipc/' + encodeURIComponent(name), { method: 'POST', body: body, headers: headers })
      .then(function (response) {
        var type = response.headers.get('Content-Type') || '';
        var value = type.indexOf('application/json') === 0
          ? response.json()
          : response.arrayBuffer().then(function (b) { return new Uint8Array(b); });
        return value.then(function (v) {
          if (!response.ok) throw v;
          return v;
        });
      });
  }

  function Channel() {
    this.id = nextChannel++;
    this.onmessage = function () {};
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return { __channel: this.id }; };

  function listen(name, handler) {
    var id = nextListener++;
    return invoke('plugin:event|listen', { event: name, handler: id }).then(function () {
      listeners.set(id, { name: name, handler: handler });
      return function () {
        listeners.delete(id);
        return invoke('plugin:event|unlisten', { event: name, eventId: id });
      };
    });
  }

  function emit(name, payload) {
    return invoke('plugin:event|emit', { event: name, payload: payload === undefined ? null : payload });
  }

  function windowCall(command, args) {
    return invoke('plugin:window|' + command, Object.assign({ label: 'main' }, args || {}));
  }

  var current = {
    label: 'main',
    isFullscreen: function () { return windowCall('is_fullscreen'); },
    isMaximized: function () { return windowCall('is_maximized'); },
    maximize: function () { return windowCall('maximize'); },
    minimize: function () { return windowCall('minimize'); },
    toggleMaximize: function () { return windowCall('toggle_maximize'); },
    close: function () { return windowCall('close'); },
    setFullscreen: function (flag) { return windowCall('set_fullscreen', { value: !!flag }); },
    startDragging: function () { return windowCall('start_dragging'); },
    startResizeDragging: function (direction) { return windowCall('start_resize_dragging', { value: direction }); },
    onResized: function (handler) { return listen('quorvane://resize', handler); }
  };

  var bridge = {
    core: { invoke: invoke, Channel: Channel },
    event: { listen: listen, emit: emit },
    window: { getCurrent: function () { return current; } }
  };
  Object.defineProperty(window, '__QUORVANE_BRIDGE__', { value: bridge, enumerable: false });
  // Native code delivers channel messages and application events through these.
  Object.defineProperty(window, '__QUORVANE_INTERNAL__', {
    enumerable: false,
    value: {
      channel: function (id, message) {
        var channel = channels.get(id);
        if (channel) channel.onmessage(message);
      },
      event: function (name, payload) {
        listeners.forEach(function (entry, id) {
          if (entry.name === name) entry.handler({ event: name, id: id, payload: payload });
        });
      }
    }
  });

  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('[data-quorvane-drag-region]')) return;
    if (e.target.closest('button, a, input, select, textarea, [data-quorvane-no-drag]')) return;
    e.preventDefault();
    if (e.detail === 2) current.toggleMaximize();
    else current.startDragging();
  });
})();
)JS";
}

// Has to run after bridge_script in the same document: without a bridge it does nothing, and a
// second run leaves the first updater in place.
std::string updater_script() {
    return R"JS((function () {
  var bridge = window.__QUORVANE_BRIDGE__;
  if (!bridge || bridge.updater) return;
  bridge.updater = {
    check: function () { return bridge.core.invoke('update_check'); },
    install: function () { return bridge.core.invoke('update_install'); }
  };
})();
)JS";
}

std::string api_base_script(int port) {
    return "window.__QUORVANE_API_BASE__ = 'http://localhost:" + std::to_string(port) + "';";
}

std::string call_key_script(std::string_view key) {
    // The property must be configurable, or the bridge's delete would fail without an error and
    // leave the key readable on the window. js_text brings its own quotes.
    return "Object.defineProperty(window, '__QUORVANE_CALL_KEY__', { value: " + js_text(key) +
           ", configurable: true, enumerable: false });";
}

// The comparison is exact, so origins are written as scheme and host (with a port if there is one)
// and no trailing slash. An empty list gives a script that never runs its source.
std::string own_documents_only(std::string_view source, const std::vector<std::string>& origins) {
    std::string list;
    for (const auto& origin : origins) list += (list.empty() ? "" : ", ") + js_text(origin);
    // The line break before the closing brace keeps a source that ends in a // comment from
    // swallowing it. location.protocol already holds its colon, hence only '//' is added.
    return "if ([" + list + "].indexOf(location.protocol + '//' + location.host) >= 0) {\n" + std::string(source) +
           "\n}\n";
}

}  // namespace quorvane::desktop
