// tcphost --web in a real browser: Debian's Chromium, headless, driven by
// playwright-core. Playwright rather than the DevTools protocol by hand: it
// presses keys as a person does (F1 and the arrows reach xterm.js as real
// key events, not as injected text), waits on conditions in the page, and
// its core package downloads no browser of its own, so it drives the
// Chromium the machine has. Every case reads what the page's terminal
// shows, from xterm.js's buffer, not what the node sent.
//
//   node web_browser.mjs ARTEFACTS ENGINE_URL SCREEN_URL DOOR_URL
//
// A URL given as - leaves its case out (under Wine: see web_test.sh).
import path from 'node:path';
import { findChromium, launchChromium } from '../support/chromium.mjs';

const [artefacts, engineUrl, screenUrl, doorUrl] = process.argv.slice(2);
// A bound for each wait, so that a broken case fails rather than hangs.
const kWaitMs = 10000;

// The lines the terminal shows, trailing blanks cut.
const screen = (page) => page.evaluate(() => {
  const b = term.buffer.active;
  const lines = [];
  for (let i = 0; i < b.length; ++i) lines.push(b.getLine(i).translateToString(true));
  while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  return lines;
});
const status = (page) => page.evaluate(() => document.getElementById('status').textContent);

// Until the terminal shows a line for which `match` holds (a text: that
// whole line); then its lines.
async function shows(page, match, what) {
  const test = typeof match === 'string' ? (l) => l === match : match;
  const deadline = Date.now() + kWaitMs;
  for (;;) {
    const lines = await screen(page);
    if (lines.some(test)) return lines;
    if (Date.now() > deadline) throw new Error(`the terminal never showed ${what ?? match}; it shows:\n${lines.join('\n')}`);
    await page.waitForTimeout(10);
  }
}

async function statusIs(page, text) {
  await page.waitForFunction((t) => document.getElementById('status').textContent === t, text, { timeout: kWaitMs })
    .catch(async () => { throw new Error(`the status line says [${await status(page)}], not [${text}]`); });
}

async function open(context, url) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.problems = problems;
  await page.goto(url);
  return page;
}

const cases = [
  ['the page greets, keys come as the console gives them, q ends the call', async (context) => {
    const page = await open(context, engineUrl);
    if (await page.title() !== 'Tarn BBS') throw new Error(`the page's title is [${await page.title()}]`);
    await shows(page, (l) => l.startsWith('Welcome to Tarn BBS, line '), 'the greeting');
    await statusIs(page, 'connected');
    const keys = [['a', '97'], ['ArrowUp', '0 72'], ['F1', '0 59'], ['Enter', '13'], ['é', '130']];
    for (const [key, shown] of keys) {
      const before = (await screen(page)).length;
      if (key.length === 1) await page.keyboard.type(key); else await page.keyboard.press(key);
      const lines = await shows(page, (l) => l === shown, `${shown} for ${key}`);
      if (lines.length !== before + 1) throw new Error(`${key} gave more than one line: ${lines.slice(before).join(' | ')}`);
    }
    await page.keyboard.press('q');
    await shows(page, 'Goodbye.');
    await statusIs(page, 'call ended');
    if (page.problems.length > 0) throw new Error(page.problems.join('\n'));
    await page.close();
    return keys.map(([k, s]) => `${k} ${s}`).join(', ');
  }, engineUrl],
  ['the board screen shows as the console shows it', async (context) => {
    const page = await open(context, screenUrl);
    const expected = ['╔══════════╗', '║ Tarn BBS ║', '╚══════════╝', '░▒▓█ éüÇñ αß±'];
    await shows(page, expected[3]);
    const lines = await screen(page);
    if (lines.slice(0, 4).join('\n') !== expected.join('\n'))
      throw new Error(`the screen reads:\n${lines.join('\n')}`);
    const shot = path.join(artefacts, 'web_screen.png');
    await page.screenshot({ path: shot });
    // Typed text the other way: ╔ and é as their code page 437 bytes.
    await page.keyboard.type('╔');
    await shows(page, 'key 201');
    await page.keyboard.type('é');
    await shows(page, 'key 130');
    await page.close();
    return `╔═╗ and the shades read back; ╔ typed gave 201, é 130; screenshot ${shot}`;
  }, screenUrl],
  ['a door gets xterm-256color and the page\'s size, and every resize', async (context) => {
    const page = await open(context, doorUrl);
    await page.setViewportSize({ width: 900, height: 600 });
    const lines = await shows(page, 'xterm-256color');
    const [cols, rows] = await page.evaluate(() => [term.cols, term.rows]);
    await shows(page, `${rows} ${cols}`, `the page's size, ${rows} ${cols}`);
    await page.setViewportSize({ width: 600, height: 400 });
    await page.waitForFunction(([c, r]) => term.cols !== c && term.rows !== r, [cols, rows], { timeout: kWaitMs });
    const [cols2, rows2] = await page.evaluate(() => [term.cols, term.rows]);
    await shows(page, `${rows2} ${cols2}`, `the new size, ${rows2} ${cols2}`);
    await page.close();
    return `${lines[0]}; ${rows} ${cols}, then ${rows2} ${cols2}`;
  }, doorUrl],
  ['16 pages at once are all greeted', async (context) => {
    const started = Date.now();
    const pages = await Promise.all(Array.from({ length: 16 }, () => open(context, engineUrl)));
    const greetings = await Promise.all(pages.map((p) => shows(p, (l) => l.startsWith('Welcome to Tarn BBS, line '), 'the greeting')));
    const elapsed = Date.now() - started;
    const lines = new Set(greetings.map((g) => g.find((l) => l.startsWith('Welcome'))));
    if (lines.size !== 16) throw new Error(`16 pages were greeted on ${lines.size} lines`);
    await Promise.all(pages.map((p) => p.close()));
    return `greeted within ${elapsed} ms, on 16 lines`;
  }, engineUrl],
];

const chromiumPath = findChromium();
if (chromiumPath === undefined) {
  console.log('SKIPPED: no chromium on the search path, and CHROMIUM is not set');
  process.exit(0);
}
const browser = await launchChromium(chromiumPath);
let failed = 0;
try {
  for (const [name, run, url] of cases) {
    if (url === '-') {
      console.log(`left out: ${name}`);
      continue;
    }
    const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
    const started = Date.now();
    try {
      console.log(`ok: ${name}: ${await run(context)} (${Date.now() - started} ms)`);
    } catch (e) {
      console.log(`FAILED: ${name}: ${e.message}`);
      failed++;
    }
    await context.close();
  }
} finally {
  await browser.close();
}
process.exit(failed === 0 ? 0 : 1);
