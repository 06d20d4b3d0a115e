// The page bridge: placed into every page by the shell before the page's own
// scripts run (a plain script, not a module). Pages reach it only through the
// shared module's callCommand and listenEvent.
//
// The transport is the shell's: in the application window it is WebKit's
// script message handler "drawlyne", whose reply is a JSON text
// {"ok":true,"value":…} or {"ok":false,"error":"…"}, or for a long answer
// {"ok":true,"fetch":URL} naming where the shell holds that text; a test host may set
// `window.__drawlyneTransport(message) -> Promise<that JSON text>` instead.
// The shell delivers events by calling `__drawlyne_bridge.__emit(name, payload)`
// in every page.
(() => {
  if (window.__drawlyne_bridge) return;

  const callbacks = new Map();  // callback id -> function
  const listeners = new Map();  // event id -> { event, handler (a callback id) }
  let nextCallback = 1;
  let nextEvent = 1;

  function send(message) {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.drawlyne;
    if (handler) return handler.postMessage(message);
    if (typeof window.__drawlyneTransport === 'function') return window.__drawlyneTransport(message);
    return Promise.reject(new Error('no bridge to the application'));
  }

  function settle(answer) {
    if (answer && answer.ok === true) return answer.value;
    throw answer && typeof answer.error === 'string' ? answer.error : 'malformed answer';
  }

  function asText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  // Shell commands the page side answers itself: events never cross to the
  // back end to be registered, since the shell sends every event to every page.
  const local = {
    'plugin:event|listen'(args) {
      const id = nextEvent++;
      listeners.set(id, { event: String(args.event), handler: args.handler });
      return id;
    },
    'plugin:event|unlisten'(args) {
      listeners.delete(args.eventId);
      return null;
    },
  };

  const bridge = {
    invoke(cmd, args = {}) {
      if (Object.prototype.hasOwnProperty.call(local, cmd)) {
        try {
          return Promise.resolve(local[cmd](args));
        } catch (e) {
          return Promise.reject(asText(e));
        }
      }
      return Promise.resolve()
        .then(() => send({ cmd: String(cmd), args: JSON.stringify(args ?? {}) }))
        .then(
          (reply) => {
            const answer = typeof reply === 'string' ? JSON.parse(reply) : reply;
            // A long answer waits in the shell to be fetched from our own scheme.
            if (answer && answer.ok === true && typeof answer.fetch === 'string') {
              return fetch(answer.fetch)
                .then((r) => (r.ok ? r.text() : Promise.reject(new Error(`the answer to ${cmd} was lost`))))
                .then((text) => settle(JSON.parse(text)));
            }
            return settle(answer);
          },
          (e) => {
            throw asText(e);
          },
        );
    },
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterListener(event, eventId) {
      const l = listeners.get(eventId);
      if (l && l.event === event) {
        listeners.delete(eventId);
        callbacks.delete(l.handler);
      }
    },
    __emit(event, payload) {
      for (const [id, l] of listeners) {
        if (l.event !== event) continue;
        const fn = callbacks.get(l.handler);
        if (typeof fn === 'function') {
          try {
            fn({ event, id, payload });
          } catch (e) {
            console.error(e);
          }
        }
      }
    },
  };
  Object.defineProperty(window, '__drawlyne_bridge', { value: Object.freeze(bridge) });
})();
