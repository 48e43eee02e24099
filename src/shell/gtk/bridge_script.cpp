#include "shell/gtk/gtk_shell.hpp"

namespace vellomar::shell {

// window.vellomarShell: invoke(command, args) gives a promise of the command's reply (rejected
// with its error value); listen(event, handler) hands each {event, payload} to the handler and
// gives back the function that ends the subscription; startDragging() and toggleMaximize() serve
// the drag region (an element with the attribute data-drag-region). Replies and events arrive
// as JSON texts that are parsed here, never run.
std::string bridge_script() {
  return R"JS((() => {
  "use strict";
  if (window.vellomarShell) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vellomar;
  if (!channel) return;
  const post = (message) =>
    channel.postMessage(JSON.stringify(message)).then((text) => {
      const envelope = JSON.parse(text);
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    });
  const listeners = new Map();
  const deliver = (text) => {
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    const set = listeners.get(message.event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler({ event: message.event, payload: message.payload });
      } catch (e) {
        console.error(e);
      }
    }
  };
  const invoke = (command, args) =>
    post({ kind: "invoke", command: String(command), args: args === undefined ? null : args });
  const listen = (event, handler) => {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
      post({ kind: "listen", event: name }).catch(() => {});
    }
    const entry = (e) => handler(e);
    set.add(entry);
    return () => {
      if (!set.delete(entry) || set.size > 0 || listeners.get(name) !== set) return;
      listeners.delete(name);
      post({ kind: "unlisten", event: name }).catch(() => {});
    };
  };
  const startDragging = () => post({ kind: "start_dragging" });
  const toggleMaximize = () => post({ kind: "toggle_maximize" });
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute("data-drag-region")) return;
    e.preventDefault();
    (e.detail === 2 ? toggleMaximize() : startDragging()).catch(() => {});
  });
  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, "__vellomarShellDeliver", { value: deliver, ...fixed });
  Object.defineProperty(window, "vellomarShell", {
    value: Object.freeze({ invoke, listen, startDragging, toggleMaximize }),
    ...fixed,
  });
})();)JS";
}

}  // namespace vellomar::shell
