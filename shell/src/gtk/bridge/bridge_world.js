// The bridge's own script world, top frame only. Only code in this world can
// reach the native handler, and only this script holds the run's call key.
// Each message also carries this document's security origin, its URL and its
// document token: this world's `window` and `location` are the real
// document's own, which page script can neither reach nor redefine, so the
// native side judges the sender, not whatever the view shows by then, and
// knows a page served in a sandbox ("null") from its address's page.
// The page's side (bridge_page.js) hands calls over as DOM events carrying
// text; answers and events come back the same way.
//
// The calls of one task travel in one message, as the page wrote them: the
// native side reads and checks each line. Its reply, and the reply of any
// later message, brings whatever answers of this document are ready and how
// many of its calls are still open there; while some are, one message always
// waits on the native side for the next. The page keeps the calls it sent;
// once none is open there, none is to come and no message is on its way, it
// settles those still waiting as never answered.
// Large answers come in pieces (its k_answer_piece_bytes), and while the native side
// is short of descriptors, in pieces that no reply exceeds (its
// k_reply_bytes): each reply says how much is still to come, and while pieces
// are to come, a few messages wait for them.
(function () {
  'use strict';
  const key = __VELLORAN_KEY__;
  const handler = window.webkit.messageHandlers[__VELLORAN_HANDLER__];
  const callEvent = __VELLORAN_CALL_EVENT__;
  const answerEvent = __VELLORAN_ANSWER_EVENT__;
  const deliverEvent = __VELLORAN_DELIVER_EVENT__;
  const win = window;
  const loc = window.location;
  const doc = document;
  const idPattern = /^[1-9]\d{0,14}:/;

  const bytes = new Uint8Array(16);
  window.crypto.getRandomValues(bytes);
  let token = '';
  for (const b of bytes) token += (b < 16 ? '0' : '') + b.toString(16);
  const prefix = key + token;

  let waiting = 0;  // messages without their reply yet
  let partial = [];  // pieces of an answer line whose end is still to come
  const replyBytes = __VELLORAN_REPLY_BYTES__;
  const repliesAhead = __VELLORAN_REPLIES_AHEAD__;

  function answer(text) {
    doc.dispatchEvent(new CustomEvent(answerEvent, { detail: text }));
  }

  // The line that settles every call the page sent and still waits for
  // with `error`: the native side has no answer left for them, or the way
  // there is broken.
  function unanswered(error) {
    return '*:0' + JSON.stringify(error);
  }
  const neverAnswered = unanswered('the call was not answered');

  function failOpen(error) {
    partial = [];
    answer(unanswered(error));
  }

  // A reply's piece of "id:answer" lines each ending in a line feed, the
  // last perhaps cut: the whole lines, with what came before them.
  function wholeLines(piece) {
    const end = piece.lastIndexOf('\n');
    if (end < 0) {
      partial.push(piece);
      return '';
    }
    let text = piece.slice(0, end);
    if (partial.length) {
      partial.push(text);
      text = partial.join('');
    }
    partial = end + 1 < piece.length ? [piece.slice(end + 1)] : [];
    return text;
  }

  function post(lines) {
    ++waiting;
    // key, token, the document's origin and URL (neither holds a line
    // feed), then one "id:envelope" line per call.
    handler.postMessage(prefix + win.origin + '\n' + loc.href + '\n' + lines).then(
      function (reply) {
        --waiting;
        if (typeof reply !== 'string') {
          failOpen('the call was not answered');
          return;
        }
        // How many bytes are still to come, a space, how many calls are
        // open there, a line feed, then a piece of answer lines; "" when
        // nothing of ours is open there any more.
        let toCome = 0, openThere = 0, text = '';
        if (reply !== '') {
          const head = reply.indexOf('\n'), space = reply.indexOf(' ');
          toCome = Number(reply.slice(0, space));
          openThere = Number(reply.slice(space + 1, head));
          text = wholeLines(reply.slice(head + 1));
        }
        if (!toCome && !openThere && !waiting) text = text ? text + '\n' + neverAnswered : neverAnswered;
        if (text) answer(text);
        const wanted = toCome ? Math.min(repliesAhead, Math.ceil(toCome / replyBytes)) : openThere ? 1 : 0;
        while (waiting < wanted) post('');
      },
      function (err) {
        --waiting;
        failOpen(String((err && err.message) || err));
      });
  }

  // One call's arguments may take at most `maxCall` bytes of JSON text as
  // UTF-8, which their length in UTF-16 units never passes; the native side
  // counts the bytes. A call with larger arguments is refused here, and the
  // calls of one task travel in as many messages as keep each within about
  // that bound.
  const maxCall = __VELLORAN_MAX_CALL__;
  const tooLarge = ':0' + JSON.stringify(__VELLORAN_CALL_TOO_LARGE__);
  // Where the arguments start in a call as the page writes it,
  // {"c":"NAME","a":ARGS} or {"c":"NAME","b":"BASE64"}, or its end in
  // {"c":"NAME"}.
  // The name is read a run of plain characters at a time: a group repeated
  // per character costs the regular expression engine a backtracking entry
  // each, and it gives up on a long name.
  const envelopeHead = /\{"c":"[^"\\]*(?:\\.[^"\\]*)*"(?:,"(?:a":|b":")|\})/y;

  // The length of the arguments of the call that starts at `from`; a call
  // of another shape counts whole.
  function argumentsLength(line, from) {
    envelopeHead.lastIndex = from;
    const head = envelopeHead.exec(line);
    if (!head) return line.length - from;
    const rest = line.length - envelopeHead.lastIndex;
    if (head[0].endsWith('}')) return rest === 0 ? 0 : line.length - from;
    return rest - (head[0].endsWith('"') ? 2 : 1);
  }

  doc.addEventListener(callEvent, function (e) {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    // A lone surrogate would end the text where the native side reads it
    // as UTF-8: it travels as U+FFFD, as everywhere else.
    const text = detail.isWellFormed() ? detail : detail.toWellFormed();
    // No call passes the bound when the whole text does not.
    if (text.length <= maxCall) {
      if (text) post(text);
      return;
    }
    const refused = [];
    let lines = [];
    let size = 0;
    let whole = true;  // every line of `text` leaves, in one message
    for (const line of text.split('\n')) {
      if (!idPattern.test(line)) {
        whole = false;
        continue;
      }
      const id = line.slice(0, line.indexOf(':'));
      if (line.length - id.length - 1 > maxCall && argumentsLength(line, id.length + 1) > maxCall) {
        refused.push(id + tooLarge);
        whole = false;
        continue;
      }
      if (lines.length && size + line.length > maxCall) {
        post(lines.join('\n'));
        lines = [];
        size = 0;
        whole = false;
      }
      lines.push(line);
      size += line.length + 1;
    }
    if (lines.length) post(whole ? text : lines.join('\n'));
    if (refused.length) answer(refused.join('\n'));
  }, true);

  // Native code delivers events here, naming the document whose listeners
  // asked for them; a later document of the same view drops them. The text
  // is the listeners' ids, a line feed, then [event, payload] as JSON. A
  // large text comes in `count` pieces, one script each, numbered from 0
  // and tagged with its event's serial; an event missing a piece is dropped.
  let gathering = null;  // { serial, parts } of the event whose pieces come
  Object.defineProperty(window, __VELLORAN_WORLD_DELIVER__, {
    value: function (forToken, text, serial, index, count) {
      if (forToken !== token) return;
      if (count > 1) {
        if (index === 0) gathering = { serial: serial, parts: [] };
        if (!gathering || gathering.serial !== serial || gathering.parts.length !== index) {
          gathering = null;
          return;
        }
        gathering.parts.push(text);
        if (gathering.parts.length < count) return;
        text = gathering.parts.join('');
        gathering = null;
      }
      doc.dispatchEvent(new CustomEvent(deliverEvent, { detail: text }));
    },
  });
})();
