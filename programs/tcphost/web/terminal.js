// The caller's terminal: xterm.js filling the window, on the board's line,
// a WebSocket whose binary messages are the bytes both ways. The page's
// own message, a text one, tells the board the terminal's size: once when
// the line opens, before any key, and after every resize.
'use strict';
(function () {
  const status = document.getElementById('status');
  const term = new Terminal({ cursorBlink: true, scrollback: 1000 });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open(document.getElementById('terminal'));
  fit.fit();
  // For the tests, which read what the terminal shows.
  window.term = term;

  const url = new URL('line', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const line = new WebSocket(url);
  line.binaryType = 'arraybuffer';
  let opened = false;

  const say = (text) => { status.textContent = text; };
  const sendSize = () => {
    if (line.readyState === WebSocket.OPEN) line.send(`resize ${term.cols} ${term.rows}`);
  };
  const utf8 = new TextEncoder();

  line.onopen = () => {
    opened = true;
    sendSize();
    say('connected');
    term.focus();
  };
  line.onmessage = (event) => term.write(new Uint8Array(event.data));
  line.onclose = () => say(opened ? 'call ended' : 'could not connect');

  // Typed text goes as UTF-8; onBinary's strings (mouse reports) are bytes.
  term.onData((data) => {
    if (line.readyState === WebSocket.OPEN) line.send(utf8.encode(data));
  });
  term.onBinary((data) => {
    if (line.readyState === WebSocket.OPEN) line.send(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff));
  });
  term.onResize(sendSize);
  window.addEventListener('resize', () => fit.fit());
})();
