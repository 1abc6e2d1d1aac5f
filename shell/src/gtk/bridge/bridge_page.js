// The page's way to native commands and events, defined before any page
// script runs, in the top frame only. Calls go to the bridge's script world
// (bridge_world.js) as DOM events carrying text: the calls made in one task
// travel in one event, one "id:envelope" line each (JSON text never holds a
// raw line feed), and answers come back the same way.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__velloran')) return;

  // Setting document.domain does nothing here: a page of another port of
  // the same host that sets it too never becomes this page's origin, so it
  // never reaches __velloran through it. (The browser whose user agent the
  // site sees ignores the setting too.)
  const domain = Object.getOwnPropertyDescriptor(Document.prototype, 'domain');
  if (domain && domain.configurable) {
    Object.defineProperty(Document.prototype, 'domain', {
      get: domain.get, set: function () {}, enumerable: domain.enumerable, configurable: false,
    });
  }

  const callEvent = __VELLORAN_CALL_EVENT__;
  const answerEvent = __VELLORAN_ANSWER_EVENT__;
  const deliverEvent = __VELLORAN_DELIVER_EVENT__;
  // Taken now, so later page script cannot change how calls are made.
  const CustomEventCtor = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  // Bytes travel as base64 text: a third above their size, where a list of
  // numbers takes three to four times it.
  const toBase64 = Uint8Array.prototype.toBase64;
  const microtask = queueMicrotask.bind(window);
  const PromiseCtor = Promise;
  const withResolvers = Promise.withResolvers;
  const doc = document;

  const pending = new Map();
  let nextCall = 1;
  let sentUpTo = 0;  // the calls up to this id went to the bridge's world
  const listeners = new Map();
  let nextListener = 1;
  // The listener registry, for the event group's start script.
  Object.defineProperty(window, __VELLORAN_LISTENERS__, {
    value: listeners, writable: false, enumerable: false, configurable: false,
  });

  // Whether a call sent to the bridge's world still waits for its answer.
  function sentWaiting() {
    for (const id of pending.keys()) return id <= sentUpTo;  // in the order they were made
    return false;
  }

  // "*:0error": every call sent and still waiting is never answered.
  function settleSent(line) {
    if (!sentWaiting()) return;  // as it is after most replies
    let error;
    try {
      error = parse(line.slice(3));
    } catch (err) {
      return;
    }
    for (const [id, call] of pending) {
      if (id > sentUpTo) break;
      pending.delete(id);
      call.reject(error);
    }
  }

  function settle(line) {
    const sep = line.indexOf(':');
    if (sep === 1 && line.charAt(0) === '*') {
      settleSent(line);
      return;
    }
    const id = Number(line.slice(0, sep));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let value;
    try {
      value = parse(line.slice(sep + 2));
    } catch (err) {
      call.reject('the answer could not be read');
      return;
    }
    if (line.charAt(sep + 1) === '1') call.resolve(value);
    else call.reject(value);
  }

  doc.addEventListener(answerEvent, function (e) {
    const text = e.detail;
    if (typeof text !== 'string') return;
    for (const line of text.split('\n')) settle(line);
  }, true);

  let outgoing = [];
  function send() {
    const lines = outgoing;
    outgoing = [];
    sentUpTo = nextCall - 1;
    dispatch.call(doc, new CustomEventCtor(callEvent, { detail: lines.join('\n') }));
  }

  function bytesOf(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  }

  // The start of a call, {"c":NAME, written once for each of the few
  // names a page uses over and over.
  const heads = new Map();
  function headOf(name) {
    let head = heads.get(name);
    if (head === undefined) {
      head = '{"c":' + stringify(name);
      if (name.length <= 64 && heads.size < 64) heads.set(name, head);
    }
    return head;
  }

  // A call as JSON text, {"c":NAME,"a":ARGS} or {"c":NAME,"b":BASE64}.
  function envelopeOf(cmd, args) {
    const head = headOf(String(cmd));
    if (args === undefined) return head + ',"a":{}}';
    const bytes = bytesOf(args);
    if (bytes) return head + ',"b":"' + toBase64.call(bytes) + '"}';
    const text = stringify(args);
    return text === undefined ? head + '}' : head + ',"a":' + text + '}';
  }

  function invoke(cmd, args) {
    const call = withResolvers.call(PromiseCtor);
    let envelope;
    try {
      envelope = envelopeOf(cmd, args);
    } catch (err) {
      call.reject(String((err && err.message) || err));
      return call.promise;
    }
    const id = nextCall++;
    pending.set(id, call);
    if (outgoing.length === 0) microtask(send);
    outgoing.push(id + ':' + envelope);
    return call.promise;
  }

  // From the native side through the bridge's world: the ids that listened
  // when it was emitted, a line feed, then the event and its payload as JSON
  // text; a listener removed since then is skipped.
  doc.addEventListener(deliverEvent, function (e) {
    const text = e.detail;
    if (typeof text !== 'string') return;
    const end = text.indexOf('\n');
    let parts;
    try {
      parts = parse(text.slice(end + 1));
    } catch (err) {
      return;
    }
    const event = parts[0];
    const ids = end > 0 ? text.slice(0, end).split(',').map(Number) : [];
    const object = { event: event, payload: parts[1], id: 0 };
    for (const id of ids) {
      const listener = listeners.get(id);
      if (!listener || listener.event !== event) continue;
      object.id = id;
      try {
        listener.handler(object);
      } catch (err) {
        console.error(err);
      }
    }
  }, true);

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('the listener must be a function');
    const name = String(event);
    const id = nextListener++;
    listeners.set(id, { event: name, handler: handler });
    return invoke('plugin:event|listen', { event: name, handler: id }).then(
      function () { return id; },
      function (err) { listeners.delete(id); throw err; });
  }

  // A page brought back from the back/forward cache starts anew on the native
  // side: its listeners are registered again.
  window.addEventListener('pageshow', function (e) {
    if (!e.persisted) return;
    for (const [id, listener] of listeners)
      invoke('plugin:event|listen', { event: listener.event, handler: id }).catch(function () {});
  }, true);

  function unlisten(event, id) {
    const name = String(event);
    const listener = listeners.get(id);
    if (listener && listener.event === name) listeners.delete(id);
    return invoke('plugin:event|unlisten', { event: name, eventId: id });
  }

  const api = { invoke: invoke, listen: listen, unlisten: unlisten };
  Object.defineProperty(window, '__velloran', {
    value: Object.freeze(api), writable: false, enumerable: false, configurable: false,
  });
})();
