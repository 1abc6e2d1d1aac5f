"""Rows of the event group: one emit of the largest payload to 50 listeners
in each of several added web views, delivered within the budget of one emit
and refused past it."""
from case import Case

LISTENERS = 50
# The most one emit delivers in all, and the most one call's arguments take.
DELIVERY_BUDGET = 64 << 20
CALL_BOUND = 16 << 20
# A payload string whose call, {"event":"big","payload":"x..."}, is at the
# call bound.
CALL_SIZED = CALL_BOUND - len('{"event":"big","payload":""}')

# Each added view listens LISTENERS times, tells the page it is ready, and
# tells it again once every listener has heard the event.
LISTENER_PAGE = """<!doctype html><script src="/loop-hold.js"></script><script>
(async () => {
  const label = location.hash.slice(1);
  let heardBy = 0;
  for (let i = 0; i < %d; ++i) {
    await window.__velloran.listen('big', (e) => {
      if (++heardBy === %d) tell({label, length: e.payload.length});
    });
  }
  tell({label, ready: true});
})();
</script>""" % (LISTENERS, LISTENERS)


def emit_case(name, views, length, delivered):
    setup = ("await addViews(%d, 'listener.html'); await hear(%d);"
             "ctx.payload = 'x'.repeat(%d);" % (views, views, length))
    work = "const r = await settle(inv('plugin:event|emit', {event: 'big', payload: ctx.payload}));"
    if delivered:
        work += ("if (r.err !== undefined) return r.err;"
                 "const heard = (await hear(%d)).slice(%d);"
                 "return {views: heard.length, length: heard[0].length};" % (2 * views, views))
    else:
        work += "return r.err !== undefined ? r.err : 'delivered';"
    return Case(name, setup=setup, work=work, files={"listener.html": LISTENER_PAGE},
                memory=True)


CASES = [
    emit_case("event emit: 16 MiB to 4 web views x 50 listeners", 4, CALL_SIZED, True),
    emit_case("event emit: 12.8 MiB to 5 web views x 50 listeners", 5,
              DELIVERY_BUDGET // 5 - 2, True),
    emit_case("event emit: 16 MiB to 5 web views x 50 listeners (refused)", 5, CALL_SIZED,
              False),
]
