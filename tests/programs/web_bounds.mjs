// The web front's bounds, from a hostile caller on a plain socket: each
// connection is refused or cut off, and the node that served it never
// grows past a few megabytes, whatever it was sent. Also the WebSocket
// basics a browser relies on: ping answered with pong, close with close.
//
//   node web_bounds.mjs PORT HOST_PID ALLOWED_ORIGIN
//
// HOST_PID - leaves the nodes' sizes out (under Wine, where the nodes are
// no children of the host's process).
import net from 'node:net';
import fs from 'node:fs';
import crypto from 'node:crypto';

const [port, hostPid, allowedOrigin] = [Number(process.argv[2]), process.argv[3], process.argv[4]];
// How much more than a node that was sent nothing a node may hold after a
// hostile caller: a buffered 10 MB frame would show (the 1 MB header's
// bound is shown by its answer after 16 kB). The frame's node has a call
// under way, its engine and relay running, which the idle one has not.
// Under a sanitizer a node is several times the size and every allocation
// costs more: a sixth of its size is allowed then.
const kGrowthLimitKb = 2048;

let failures = 0;
const fail = (what) => { console.log(`FAIL: ${what}`); failures++; };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The host's children (its nodes), by /proc.
function nodesOfHost() {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1] === hostPid) pids.push(entry);
    } catch { /* gone meanwhile */ }
  }
  return pids;
}

// The peak resident size of every node seen, in kB, by process id, looked
// at every few milliseconds while the cases run.
const peaks = new Map();
const sizesSeen = hostPid !== '-';
let watching = sizesSeen;
const watcher = (async () => {
  while (watching) {
    for (const pid of nodesOfHost()) {
      try {
        const m = /VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
        if (m) peaks.set(pid, Math.max(peaks.get(pid) ?? 0, Number(m[1])));
      } catch { /* ended */ }
    }
    await sleep(2);
  }
})();

// A connection that collects what the node sends until it closes, with a
// bound so that a node that never closes fails the case.
function connect() {
  const socket = net.connect(port, '127.0.0.1');
  socket.received = Buffer.alloc(0);
  socket.on('data', (d) => { socket.received = Buffer.concat([socket.received, d]); });
  socket.on('error', () => {});
  socket.ended = new Promise((resolve) => socket.on('close', resolve));
  return new Promise((resolve) => socket.on('connect', () => resolve(socket)));
}

async function closedWithin(socket, ms) {
  const timer = sleep(ms).then(() => false);
  return Promise.race([socket.ended.then(() => true), timer]);
}

// Writes `total` bytes of `fill` in pieces for as long as the node takes
// them; answers how many it took before it closed.
async function flood(socket, total, fill) {
  const piece = Buffer.alloc(64 * 1024, fill);
  let written = 0;
  while (written < total && !socket.destroyed) {
    const n = Math.min(piece.length, total - written);
    const more = socket.write(piece.subarray(0, n));
    written += n;
    if (!more) {
      const drained = await Promise.race([
        new Promise((r) => socket.once('drain', () => r(true))),
        socket.ended.then(() => false),
        sleep(2000).then(() => false),
      ]);
      if (!drained) break;
    }
  }
  return written;
}

const status = (socket) => /^HTTP\/1\.1 (\d+)/.exec(socket.received.toString('latin1'))?.[1];

