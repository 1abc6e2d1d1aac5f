// The bridge's own script world, top frame only. Only code in this world can
// reach the native handler, and only this script holds the run's call key.
// Each call also carries this document's URL and its document token: this
// world's `location` is the real document's and page script cannot reach it,
// so the native side judges the sender, not whatever the view shows by then.
// The page's side (bridge_page.js) hands calls over as DOM events carrying
// text; answers and events come back the same way.
(function () {
  'use strict';
  const key = __VELLORAN_KEY__;
  const handler = window.webkit.messageHandlers[__VELLORAN_HANDLER__];
  const callEvent = __VELLORAN_CALL_EVENT__;
  const answerEvent = __VELLORAN_ANSWER_EVENT__;
  const deliverEvent = __VELLORAN_DELIVER_EVENT__;
  const loc = window.location;
  const doc = document;

  const bytes = new Uint8Array(16);
  window.crypto.getRandomValues(bytes);
  let token = '';
  for (const b of bytes) token += (b < 16 ? '0' : '') + b.toString(16);

  // Answers ready in one task go back to the page in one event.
  let answers = [];
  function flush() {
    const lines = answers;
    answers = [];
    doc.dispatchEvent(new CustomEvent(answerEvent, { detail: lines.join('\n') }));
  }
  function answer(id, text) {
    if (answers.length === 0) queueMicrotask(flush);
    answers.push(id + ':' + text);
  }

  function post(line) {
    const sep = line.indexOf(':');
    if (sep < 1) return;
    const id = line.slice(0, sep);
    // key, token, the document's URL (never holds a line feed), envelope.
    handler.postMessage(key + token + loc.href + '\n' + line.slice(sep + 1)).then(
      function (reply) {
        // Every answer of ours is a text. WebKit's own `undefined` for a
        // released reply must not leave the page's promise pending.
        answer(id, typeof reply === 'string' ? reply : '0"the call was not answered"');
      },
      function (err) {
        answer(id, '0' + JSON.stringify(String((err && err.message) || err)));
      });
  }

  doc.addEventListener(callEvent, function (e) {
    const text = e.detail;
    if (typeof text !== 'string') return;
    for (const line of text.split('\n')) post(line);
  }, true);

  // Native code delivers events here, naming the document whose listeners
  // asked for them; a later document of the same view drops them.
  Object.defineProperty(window, __VELLORAN_WORLD_DELIVER__, {
    value: function (forToken, text) {
      if (forToken === token) doc.dispatchEvent(new CustomEvent(deliverEvent, { detail: text }));
    },
  });
})();
