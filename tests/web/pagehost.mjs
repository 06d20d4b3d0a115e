// The page rig: starts the test host (tests/web/host) over fresh temporary
// data and home folders, and opens its pages in Debian's chromium with the
// page bridge and a transport to the host placed in every page, as the shell
// places the bridge into its windows.
//
// A test file has one browser (`browserForFile`) and one host per case
// (`withHost`), opens pages with `openPage`, acts through the pages, and reads
// what the back end saw with `host.state()`.

import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

import { after, before } from 'node:test';

import { chromium } from 'playwright-core';

import { buildDir } from './support.mjs';

export const hostProgram = process.env.DRAWLYNE_WEB_HOST ?? path.join(buildDir, 'drawlyne-web-host');
export const chromiumPath = process.env.DRAWLYNE_CHROMIUM ?? '/usr/bin/chromium';
/** Screenshots for a person to look at. */
export const screenshotDir = path.join(buildDir, 'screenshots');

const USER_FOLDERS = ['Desktop', 'Downloads', 'Documents', 'Pictures'];

/** Settings for a config.json: the file's required numbers and the test's own. */
export function settings(extra = {}) {
  return { settle_seconds: 0, rescan_minutes: 15, staging_age_out_days: 30, ...extra };
}

/** A watching rule in the configuration's JSON form. */
export function rule(id, name, fields = {}) {
  return {
    id,
    name,
    enabled: true,
    watches: ['{downloads}'],
    conditions: {},
    action: { kind: 'move_to', dest: '{documents}' },
    mode: 'watch',
    include_junk: false,
    preset: null,
    ...fields,
  };
}

/**
 * Starts a host. `config` (optional) is written as the data folder's
 * config.json; `files` maps paths below the home folder to their text (made
 * a day old, so no rule waits for them to settle).
 */
export async function startHost({ config, files = {} } = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'drawlyne-page-'));
  const data = path.join(root, 'data');
  const home = path.join(root, 'home');
  mkdirSync(data);
  for (const folder of USER_FOLDERS) mkdirSync(path.join(home, folder), { recursive: true });
  if (config) writeFileSync(path.join(data, 'config.json'), JSON.stringify(config, null, 2));
  const dayAgo = new Date(Date.now() - 86400 * 1000);
  for (const [rel, text] of Object.entries(files)) {
    const file = path.join(home, rel);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, text);
    utimesSync(file, dayAgo, dayAgo);
  }

  const child = spawn(hostProgram, ['--data', data, '--home', home], {
    stdio: ['pipe', 'pipe', 'inherit'],
    // The system language is English, so only the configuration chooses another.
    env: { ...process.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', LANGUAGE: '' },
  });
  const port = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const m = /^listening (\d+)$/.exec(line);
      if (m) resolve(Number(m[1]));
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`the host ended with ${code} before it listened`)));
  });
  const url = `http://127.0.0.1:${port}`;

  async function post(route, body) {
    const res = await fetch(`${url}/__test/${route}`, { method: 'POST', body: JSON.stringify(body) });
    if (!res.ok) throw new Error(`${route}: ${res.status} ${await res.text()}`);
    return res.json();
  }

  return {
    url,
    data,
    home,
    root,
    /** What the shell and the dispatcher saw so far. */
    async state() {
      return (await fetch(`${url}/__test/state`)).json();
    },
    /** Calls a command as a page would; resolves to the value, rejects with the error text. */
    async invoke(cmd, args = {}) {
      const answer = await post('invoke', { cmd, args: JSON.stringify(args) });
      if (answer.ok) return answer.value;
      throw answer.error;
    },
    emit: (event, payload = null) => post('emit', { event, payload }),
    setWindow: (label, { visible = true, focused = false } = {}) => post('window', { label, visible, focused }),
    setDialog: (answer) => post('dialog', { answer }),
    async bridgeScript() {
      return (await fetch(`${url}/__test/bridge.js`)).text();
    },
    /** The command names the pages sent, in order. */
    async commandNames() {
      return (await this.state()).commands.map((c) => c.cmd);
    },
    stop() {
      child.stdin.end();
      child.kill();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/** Runs the body with a host of its own (`startHost` options), stopped afterwards. */
export async function withHost(options, body) {
  const host = await startHost(options);
  try {
    return await body(host);
  } finally {
    host.stop();
  }
}

/** One browser for the test file, launched before its tests and closed after them: call the result for it. */
export function browserForFile() {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  return () => browser;
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// Runs in the page before its own scripts: the bridge's transport posts each
// command to the host, and the host's event stream feeds the bridge's events.
function hostTransport() {
  window.__drawlyneTransport = (message) =>
    fetch('/__test/invoke', { method: 'POST', body: JSON.stringify(message) }).then((res) => res.text());
  const stream = new EventSource('/__test/events');
  stream.onmessage = (message) => {
    const { event, payload } = JSON.parse(message.data);
    window.__drawlyne_bridge.__emit(event, payload);
  };
}

/**
 * Opens a page of the host ("/index.html" or "/pill.html") in a context of
 * its own. `size` is the window's inner size; `colorScheme` the system's
 * preference. Resolves once the page listens to the host's events.
 */
export async function openPage(browser, host, pagePath, { size = { width: 800, height: 600 }, colorScheme = 'light', clock = false } = {}) {
  const context = await browser.newContext({ viewport: size, colorScheme });
  // Roomy: every wait ends as soon as its condition holds, and a loaded
  // machine can keep a sanitized host or the browser busy for seconds.
  context.setDefaultTimeout(30000);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  if (clock) await page.clock.install();
  await page.addInitScript({ content: await host.bridgeScript() });
  await page.addInitScript(hostTransport);
  const before = (await host.state()).streams;
  await page.goto(host.url + pagePath);
  await waitFor(async () => (await host.state()).streams > before, 'the page to listen to events');
  page.errors = errors;
  return page;
}

/** Waits until the check holds (polled), failing with what it waited for. */
export async function waitFor(check, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