function upgradeRequest(origin) {
  const key = crypto.randomBytes(16).toString('base64');
  return `GET /line HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
         `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n` +
         (origin ? `Origin: ${origin}\r\n` : '') + '\r\n';
}

// A client's frame: masked, as RFC 6455 wants from a client.
function frame(opcode, payload, claimedLength = payload.length) {
  const mask = crypto.randomBytes(4);
  let header;
  if (claimedLength < 126) {
    header = Buffer.from([0x80 | opcode, 0x80 | claimedLength]);
  } else if (claimedLength < 65536) {
    header = Buffer.from([0x80 | opcode, 0x80 | 126, claimedLength >> 8, claimedLength & 0xff]);
  } else {
    header = Buffer.alloc(10);
    header[0] = 0x80 | opcode;
    header[1] = 0x80 | 127;
    header.writeBigUInt64BE(BigInt(claimedLength), 2);
  }
  const masked = Buffer.from(payload);
  for (let i = 0; i < masked.length; ++i) masked[i] ^= mask[i % 4];
  return Buffer.concat([header, mask, masked]);
}

// The server's frames after the 101 answer: [opcode, payload] each.
function serverFrames(socket) {
  const all = socket.received;
  const headerEnd = all.indexOf('\r\n\r\n');
  const frames = [];
  let i = headerEnd + 4;
  while (headerEnd >= 0 && i + 2 <= all.length) {
    const opcode = all[i] & 0x0f;
    let length = all[i + 1] & 0x7f;
    let at = i + 2;
    if (length === 126) { length = all.readUInt16BE(at); at += 2; }
    else if (length === 127) { length = Number(all.readBigUInt64BE(at)); at += 8; }
    if (at + length > all.length) break;
    frames.push([opcode, all.subarray(at, at + length)]);
    i = at + length;
  }
  return frames;
}

async function until(what, ms) {
  for (let waited = 0; waited < ms; waited += 10) {
    if (what()) return true;
    await sleep(10);
  }
  return what();
}

async function openLine(origin) {
  const s = await connect();
  s.write(upgradeRequest(origin));
  await until(() => status(s) !== undefined, 3000);
  return s;
}

const cases = [
  ['a request header of 1 MB is refused after the first few kB', async () => {
    const s = await connect();
    s.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: `);
    // The answer is read before the rest meets the closed connection (a
    // reset would take the answer with it).
    await flood(s, 16 * 1024, 'a');
    await until(() => status(s) !== undefined, 3000);
    await flood(s, 1024 * 1024 - 16 * 1024, 'a');
    if (!(await closedWithin(s, 3000))) fail('the node did not close a connection with a 1 MB header');
    if (status(s) !== '431') fail(`a 1 MB header was answered ${status(s)}, not 431`);
    return `answered ${status(s)}`;
  }],
  ['paths outside the page get 404', async () => {
    const answers = [];
    for (const path of ['/../../../../etc/passwd', '/..%2f..%2fetc%2fpasswd', '/%2e%2e/%2e%2e/etc/passwd',
                        '/xterm.js/../../../etc/passwd', '//etc/passwd', '/index.html', '/web/xterm.js',
                        '/XTERM.JS', '/terminal.js%00.html']) {
      const s = await connect();
      s.write(`GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
      await closedWithin(s, 3000);
      const text = s.received.toString('latin1');
      if (status(s) !== '404') fail(`GET ${path} was answered ${status(s)}, not 404`);
      if (text.includes('root:')) fail(`GET ${path} gave a file of the system`);
      answers.push(status(s));
    }
    return `all ${answers.length} answered ${[...new Set(answers)].join(', ')}`;
  }],
  ['the page and its files are served, with their types', async () => {
    const types = {};
    for (const path of ['/', '/terminal.js', '/xterm.js', '/xterm.css', '/addon-fit.js']) {
      const s = await connect();
      s.write(`GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
      await closedWithin(s, 3000);
      const text = s.received.toString('latin1');
      const type = /\r\ncontent-type: ([^\r]*)/i.exec(text)?.[1];
      if (status(s) !== '200') fail(`GET ${path} was answered ${status(s)}`);
      types[path] = type;
    }
    if (!/^text\/html/.test(types['/'])) fail(`the page came as ${types['/']}`);
    if (!/^text\/css/.test(types['/xterm.css'])) fail(`the style came as ${types['/xterm.css']}`);
    for (const js of ['/terminal.js', '/xterm.js', '/addon-fit.js'])
      if (!/^text\/javascript/.test(types[js])) fail(`${js} came as ${types[js]}`);
    return Object.entries(types).map(([p, t]) => `${p} ${t}`).join('; ');
  }],
  ['a page of another origin may not open the line', async () => {
    const foreign = await openLine('http://elsewhere.example');
    if (status(foreign) !== '403') fail(`a foreign Origin was answered ${status(foreign)}, not 403`);
    const allowed = await openLine(allowedOrigin);
    if (status(allowed) !== '101') fail(`the allowed Origin ${allowedOrigin} was answered ${status(allowed)}`);
    const own = await openLine(`http://127.0.0.1:${port}`);
    if (status(own) !== '101') fail(`the page's own Origin was answered ${status(own)}`);
    allowed.destroy();
    own.destroy();
    return `foreign ${status(foreign)}, allowed ${status(allowed)}, own ${status(own)}`;
  }],
  ['ping is answered with its pong, close with close', async () => {
    const s = await openLine();
    s.write(frame(0x1, Buffer.from('resize 80 24')));
    s.write(frame(0x9, Buffer.from('are you there')));
    const pong = () => serverFrames(s).find(([op]) => op === 0xa);
    if (!(await until(pong, 3000))) fail('no pong for a ping');
    else if (pong()[1].toString() !== 'are you there') fail(`the pong carried [${pong()[1]}]`);
    const close = Buffer.from([0x03, 0xe8]);  // 1000, normal
    s.write(frame(0x8, close));
    const closed = () => serverFrames(s).find(([op]) => op === 0x8);
    if (!(await until(closed, 3000))) fail('no close answered a close');
    if (!(await closedWithin(s, 3000))) fail('the node did not end the connection after the close');
    return 'pong and close came back';
  }],
  ['a frame of 10 MB is refused', async () => {
    const s = await openLine();
    s.write(frame(0x1, Buffer.from('resize 80 24')));
    const total = 10 * 1024 * 1024;
    s.write(frame(0x2, Buffer.alloc(0), total));
    // The frame's header is enough to refuse it; the rest comes after, so
    // that the node's answer is read before the flood meets its end.
    const closeFrame = () => serverFrames(s).find(([op]) => op === 0x8);
    await until(closeFrame, 3000);
    await flood(s, total, 0x41);
    // The node closes the line, answered or not, within its close bound (5 s).
    if (!(await closedWithin(s, 8000))) fail('the node did not close a line sent a 10 MB frame within 8 s');
    const close = closeFrame();
    const code = close && close[1].length >= 2 ? close[1].readUInt16BE(0) : undefined;
    if (code !== 1009) fail(`a 10 MB frame was closed with ${code}, not 1009 (too big)`);
    return `closed with ${code}`;
  }],
];

