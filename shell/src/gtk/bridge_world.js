// The bridge's own script world, top frame only. Only code in this world can
// reach the native handler, and only this script holds the run's call key.
// The page's side (bridge_page.js) hands calls over as DOM events carrying
// text; answers come back the same way.
(function () {
  'use strict';
  const key = __VELLORAN_KEY__;
  const handler = window.webkit.messageHandlers[__VELLORAN_HANDLER__];
  const callEvent = __VELLORAN_CALL_EVENT__;
  const answerEvent = __VELLORAN_ANSWER_EVENT__;

  function answer(id, text) {
    document.dispatchEvent(new CustomEvent(answerEvent, { detail: id + ':' + text }));
  }

  document.addEventListener(callEvent, function (e) {
    const text = e.detail;
    if (typeof text !== 'string') return;
    const sep = text.indexOf(':');
    if (sep < 1) return;
    const id = text.slice(0, sep);
    handler.postMessage(key + text.slice(sep + 1)).then(
      function (reply) {
        // Every answer of ours is a text. WebKit's own `undefined` for a
        // released reply must not leave the page's promise pending.
        answer(id, typeof reply === 'string' ? reply : '0"the call was not answered"');
      },
      function (err) {
        answer(id, '0' + JSON.stringify(String((err && err.message) || err)));
      });
  }, true);
})();
