// The runtime every page gets before its own scripts run: command calls,
// output channels, events, window dragging. The native side answers calls
// with {ok: value} or {err: text} and delivers events and channel messages
// in batches through __TAVIK_INTERNAL__.deliver.
(() => {
  if (window.__TAVIK__) return;
  const label = "@LABEL@";
  const ipc = window.webkit.messageHandlers.ipc;
  let nextId = 1;
  const channels = new Map();
  const listeners = new Map();

  function invoke(cmd, args) {
    let message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      message = JSON.stringify({ cmd, bytes: true });
    } else {
      message = JSON.stringify({ cmd, args: args === undefined ? {} : args });
    }
    return ipc.postMessage(message).then((reply) => {
      const r = typeof reply === "string" ? JSON.parse(reply) : reply;
      if (r && Object.prototype.hasOwnProperty.call(r, "err")) throw r.err;
      return r ? r.ok : null;
    });
  }

  class Channel {
    constructor() {
      this.id = nextId++;
      this.onmessage = () => {};
      this._next = 0;
      this._early = new Map();
      channels.set(this.id, this);
    }
    _receive(index, message) {
      // Messages are numbered; one that arrives early waits for its turn.
      if (index !== this._next) {
        this._early.set(index, message);
        return;
      }
      this.onmessage(message);
      this._next++;
      while (this._early.has(this._next)) {
        const m = this._early.get(this._next);
        this._early.delete(this._next);
        this.onmessage(m);
        this._next++;
      }
    }
    toJSON() {
      return { __channel: this.id };
    }
  }

  function deliver(items) {
    for (const item of items) {
      try {
        if (item[0] === "e") {
          for (const l of Array.from(listeners.values())) {
            if (l.event === item[1]) l.handler({ event: item[1], payload: item[2] });
          }
        } else if (item[0] === "c") {
          const ch = channels.get(item[1]);
          if (ch) ch._receive(item[2], item[3]);
        }
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  }

  const event = {
    async listen(name, handler, options) {
      const target = options && options.target ? options.target : label;
      const id = await invoke("plugin:event|listen", { event: name, target });
      listeners.set(id, { event: name, handler });
      return () => {
        if (!listeners.delete(id)) return;
        invoke("plugin:event|unlisten", { event: name, eventId: id }).catch(() => {});
      };
    },
    emit(name, payload) {
      return invoke("plugin:event|emit", { event: name, payload: payload === undefined ? null : payload });
    },
    emitTo(target, name, payload) {
      return invoke("plugin:event|emit_to", { target, event: name, payload: payload === undefined ? null : payload });
    },
  };

  const win = {
    label,
    startDragging: () => invoke("plugin:window|start_dragging", { label }),
    toggleMaximize: () => invoke("plugin:window|internal_toggle_maximize", { label }),
  };

  // A left press on a drag region moves the window; a double click there
  // maximizes or restores it. Controls inside a region stay clickable.
  const noDrag = "button, input, select, textarea, a, [contenteditable], [data-tavik-no-drag]";
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest("[data-tavik-drag-region]");
    if (!region) return;
    const control = e.target.closest(noDrag);
    if (control && region.contains(control)) return;
    e.preventDefault();
    if (e.detail === 2) win.toggleMaximize().catch(() => {});
    else if (e.detail === 1) win.startDragging().catch(() => {});
  }, true);

  const process = { relaunch: () => invoke("plugin:process|restart", {}) };
  const updater = {
    async check() {
      const u = await invoke("plugin:updater|check", {});
      if (!u) return null;
      return {
        ...u,
        downloadAndInstall(onEvent) {
          const ch = new Channel();
          ch.onmessage = (m) => onEvent && onEvent(m);
          return invoke("plugin:updater|download_and_install", { rid: u.rid, onEvent: ch });
        },
      };
    },
  };

  Object.defineProperty(window, "__TAVIK_INTERNAL__", { value: Object.freeze({ deliver }) });
  Object.defineProperty(window, "__TAVIK__", {
    value: Object.freeze({ invoke, Channel, event, window: win, process, updater }),
  });
})();
