// Keystroke echo through tcphost --web against the telnet line, in one run,
// and the greeting of pages. See web_bench.sh, which starts the hosts.
//
//   node web_bench.mjs WEB_PORT TELNET_PORT KEYS
//
// Echo: a key typed, until the engine's answer ("97") is there.
// - telnet: a socket caller writes `a` and reads until 97 CR LF comes back;
// - WebSocket: the same from a plain socket that speaks WebSocket (no
//   browser): the web front's own cost beside telnet's;
// - page: in headless Chromium, from the key's keydown in the page to the
//   moment xterm.js has parsed the answer into its buffer.
// - browser floor: a page's WebSocket to an echo server in this script,
//   a byte out and back: what Chromium itself takes for a round trip.
// Greeting: from the page's load to the greeting in its terminal, for one
// page and for 16 at once.
import net from 'node:net';
import crypto from 'node:crypto';
import { findChromium, launchChromium } from '../tests/support/chromium.mjs';

const [webPort, telnetPort, keys] = [Number(process.argv[2]), Number(process.argv[3]), Number(process.argv[4] ?? 200)];
const url = `http://127.0.0.1:${webPort}/`;

const ms = (ns) => Number(ns) / 1e6;
function summary(times) {
  const t = [...times].sort((a, b) => a - b);
  const at = (q) => t[Math.min(t.length - 1, Math.floor(q * t.length))];
  return { median: at(0.5), p90: at(0.9), max: t[t.length - 1] };
}
const show = (s) => `median ${s.median.toFixed(3)} ms, p90 ${s.p90.toFixed(3)} ms, max ${s.max.toFixed(3)} ms`;

// A socket caller: `send` writes a key; `until` waits for a text in what
// came since the last mark.
function caller(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.setNoDelay(true);
    s.text = '';
    s.waiter = null;
    s.on('data', (d) => {
      s.text += d.toString('latin1');
      if (s.waiter && s.text.includes(s.waiter.what)) {
        const w = s.waiter;
        s.waiter = null;
        w.resolve();
      }
    });
    s.until = (what) => new Promise((r) => {
      if (s.text.includes(what)) return r();
      s.waiter = { what, resolve: r };
    });
    s.on('connect', () => resolve(s));
  });
}

function frame(opcode, payload) {
  const mask = crypto.randomBytes(4);
  const masked = Buffer.from(payload);
  for (let i = 0; i < masked.length; ++i) masked[i] ^= mask[i % 4];
  return Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | masked.length]), mask, masked]);
}

async function echoes(s, send) {
  const times = [];
  for (let i = 0; i < keys; ++i) {
    s.text = '';
    const t0 = process.hrtime.bigint();
    send();
    await s.until('97\r\n');
    times.push(ms(process.hrtime.bigint() - t0));
  }
  return times;
}

async function telnetEcho() {
  const s = await caller(telnetPort);
  await s.until('Q ends.');
  const times = await echoes(s, () => s.write('a'));
  s.destroy();
  return times;
}

