// Headless Chromium for the web tests and benchmark, driven by playwright-core
// from the page's packages (programs/tcphost/web/node_modules): the
// Chromium the machine has, found from the setting CHROMIUM or the search
// path, never a browser of Playwright's own.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import fs from 'node:fs';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../programs/tcphost/web/package.json'));

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch { /* not here */ }
    }
  }
  return undefined;
}

// The flags keep a headless Chromium off the network this machine does not
// have; Playwright itself adds --no-sandbox, which Chromium needs as root.
export function launchChromium(executablePath) {
  const { chromium } = require('playwright-core');
  return chromium.launch({
    executablePath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}