// Half a request, then silence: cut off at the request's time bound. Its
// node, alone while it starts, is the measure of one that was sent
// nothing; the case runs beside the others, since it waits that long.
const idle = await connect();
idle.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n');
const idleStarted = Date.now();
let idlePid;
if (sizesSeen && !(await until(() => (idlePid = nodesOfHost()[0]) !== undefined, 3000))) fail('no node for half a request');
const halfRequest = (async () => {
  const closed = await closedWithin(idle, 15000);
  if (!closed) fail('half a request held its node for 15 s');
  if (idle.received.length > 0) fail(`half a request got an answer: ${idle.received.toString('latin1').slice(0, 40)}`);
  return `cut off after ${Date.now() - idleStarted} ms`;
})();

// The node sent a 10 MB frame reads and drops the flood after its refusal,
// so it lives long enough to be looked at, and is held to the bound of a
// node sent nothing. The one sent a 1 MB header ends at once, and may be
// gone before it is seen: its bound is that it answered after 16 kB.
const hostile = new Set(['a request header of 1 MB is refused after the first few kB', 'a frame of 10 MB is refused']);
const mustBeSeen = new Set(['a frame of 10 MB is refused']);
const grown = [];
for (const [name, run] of cases) {
  const before = failures;
  const seenBefore = new Set(peaks.keys());
  const result = await run();
  await sleep(20);
  const mine = [...peaks.keys()].filter((pid) => !seenBefore.has(pid) && pid !== idlePid);
  if (hostile.has(name)) grown.push([name, Math.max(0, ...mine.map((pid) => peaks.get(pid)))]);
  console.log(`${failures === before ? 'ok' : 'FAILED'}: ${name}: ${result}`);
}
const before = failures;
const halfResult = await halfRequest;
console.log(`${failures === before ? 'ok' : 'FAILED'}: half a request then silence: ${halfResult}`);
watching = false;
await watcher;

if (!sizesSeen) {
  console.log("left out: the nodes' sizes (their processes are not the host's children here)");
  process.exit(failures === 0 ? 0 : 1);
}
const idlePeak = peaks.get(idlePid) ?? 0;
console.log(`a node sent half a request and nothing more peaked at ${idlePeak} kB`);
if (idlePeak === 0) fail('the idle node was not seen');
for (const [name, peak] of grown) {
  console.log(`  ${name}: its node peaked at ${peak} kB`);
  if (peak === 0 && mustBeSeen.has(name)) fail(`no node was seen for: ${name}`);
  if (peak > idlePeak + Math.max(kGrowthLimitKb, idlePeak / 6)) fail(`${name}: a node grew to ${peak} kB`);
}
process.exit(failures === 0 ? 0 : 1);