async function webSocketEcho() {
  const s = await caller(webPort);
  s.write(`GET /line HTTP/1.1\r\nHost: 127.0.0.1:${webPort}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
  await s.until('\r\n\r\n');
  s.write(frame(0x1, Buffer.from('resize 80 24')));
  await s.until('Q ends.');
  const key = frame(0x2, Buffer.from('a'));
  const times = await echoes(s, () => s.write(key));
  s.destroy();
  return times;
}

// The smallest WebSocket server: it answers the hand-shake and sends back
// each (small) frame's payload unmasked.
function echoServer() {
  const server = net.createServer((s) => {
    s.setNoDelay(true);
    let buffer = Buffer.alloc(0);
    let open = false;
    s.on('data', (d) => {
      buffer = Buffer.concat([buffer, d]);
      if (!open) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        const key = /sec-websocket-key: *([^\r]*)/i.exec(buffer.toString('latin1', 0, end))[1];
        const accept = crypto.createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
        s.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
                `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
        buffer = buffer.subarray(end + 4);
        open = true;
      }
      while (buffer.length >= 6 && buffer.length >= 6 + (buffer[1] & 0x7f)) {
        const n = buffer[1] & 0x7f;
        const payload = Buffer.from(buffer.subarray(6, 6 + n));
        for (let i = 0; i < n; ++i) payload[i] ^= buffer[2 + (i % 4)];
        s.write(Buffer.concat([Buffer.from([buffer[0], n]), payload]));
        buffer = buffer.subarray(6 + n);
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function browserFloor(context) {
  const server = await echoServer();
  // A blank page: the board's own page may open no other server's socket.
  const page = await context.newPage();
  const times = await page.evaluate(async ([port, count]) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
    ws.binaryType = 'arraybuffer';
    await new Promise((r) => { ws.onopen = r; });
    const out = [];
    for (let i = 0; i < count; ++i) {
      const t0 = performance.now();
      await new Promise((r) => { ws.onmessage = r; ws.send(new Uint8Array([97])); });
      out.push(performance.now() - t0);
    }
    ws.close();
    return out;
  }, [server.address().port, keys]);
  await page.close();
  server.close();
  return times;
}

async function greeted(page) {
  await page.waitForFunction(() => {
    if (!window.term) return false;
    const b = term.buffer.active;
    for (let i = 0; i < b.length; ++i) if (b.getLine(i).translateToString(true).startsWith('Welcome')) return true;
    return false;
  }, null, { timeout: 30000, polling: 'raf' });
}

async function pageEcho(context) {
  const page = await context.newPage();
  await page.goto(url);
  await greeted(page);
  // In the page: when a key went down, and when xterm.js had parsed the
  // answer to it.
  await page.evaluate(() => {
    window.echo = { down: 0, times: [] };
    document.addEventListener('keydown', () => { window.echo.down = performance.now(); }, true);
    term.onWriteParsed(() => {
      const b = term.buffer.active;
      const line = b.getLine(b.baseY + b.cursorY - 1)?.translateToString(true);
      if (window.echo.down > 0 && line === '97') {
        window.echo.times.push(performance.now() - window.echo.down);
        window.echo.down = 0;
      }
    });
  });
  for (let i = 0; i < keys; ++i) {
    await page.keyboard.press('a');
    await page.waitForFunction((n) => window.echo.times.length > n, i, { timeout: 10000, polling: 'raf' });
  }
  const times = await page.evaluate(() => window.echo.times);
  await page.close();
  return times;
}

async function greetings(context, count) {
  const pages = await Promise.all(Array.from({ length: count }, () => context.newPage()));
  const started = Date.now();
  const times = await Promise.all(pages.map(async (p) => {
    await p.goto(url);
    await greeted(p);
    return Date.now() - started;
  }));
  await Promise.all(pages.map((p) => p.close()));
  return times;
}

const telnet = summary(await telnetEcho());
const webSocket = summary(await webSocketEcho());
const browser = await launchChromium(findChromium());
const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
const page = summary(await pageEcho(context));
const floor = summary(await browserFloor(context));
await greetings(context, 1);  // the browser's own first load, not counted
const one = [];
for (let i = 0; i < 5; ++i) one.push(...(await greetings(context, 1)));
const sixteen = await greetings(context, 16);
await browser.close();

console.log(`keystroke echo, ${keys} keys each:`);
console.log(`  telnet line, socket caller:     ${show(telnet)}`);
console.log(`  web line, WebSocket caller:     ${show(webSocket)}  (${(webSocket.median / telnet.median).toFixed(2)}x telnet)`);
console.log(`  web line, page in Chromium:     ${show(page)}  (${(page.median / telnet.median).toFixed(2)}x telnet)`);
console.log(`  Chromium's own WebSocket round trip to an instant echo: ${show(floor)}`);
const g1 = summary(one);
const g16 = summary(sixteen);
console.log(`greeting, load to greeting in the terminal:`);
console.log(`  one page (5 loads):    median ${g1.median} ms, max ${g1.max} ms`);
console.log(`  16 pages at once:      median ${g16.median} ms, last ${g16.max} ms`);
