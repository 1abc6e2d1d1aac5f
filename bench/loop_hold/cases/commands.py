"""Rows of the native commands: the progress events of a fast endless
download, large outputs of commands running at once, and a burst of
commands under a common descriptor limit."""
from case import Case

# 6,553,600,000 bytes declared, sent as fast as the site can: it does not end
# while the row runs.
ENDLESS = "/stream?chunks=100000&every=0"

CASES = [
    Case("download_file: progress of a fast endless download, 6 s",
         setup="ctx.events = 0;"
               "await window.__velloran.listen('download_progress', () => { ++ctx.events; });",
         work="const started = performance.now();"
              "const download = settle(inv('download_file', {url: location.origin + '" + ENDLESS +
              "', savePath: HOME_DIR + '/endless.bin', fileId: 'e'}));"
              "let worst = 0, calls = 0;"
              "while (performance.now() - started < 6000) {"
              "  const sent = performance.now();"
              "  await inv('get_env_var', {name: 'HOME'});"
              "  worst = Math.max(worst, performance.now() - sent);"
              "  ++calls;"
              "}"
              "const seconds = (performance.now() - started) / 1000;"
              "return {events: ctx.events, perSecond: +(ctx.events / seconds).toFixed(1),"
              "        getEnvVarWorstMs: Math.round(worst), getEnvVarCalls: calls};"),
    Case("run_command: one call printing 200 MB",
         work="const r = await settle(inv('run_command',"
              "    {command: 'head -c 200000000 /dev/zero | tr \"\\\\0\" x'}));"
              "return r.ok !== undefined ? 'ok ' + r.ok.length : r.err;",
         memory=True),
    Case("run_command: 4 calls printing 200 MB each",
         work="const calls = Array.from({length: 4}, () => settle(inv('run_command',"
              "    {command: 'head -c 200000000 /dev/zero | tr \"\\\\0\" x'})));"
              "const out = {};"
              "for (const r of await Promise.all(calls)) {"
              "  const key = r.ok !== undefined ? 'ok ' + r.ok.length : r.err;"
              "  out[key] = (out[key] || 0) + 1;"
              "}"
              "return out;",
         memory=True),
    Case("run_command: 1500 at once under 1024 descriptors, a download 1.5 s in",
         work="const calls = Array.from({length: 1500}, () =>"
              "    settle(inv('run_command', {command: 'sleep 3; echo hi'})));"
              "const late = sleep(1500).then(() => settle(inv('download_file',"
              "    {url: location.origin + '/loop-hold.js', savePath: HOME_DIR + '/late.js',"
              "     fileId: 'l'})));"
              "const out = {};"
              "for (const r of await Promise.all(calls)) {"
              "  const key = r.ok !== undefined ? 'ok' : r.err.slice(0, 40);"
              "  out[key] = (out[key] || 0) + 1;"
              "}"
              "out.download = (await late).err || 'ok';"
              "return out;",
         nofile=1024, memory=True),
]
