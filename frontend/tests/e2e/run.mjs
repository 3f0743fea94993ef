#!/usr/bin/env node
// End-to-end run of the whole program in Chromium: `velto-slice serve` with
// the real back end in a temporary working root, driven by playwright-core
// through Debian's chromium. It checks the title bar and the welcome page,
// adds a map (its id and the mark of its cut in the list), saves settings
// the form refuses (every problem shown beside its field, nothing saved),
// settings the back end refuses, a longitude with a decimal comma and valid
// settings (folders chosen with the in-page folder picker: a pasted path,
// the mosaic's pieces shown greyed, a folder made with 新建文件夹), cuts a
// small generated mosaic while following every state of the cut tab,
// previews the tiles, lays them over a basemap served by a tile server of
// its own (tests/e2e/tileServer.mjs) and deletes the map; then it controls
// cuts held in their compression step (the server is the test program
// velto-slice-test, its test hold set by VELTO_SLICE_TEST_HOLD_STEP): stops
// one (the bar stays), resumes it (the earlier run's time named), asks to
// stop it while it ends elsewhere (answered kindly), deletes a map while it
// is cut, and quits while a cut runs (which ends the server). Screenshots of the main states are taken on
// the way.
//
//   node tests/e2e/run.mjs --binary <path to velto-slice-test> [--shots <dir>] [--keep] [--wine]
//
// --wine: the binary is the Windows test program behind a Linux command that
// runs it under Wine (scripts/wine-velto-slice.sh, which hands VELTO_SLICE_HOME
// over as a Windows path). Every path the walk types into the page, sends to
// the back end or compares with what the page shows is then the Windows path
// Wine gives the Linux one (Z:\tmp\…), while the files are still checked
// from the Linux side. Every Wine process of WINEPREFIX is ended on the way
// out (wineserver -k): a signal to the wrapper ends the program, not the
// services Wine started beside it.
//
// Exit code 0 on success; 1 with a message naming the failed step otherwise.
// The server is stopped on every way out; --keep leaves the working root.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import {
  existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium, errors } from 'playwright-core';
import { writePng } from './png.mjs';
import { startTileServer } from './tileServer.mjs';
import { readPmtilesTile } from './pmtilesFile.mjs';
import { startStaticServer } from './staticServer.mjs';

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
// The machine is slow and shared: waits are generous, and each is a wait for
// a condition, never a fixed pause.
const STEP_TIMEOUT_MS = 30_000;
const SERVER_START_TIMEOUT_MS = 60_000;
const CUT_TIMEOUT_MS = 150_000;
const SERVER_EXIT_TIMEOUT_MS = 30_000;

const MAP_NAME = '测试地图 e2e';
const LNG = '117.02331';
const LAT = '25.07682';
const LEVEL = '18';
const WGS84_LABEL = 'WGS-84 国际通用坐标系（谷歌地图/Bing地图）';

// ---- arguments ----

function parseArgs(argv) {
  const args = { binary: '', shots: '', keep: false, wine: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--binary') args.binary = argv[++i] ?? '';
    else if (a === '--shots') args.shots = argv[++i] ?? '';
    else if (a === '--keep') args.keep = true;
    else if (a === '--wine') args.wine = true;
    else throw new Error(`unknown argument: ${a}`);
  }
  if (!args.binary) throw new Error('usage: node tests/e2e/run.mjs --binary <velto-slice-test> [--shots <dir>] [--keep] [--wine]');
  args.binary = path.resolve(args.binary);
  if (!existsSync(args.binary)) throw new Error(`no such program: ${args.binary}`);
  args.shots = args.shots ? path.resolve(args.shots) : mkdtempSync(path.join(os.tmpdir(), 'velto-e2e-shots-'));
  mkdirSync(args.shots, { recursive: true });
  return args;
}

// ---- the generated mosaic ----

// 2 x 2 images: 1000 x 1000 except the last column (600 wide) and the last
// row (700 high). Each image has its own hue, a gradient, a 100-pixel grid
// and a dark frame, so the tiles show where each image went.
const IMAGE_WIDTHS = [1000, 600];
const IMAGE_HEIGHTS = [1000, 700];

function writeMosaic(folder) {
  mkdirSync(folder, { recursive: true });
  const widths = IMAGE_WIDTHS;
  const heights = IMAGE_HEIGHTS;
  const hues = [
    [
      [220, 90, 70],
      [70, 160, 90],
    ],
    [
      [70, 110, 200],
      [210, 170, 60],
    ],
  ];
  for (let row = 0; row < 2; row++) {
    for (let col = 0; col < 2; col++) {
      const [r, g, b] = hues[row][col];
      const w = widths[col];
      const h = heights[row];
      writePng(path.join(folder, `${row + 1}-${col + 1}.png`), w, h, (x, y) => {
        if (x < 6 || y < 6 || x >= w - 6 || y >= h - 6) return [40, 40, 40];
        if (x % 100 < 2 || y % 100 < 2) return [255, 255, 255];
        const t = (x + y) / (w + h);
        return [Math.round(r * (0.6 + 0.4 * t)), Math.round(g * (0.6 + 0.4 * t)), Math.round(b * (0.6 + 0.4 * t))];
      });
    }
  }
}

// The mosaic's bounds in degrees, worked out here from its top-left corner
// and its size in pixels of level LEVEL on the Web Mercator world.
function mosaicBounds() {
  const world = 256 * 2 ** Number(LEVEL);
  const lng = Number(LNG);
  const lat = Number(LAT);
  const phi = (lat * Math.PI) / 180;
  const x = ((lng + 180) / 360) * world;
  const y = ((1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2) * world;
  const sum = (list) => list.reduce((a, b) => a + b, 0);
  const right = x + sum(IMAGE_WIDTHS);
  const bottom = y + sum(IMAGE_HEIGHTS);
  return {
    west: lng,
    north: lat,
    east: (right / world) * 360 - 180,
    south: (Math.atan(Math.sinh(Math.PI * (1 - (2 * bottom) / world))) * 180) / Math.PI,
  };
}

function countTiles(outputFolder) {
  const tiles = path.join(outputFolder, 'tiles');
  if (!existsSync(tiles)) return 0;
  let n = 0;
  for (const level of readdirSync(tiles)) {
    const dir = path.join(tiles, level);
    if (statSync(dir).isDirectory()) n += readdirSync(dir).filter((f) => f.endsWith('.png')).length;
  }
  return n;
}

// The step a compressed cut is held in, until it is stopped (its code): the
// server is the test program velto-slice-test, whose cuts wait there once
// the first level is taken stock of (uncompressed cuts never report in it).
const HELD_STEP = 'compressing';

// The record of map `id` as the back end wrote it, or null.
function recordOf(home, id) {
  try {
    return JSON.parse(readFileSync(path.join(home, 'tasks', String(id), 'progress.json'), 'utf8'));
  } catch {
    return null;
  }
}

// A failed check: reported by its message alone.
class StepError extends Error {}

// ---- paths as the program shows and takes them ----

// A Linux path as the program under test shows it and takes it: the same
// path for the Linux program; under Wine (--wine) the Windows path Wine maps
// it to, asked of Wine itself (winepath) so that the walk follows Wine's own
// drive mapping instead of a rule of its own.
let shown = (linuxPath) => linuxPath;

const windowsPaths = new Map();
function windowsPathOf(linuxPath) {
  if (!windowsPaths.has(linuxPath)) {
    const result = execFileSync('winepath', ['-w', linuxPath], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
    if (!/^[A-Z]:\\/.test(result)) throw new StepError(`winepath -w ${linuxPath} gave "${result}"`);
    windowsPaths.set(linuxPath, result);
  }
  return windowsPaths.get(linuxPath);
}

// Ends every Wine process of WINEPREFIX: Wine's services outlive the
// program by a few seconds, and the run leaves nothing behind.
function endWine() {
  spawnSync('wineserver', ['-k'], { stdio: 'ignore' });
}

// ---- the server ----

class Server {
  constructor(binary, home, { wine = false } = {}) {
    this.wine = wine;
    this.output = [];
    this.exited = null;
    const env = { ...process.env, VELTO_SLICE_HOME: home, VELTO_SLICE_TEST_HOLD_STEP: HELD_STEP };
    delete env.VELTO_SLICE_CONTENT_SERVER; // the built-in content server
    this.child = spawn(binary, ['serve'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.exitPromise = new Promise((resolve) => {
      this.child.on('exit', (code, signal) => {
        this.exited = { code, signal };
        resolve(this.exited);
      });
      this.child.on('error', (error) => {
        this.exited = { error };
        resolve(this.exited);
      });
    });
    this.stdoutLines = readline.createInterface({ input: this.child.stdout });
    readline.createInterface({ input: this.child.stderr }).on('line', (l) => this.output.push(`[stderr] ${l}`));
  }

  // The address line on standard output: http://127.0.0.1:<port>/?token=<token>
  address() {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new StepError(`no address line within ${SERVER_START_TIMEOUT_MS / 1000} s`)),
        SERVER_START_TIMEOUT_MS,
      );
      const pattern = /^http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\S+)$/;
      this.stdoutLines.on('line', (line) => {
        this.output.push(`[stdout] ${line}`);
        if (pattern.test(line.trim())) {
          clearTimeout(timer);
          resolve(line.trim());
        }
      });
      this.exitPromise.then((e) => {
        clearTimeout(timer);
        reject(new StepError(`the server ended before printing its address: ${JSON.stringify(e)}`));
      });
    });
  }

  async stop() {
    if (!this.exited) {
      this.child.kill('SIGTERM');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
      await this.exitPromise;
      clearTimeout(timer);
    }
    this.endWine();
  }

  killNow() {
    if (!this.exited) this.child.kill('SIGKILL');
    this.endWine();
  }

  endWine() {
    if (this.wine && !this.wineEnded) endWine();
    this.wineEnded = true;
  }
}

// ---- helpers on the page ----

// A timeout of playwright becomes `message`; any other error stays as it is.
function onTimeout(message) {
  return (error) => {
    if (error instanceof errors.TimeoutError) throw new StepError(message);
    throw error;
  };
}

let currentStep = '';
function step(name) {
  currentStep = name;
  console.log(`- ${name}`);
}

function check(condition, message) {
  if (!condition) throw new StepError(message);
}

async function waitFor(locator, what, options = {}) {
  await locator.waitFor({ state: 'visible', timeout: STEP_TIMEOUT_MS, ...options }).catch(onTimeout(`${what} did not appear`));
}

async function waitGone(locator, what, timeout = STEP_TIMEOUT_MS) {
  await locator.waitFor({ state: 'hidden', timeout }).catch(onTimeout(`${what} is still shown`));
}

async function waitUntil(page, fn, arg, what, timeout = STEP_TIMEOUT_MS) {
  await page.waitForFunction(fn, arg, { timeout, polling: 200 }).catch(onTimeout(`timed out waiting for ${what}`));
}

// Waits for the finite animations of the page and its frames (boxes fading
// in, tabs sliding, map tiles fading in) to end, so that a screenshot shows
// the settled state. Gives up after 3 seconds per frame.
async function settle(page) {
  const finish = () =>
    Promise.race([
      Promise.all(
        document
          .getAnimations()
          .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime))
          .map((a) => a.finished.catch(() => {})),
      ),
      new Promise((resolve) => setTimeout(resolve, 3000)),
    ]);
  await Promise.all(page.frames().map((f) => f.evaluate(finish).catch(() => {})));
}

// Polls a condition of this process (events recorded from the page).
async function until(condition, what, timeout = STEP_TIMEOUT_MS) {
  const end = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > end) throw new StepError(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The form row of the visible settings form whose label contains `label`.
function formItem(page, label) {
  return page
    .locator('.el-form-item')
    .filter({ visible: true })
    .filter({ has: page.locator('.el-form-item__label', { hasText: label }) });
}

// The message box on top (alert or confirm), with its text.
async function messageBox(page, what) {
  const box = page.locator('.el-message-box').filter({ visible: true }).last();
  await waitFor(box, what);
  const text = (await box.locator('.el-message-box__message').innerText()).trim();
  return { box, text };
}

async function closeBox(box) {
  await box.getByRole('button', { name: '确定' }).click();
  await waitGone(box, 'the message box');
}

async function toast(page, text) {
  await waitFor(page.locator('.el-message').filter({ hasText: text }).first(), `the toast "${text}"`);
}

// The messages the settings form shows beside its fields, { label: message }.
function problemsShown(page) {
  return page.evaluate(() => Object.fromEntries(
    [...document.querySelectorAll('.el-form-item.is-error')]
      .filter((item) => item.offsetParent)
      .map((item) => [
        item.querySelector('.el-form-item__label').textContent.trim(),
        item.querySelector('.el-form-item__error')?.textContent.trim() ?? '',
      ]),
  ));
}

// Waits until the form shows exactly `expected` beside its fields.
async function waitForProblems(page, expected, what) {
  const key = (problems) => JSON.stringify(Object.entries(problems).sort());
  const want = key(expected);
  await page
    .waitForFunction(
      (wanted) => {
        const shownNow = [...document.querySelectorAll('.el-form-item.is-error')]
          .filter((item) => item.offsetParent)
          .map((item) => [
            item.querySelector('.el-form-item__label').textContent.trim(),
            item.querySelector('.el-form-item__error')?.textContent.trim() ?? '',
          ]);
        return JSON.stringify(shownNow.sort()) === wanted;
      },
      want,
      { timeout: STEP_TIMEOUT_MS, polling: 200 },
    )
    .catch(async (error) => {
      if (!(error instanceof errors.TimeoutError)) throw error;
      throw new StepError(`${what}: the form shows ${JSON.stringify(await problemsShown(page))}, expected ${JSON.stringify(expected)}`);
    });
}

// The settings tab has a fixed height: the messages under the fields must sit
// in the gaps between them, and the save button must stay in the tab and in
// the window.
async function checkFormLayout(page) {
  const faults = await page.evaluate(() => {
    const found = [];
    const items = [...document.querySelectorAll('.settings-form .el-form-item')].filter((i) => i.offsetParent);
    items.forEach((item, n) => {
      const error = item.querySelector('.el-form-item__error');
      const next = items[n + 1];
      if (error && next && error.getBoundingClientRect().bottom > next.getBoundingClientRect().top + 0.5) {
        found.push(`the message under "${item.querySelector('.el-form-item__label').textContent}" runs into the next field`);
      }
    });
    const button = [...document.querySelectorAll('.settings-form button')].find((b) => b.textContent.includes('保存修改'));
    const bottom = button.getBoundingClientRect().bottom;
    if (bottom > button.closest('.el-tabs__content').getBoundingClientRect().bottom) found.push('the save button is below the tab');
    if (bottom > window.innerHeight) found.push('the save button is below the window');
    return found;
  });
  check(faults.length === 0, faults.join('; '));
}

// A message box on top, if any.
function anyMessageBox(page) {
  return page.locator('.el-message-box').filter({ visible: true });
}

function backgroundOf(locator) {
  return locator.evaluate((el) => getComputedStyle(el).backgroundColor);
}

// The entry of the map list named exactly `text` (a map's entry also shows
// its id and the mark of its cut; the home entry only its name).
function listEntry(page, text) {
  const exactly = new RegExp(`^\\s*${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\s*$`);
  return page
    .locator('.task-item')
    .filter({ has: page.locator('.task-name', { hasText: exactly }) })
    .or(page.locator('.task-item').filter({ hasText: exactly }));
}

// Waits until the entry `entry` of the map list shows the mark `mark` of
// its cut.
async function waitForMark(page, entry, mark, what) {
  await waitFor(entry.locator('.task-state').filter({ hasText: new RegExp(`^\\s*${mark}\\s*$`) }), `the mark "${mark}" of ${what}`);
}

// The frame shown by the iframe element `frameElement` once it has loaded `src`.
async function frameLoaded(frameElement, src) {
  const frame = await (await frameElement.elementHandle()).contentFrame();
  if (!frame) throw new StepError('the preview iframe has no frame');
  // Compared whole, not as a glob: the address's fragment may hold anything.
  const wanted = new URL(src).href;
  await frame.waitForURL((url) => url.href === wanted, { waitUntil: 'load', timeout: STEP_TIMEOUT_MS });
  return frame;
}

// Calls an operation of the back end the way the page does, with the page's
// token, to check what a step stored.
function callBackEnd(page, op, args) {
  return page.evaluate(
    async ({ op, args }) => {
      const token = sessionStorage.getItem('veltoSliceToken');
      const r = await fetch(`/api/${op}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify(args),
      });
      return { status: r.status, body: await r.text() };
    },
    { op, args },
  );
}

// Chooses `folder` with the in-page folder picker opened by the "选择文件夹"
// button of the form row `label`. The path typed into the picker's path field
// opens that folder (with `paste`, the path is pasted in quotes, as a file
// manager copies it, and opened by the paste alone); with `pieces`, the
// folder must show those image files, greyed and not selectable; with
// `makeFolder`, a folder of that name is made in it with 新建文件夹 (and
// made again, which is refused), then the picker goes back up; with
// `thenEnter` set, the typed folder is the parent and the picker enters
// its sub-folder `thenEnter` by a click.
async function pickFolder(page, label, linuxPath, { thenEnter = '', shot = '', paste = false, pieces = [], makeFolder = '' } = {}) {
  const typed = shown(linuxPath);
  const folder = shown(thenEnter ? path.join(linuxPath, thenEnter) : linuxPath);
  await formItem(page, label).getByRole('button', { name: '选择文件夹' }).click();
  const dialog = page.locator('.folder-picker-dialog').filter({ visible: true });
  await waitFor(dialog, 'the folder picker');
  const shows = async (where) => {
    const quoted = where.replace(/["\\]/g, '\\$&'); // Windows paths have backslashes
    await waitFor(dialog.locator(`.fp-crumbs[title="${quoted}"]`), `the folder picker listing ${where}`);
  };
  // The picker's first listing, when it lands, fills the path field: type
  // only after it (its choose button is disabled until then).
  await waitUntil(
    page,
    () =>
      [...document.querySelectorAll('.folder-picker-dialog button')].some(
        (b) => b.offsetParent && b.textContent.includes('选择此文件夹') && !b.disabled,
      ),
    null,
    'the folder picker\'s first listing',
  );
  const pathField = dialog.locator('.fp-path input');
  if (paste) {
    await page.evaluate((text) => navigator.clipboard.writeText(text), `"${typed}"`);
    await pathField.fill('');
    await pathField.press('Control+V');
  } else {
    await pathField.fill(typed);
    await pathField.press('Enter');
  }
  await shows(typed);
  if (pieces.length) {
    const files = dialog.locator('.fp-file');
    await waitUntil(page, (n) => document.querySelectorAll('.folder-picker-dialog .fp-file').length === n, pieces.length, `${pieces.length} image files in the picker`);
    const names = (await files.allInnerTexts()).map((t) => t.trim());
    check(JSON.stringify(names) === JSON.stringify(pieces), `the picker shows the image files ${JSON.stringify(names)}`);
    const colour = await files.first().evaluate((el) => getComputedStyle(el).color);
    check(colour === 'rgb(168, 171, 178)', `the image files are shown in ${colour}, not grey`);
    await files.first().click();
    await shows(typed);
    check((await dialog.locator('.fp-error').count()) === 0, 'a click on an image file gave an error');
  }
  if (makeFolder) {
    const made = path.join(linuxPath, makeFolder);
    const nameField = dialog.locator('.fp-naming input');
    for (const again of [false, true]) {
      await dialog.getByRole('button', { name: '新建文件夹' }).click();
      await waitFor(nameField, 'the name field of the new folder');
      check((await nameField.inputValue()) === '新建文件夹', `the new folder's name field offers "${await nameField.inputValue()}"`);
      await nameField.fill(makeFolder);
      await nameField.press('Enter');
      if (!again) {
        await shows(shown(made));
        check(existsSync(made) && statSync(made).isDirectory(), `新建文件夹 made no folder ${made}`);
        if (shot) {
          await settle(page);
          await page.screenshot({ path: shot.replace(/\.png$/, '-new-folder.png') });
        }
        await dialog.getByRole('button', { name: '上一级' }).click();
        await shows(typed);
        await waitFor(dialog.locator('.fp-item').filter({ hasText: makeFolder }), `the new folder "${makeFolder}" in the listing`);
      } else {
        const refusal = dialog.locator('.fp-error');
        await waitFor(refusal, 'the refusal of a folder that exists');
        const said = (await refusal.innerText()).trim();
        check(said === `文件夹已存在：${makeFolder}`, `making the folder again says "${said}"`);
        await dialog.locator('.fp-naming').getByRole('button', { name: '取消' }).click();
        await waitGone(nameField, 'the name field of the new folder');
      }
    }
  }
  if (thenEnter) {
    await dialog.locator('.fp-item').filter({ hasText: thenEnter }).click();
    await shows(folder);
  }
  if (shot) {
    await settle(page);
    await page.screenshot({ path: shot });
  }
  await dialog.getByRole('button', { name: '选择此文件夹' }).click();
  await waitGone(dialog, 'the folder picker');
  const value = await formItem(page, label).locator('input').first().inputValue();
  check(value === folder, `the field "${label}" holds "${value}" after picking "${folder}"`);
}

// ---- the run ----

async function run(args, home, server) {
  const source = path.join(home, 'mosaic-source');
  const output = path.join(home, 'mosaic-output');
  step('generating a 2 x 2 source mosaic');
  writeMosaic(source);
  mkdirSync(output, { recursive: true });

  step('starting velto-slice serve');
  const address = await server.address();
  console.log(`  ${address.replace(/token=.*/, 'token=…')}`);

  const userData = mkdtempSync(path.join(os.tmpdir(), 'velto-e2e-chromium-'));
  scratch.add(userData);
  const context = await chromium.launchPersistentContext(userData, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1024, height: 768 },
    locale: 'zh-CN',
    // The folder picker's path field takes a path pasted from the clipboard.
    permissions: ['clipboard-read', 'clipboard-write'],
  });
  const shot = async (page, name) => {
    await settle(page);
    await page.screenshot({ path: path.join(args.shots, name) });
  };
  const pageErrors = [];
  let page;
  try {
    page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(STEP_TIMEOUT_MS);
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    const tileAnswers = [];
    let tileRequests = 0;
    const isTile = (url) => /\/tiles\/\d+\/\d+_\d+\.png(\?|$)/.test(url);
    // Every request to the preview server, for the report of a failure.
    const previewTraffic = [];
    const isPreview = (url) => url.startsWith('http://localhost:');
    page.on('request', (r) => {
      if (isTile(r.url())) tileRequests++;
    });
    page.on('requestfinished', async (r) => {
      if (isPreview(r.url())) previewTraffic.push(`${(await r.response())?.status()} ${r.url()}`);
    });
    page.on('requestfailed', (r) => {
      const reason = r.failure()?.errorText ?? 'failed';
      if (isPreview(r.url())) previewTraffic.push(`failed (${reason}) ${r.url()}`);
      if (isTile(r.url())) tileAnswers.push({ url: r.url(), status: 0, type: reason });
    });
    page.on('response', (r) => {
      if (isTile(r.url())) tileAnswers.push({ url: r.url(), status: r.status(), type: r.headers()['content-type'] ?? '' });
    });

    // -- the first page --
    step('opening the page');
    await page.goto(address, { waitUntil: 'load' });
    await waitUntil(page, () => document.title === 'velto Slice', null, 'the title "velto Slice"');
    await waitFor(listEntry(page, '首页'), 'the entry "首页"');
    await waitFor(page.getByText('暂无地图，请先添加地图', { exact: true }), 'the empty hint');
    await waitUntil(page, () => !location.search.includes('token='), null, 'the token to leave the address bar');
    await waitFor(page.locator('#welcomeDiv'), 'the welcome page (#welcomeDiv)', { timeout: 60_000 });
    {
      const title = (await page.locator('.title-text').innerText()).trim();
      check(/^velto Slice \S.* - 免费的瓦片地图切片工具$/.test(title), `the title bar reads "${title}"`);
      // A page of browser mode has no window to minimise: "关于" and quit are offered.
      const buttons = await page.locator('.title-button').evaluateAll((list) => list.map((b) => b.title));
      check(JSON.stringify(buttons) === '["关于","退出"]', `the title bar offers the buttons ${JSON.stringify(buttons)}`);
      // "关于" names the version and the licence.
      await page.locator('.title-about').click();
      const about = page.locator('.about-dialog');
      await waitFor(about.getByText('GPL-3.0-or-later', { exact: false }), 'the licence in "关于"');
      const aboutText = await about.innerText();
      check(aboutText.includes('velto Slice ') && aboutText.includes('GNU 通用公共许可证第 3 版'), `"关于" says "${aboutText}"`);
      await shot(page, '01b-about.png');
      await about.getByRole('button', { name: '确定' }).click();
      await waitGone(about.getByText('GPL-3.0-or-later', { exact: false }), 'the "关于" dialog');
      // The welcome page says what the program makes today.
      await waitUntil(page, () => document.querySelector('#welcomeDiv')?.innerText.includes('PMTiles'), null, 'the welcome page\'s text');
      const welcome = await page.locator('#welcomeDiv').innerText();
      for (const word of ['tiles/{z}/{x}_{y}.png', 'MBTiles', 'PMTiles', 'WebP']) {
        check(welcome.includes(word), `the welcome page does not mention ${word}`);
      }
      for (const word of ['pngquant', 'XYZ 规则命名']) check(!welcome.includes(word), `the welcome page still says ${word}`);
    }
    await shot(page, '01-home.png');

    // -- add a map --
    step('adding a map');
    await page.getByRole('button', { name: '添加新地图' }).click();
    const dialog = page.locator('.el-dialog').filter({ visible: true }).filter({ hasText: '添加新地图' });
    await waitFor(dialog, 'the dialog "添加新地图"');
    const nameField = dialog.locator('input').first();
    await waitUntil(
      page,
      () => document.activeElement?.tagName === 'INPUT' && !!document.activeElement.closest('.el-dialog'),
      null,
      'the focus in the name field of the add dialog',
    );
    await page.keyboard.type(MAP_NAME);
    check((await nameField.inputValue()) === MAP_NAME, 'the typed name did not reach the name field');
    await shot(page, '02-add-dialog.png');
    await dialog.getByRole('button', { name: '确定' }).click();
    await waitGone(dialog, 'the dialog "添加新地图"');
    await waitUntil(
      page,
      (name) => document.body.innerText.includes(`当前地图：${name}`),
      MAP_NAME,
      `the panel header "当前地图：${MAP_NAME}"`,
    );
    const entry = listEntry(page, MAP_NAME);
    await waitFor(entry, `the list entry "${MAP_NAME}"`);
    const entryBackground = await backgroundOf(entry);
    check(entryBackground === 'rgb(236, 245, 255)', `the new map's entry is not shown selected (background ${entryBackground})`);
    await waitGone(page.getByText('暂无地图，请先添加地图', { exact: true }), 'the empty hint');
    const created = JSON.parse((await callBackEnd(page, 'GetTaskList', [])).body);
    check(Array.isArray(created) && created.length === 1 && created[0].Name === MAP_NAME, `GetTaskList after adding: ${JSON.stringify(created)}`);
    const taskId = created[0].Id;
    await waitUntil(page, (id) => document.body.innerText.includes(`（ID=${id}）`), taskId, `"（ID=${taskId}）" in the header`);
    {
      const idText = (await entry.locator('.task-id').innerText()).trim();
      check(idText === `ID ${taskId}`, `the list entry shows the id as "${idText}"`);
      await waitForMark(page, entry, '未切图', 'the new map');
    }
    await shot(page, '03-map-added.png');

    // -- a new map's corner, and saves the form refuses --
    step('a new map starts with empty corner fields');
    for (const label of ['左上角经度', '左上角纬度']) {
      const value = await formItem(page, label).locator('input').inputValue();
      check(value === '', `the new map's field "${label}" holds "${value}"`);
    }
    const unsavedRecord = await backEndJson(page, 'GetTaskInfo', [taskId]);
    const checkNothingSaved = async () => {
      const now = await backEndJson(page, 'GetTaskInfo', [taskId]);
      for (const key of ['StartLng', 'StartLat', 'OriginalLevel', 'CoordinateSystem', 'SourcePath', 'OutputPath']) {
        check(now[key] === unsavedRecord[key], `${key} was saved as ${JSON.stringify(now[key])}`);
      }
    };

    step('saving a longitude of "abc" and no latitude');
    await formItem(page, '左上角经度').locator('input').fill('abc');
    await formItem(page, '左上角纬度').locator('input').fill('');
    await waitFor(page.getByText('提示：修改后记得保存', { exact: true }), 'the unsaved-changes hint');
    await page.getByRole('button', { name: '保存修改' }).click();
    await waitForProblems(page, {
      使用坐标系: '坐标系无效',
      左上角经度: '左上角经纬度必须设置',
      左上角纬度: '左上角经纬度必须设置',
      源图文件夹: '请选择源图文件夹',
      输出文件夹: '请选择输出文件夹',
    }, 'the problems of a save without a corner');
    check((await anyMessageBox(page).count()) === 0, 'a message box opened for problems shown in the form');
    const typedLng = await formItem(page, '左上角经度').locator('input').inputValue();
    check(typedLng === 'abc', `the longitude field shows "${typedLng}" after the refused save`);
    await checkFormLayout(page);
    await shot(page, '04-save-checked.png');
    await checkNothingSaved();

    step('saving a longitude of 180 and a level of 17.5');
    await formItem(page, '左上角经度').locator('input').fill('180');
    await formItem(page, '左上角纬度').locator('input').fill(LAT);
    await formItem(page, '原图级别').locator('input').fill('17.5');
    await page.getByRole('button', { name: '保存修改' }).click();
    await waitForProblems(page, {
      使用坐标系: '坐标系无效',
      左上角经度: '左上角经度无效，允许范围：-180 ~ 180（不含端点）',
      源图文件夹: '请选择源图文件夹',
      原图级别: '原图级别无效，只能在1-22之间',
      输出文件夹: '请选择输出文件夹',
    }, 'the problems of a save with a longitude of 180 and a level of 17.5');
    check((await anyMessageBox(page).count()) === 0, 'a message box opened for problems shown in the form');
    await checkFormLayout(page);
    await shot(page, '04b-save-checked-level.png');
    await checkNothingSaved();

    // -- valid settings, folders through the in-page picker --
    step('filling valid settings, the longitude with a decimal comma');
    await formItem(page, '使用坐标系').locator('.el-select').click();
    const option = page.locator('.el-select-dropdown__item').filter({ visible: true }).filter({ hasText: WGS84_LABEL });
    await waitFor(option, 'the option WGS-84 of the coordinate system');
    await option.click();
    await waitGone(option, 'the coordinate system list');
    await formItem(page, '左上角经度').locator('input').fill('-58,45');
    await formItem(page, '左上角纬度').locator('input').fill(LAT);
    const level = formItem(page, '原图级别').locator('input');
    await level.fill(LEVEL);
    await level.press('Tab');
    step('choosing the folders with the in-page picker');
    await pickFolder(page, '源图文件夹', source, {
      shot: path.join(args.shots, '05-folder-picker.png'),
      paste: true,
      pieces: ['1-1.png', '1-2.png', '2-1.png', '2-2.png'],
    });
    await pickFolder(page, '输出文件夹', home, {
      thenEnter: path.basename(output),
      makeFolder: 'e2e 新文件夹',
      shot: path.join(args.shots, '05b-folder-picker.png'),
    });
    const compress = formItem(page, '压缩切片').locator('.el-switch');
    if (await compress.evaluate((el) => el.classList.contains('is-checked'))) await compress.click();
    await waitUntil(
      page,
      () => {
        const item = [...document.querySelectorAll('.el-form-item')].find((i) => i.innerText.includes('压缩切片'));
        return item && !item.querySelector('.el-switch').classList.contains('is-checked');
      },
      null,
      'the compress switch to be off',
    );
    await shot(page, '06-settings-filled.png');

    // -- a save the back end refuses --
    step('saving while the output folder is gone');
    rmSync(output, { recursive: true, force: true });
    await page.getByRole('button', { name: '保存修改' }).click();
    {
      const { box, text } = await messageBox(page, 'the save failure alert');
      check(text === '地图保存失败：输出文件夹不存在', `the save failure alert says "${text}"`);
      await waitForProblems(page, { 输出文件夹: '输出文件夹不存在' }, 'the refusal beside its field');
      await shot(page, '06b-save-refused.png');
      await closeBox(box);
    }
    await checkNothingSaved();
    mkdirSync(output, { recursive: true });

    step('saving a longitude of "-58,45"');
    await page.getByRole('button', { name: '保存修改' }).click();
    await toast(page, '地图保存成功');
    {
      const saved = await backEndJson(page, 'GetTaskInfo', [taskId]);
      check(saved.StartLng === -58.45 && saved.CoordinateSystem === 'wgs84', `saved StartLng ${saved.StartLng} in ${saved.CoordinateSystem}`);
      const field = await formItem(page, '左上角经度').locator('input').inputValue();
      check(field === '-58.45', `the longitude field shows "${field}" after the save`);
      await waitForProblems(page, {}, 'the form after a successful save');
    }
    // the next save's toast must not be this one
    await waitGone(page.locator('.el-message').filter({ hasText: '地图保存成功' }), 'the toast "地图保存成功"');

    step('saving valid settings');
    await formItem(page, '左上角经度').locator('input').fill(LNG);
    await page.getByRole('button', { name: '保存修改' }).click();
    await toast(page, '地图保存成功');
    await waitGone(page.getByText('提示：修改后记得保存', { exact: true }), 'the unsaved-changes hint');
    const saved = JSON.parse((await callBackEnd(page, 'GetTaskInfo', [taskId])).body);
    const expected = {
      Name: MAP_NAME,
      CoordinateSystem: 'wgs84',
      StartLng: Number(LNG),
      StartLat: Number(LAT),
      OriginalLevel: Number(LEVEL),
      SourcePath: shown(source),
      OutputPath: shown(output),
      Compress: false,
    };
    for (const [key, value] of Object.entries(expected)) {
      check(saved[key] === value, `saved ${key} is ${JSON.stringify(saved[key])}, expected ${JSON.stringify(value)}`);
    }
    await shot(page, '07-saved.png');

    // -- the cut --
    step('starting the cut');
    await page.getByRole('tab', { name: '开始切图' }).click();
    await waitFor(page.getByText('点击“开始切图”按钮后，将开始切图。', { exact: true }), 'the start hint');
    await waitFor(page.locator('.log-row, [class*="log"]').filter({ hasText: '等待切图开始' }).first(), 'the log line "等待切图开始"');
    // Every state the cut tab shows on the way, for the checks at its end.
    await page.evaluate(() => {
      window.cutViews = [];
      const take = () => {
        const logs = document.querySelector('.logs-box')?.innerText ?? '';
        const view = {
          detail: document.querySelector('.cut-detail')?.textContent.trim() ?? '',
          bar: document.querySelector('.cut-progress .el-progress-bar__innerText')?.textContent.trim() ?? '',
          stop: !!document.querySelector('.stop-button'),
          done: !!document.querySelector('.cut-summary'),
          finishedLog: logs.includes('执行完成'),
        };
        const last = window.cutViews[window.cutViews.length - 1];
        if (!last || JSON.stringify(last) !== JSON.stringify(view)) window.cutViews.push(view);
      };
      window.cutObserver = new MutationObserver(take);
      window.cutObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
      take();
    });
    await page.getByRole('button', { name: '开始切图' }).click();
    await waitFor(page.locator('.el-progress').filter({ visible: true }).first(), 'the progress bar', { timeout: 10_000 });
    const busy = page.getByRole('button', { name: '切图中...' });
    await waitFor(busy, 'the button "切图中..."', { timeout: 10_000 });
    check(await busy.isDisabled(), 'the button "切图中..." is enabled');
    await shot(page, '08-cutting.png');
    step('waiting for the cut to finish');
    const logText = () => page.locator('.logs-box').first().innerText().catch(() => '');
    const ended = page.getByText(/切图已完成|出错了，请查看日志错误信息/).filter({ visible: true }).first();
    await ended.waitFor({ state: 'visible', timeout: CUT_TIMEOUT_MS }).catch(async (error) => {
      if (error instanceof errors.TimeoutError) {
        throw new StepError(`"切图已完成" did not appear within ${CUT_TIMEOUT_MS / 1000} s; the log shows:\n${await logText()}`);
      }
      throw error;
    });
    const endText = await ended.innerText();
    check(endText.includes('切图已完成'), `the cut ended with "${endText}"; the log shows:\n${await logText()}`);
    const again = page.getByRole('button', { name: '重新切图' });
    await waitFor(again, 'the button "重新切图"');
    check(await again.isEnabled(), 'the button "重新切图" is disabled');
    await waitFor(page.getByRole('button', { name: '打开输出文件夹' }), 'the button "打开输出文件夹"');
    const finished = page.locator('.success').filter({ hasText: '执行完成' }).filter({ visible: true });
    await waitFor(finished.first(), 'a log row with "执行完成" in class "success"');
    {
      // The tab followed the cut: never a running bar beside the log of a
      // finished cut, units that never pass their total, and final cutting
      // counted in places of the tile grid (it goes through transparent
      // ones too, which it never writes).
      const views = await page.evaluate(() => {
        window.cutObserver.disconnect();
        return window.cutViews;
      });
      const running = views.filter((v) => v.stop);
      check(running.length > 0, 'the cut tab never showed the cut running');
      const lying = views.filter((v) => v.stop && v.finishedLog);
      check(lying.length === 0, `the cut tab showed a running cut after the log said it had finished: ${JSON.stringify(lying[0])}`);
      for (const v of views) {
        const units = /(切片位置|预切片|切片) (\d+)\/(\d+)/.exec(v.detail);
        if (units) check(Number(units[2]) <= Number(units[3]), `the detail line "${v.detail}" counts past its total`);
        if (v.detail.startsWith('第 4/7 步')) check(!/ · 切片 \d/.test(v.detail), `final cutting counted as tiles: "${v.detail}"`);
      }
      check(views.at(-1).done && !views.at(-1).stop && views.at(-1).finishedLog, `the cut tab ended with ${JSON.stringify(views.at(-1))}`);
      const lastRunning = running.at(-1);
      console.log(`  ${views.length} views of the cut tab, the last one running: ${lastRunning.bar} ${lastRunning.detail}`);
      await waitForMark(page, entry, '已完成', 'the map cut');
    }
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('.time')].map((t) => ({ time: t.textContent, next: t.nextElementSibling?.className ?? '' })),
    );
    check(rows.length > 1, `only ${rows.length} log rows with a time column`);
    for (const r of rows) {
      check(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(r.time), `a log row's time column reads "${r.time}"`);
      check(['success', 'error', 'log'].includes(r.next), `a log row's text has the class "${r.next}"`);
    }
    check(existsSync(path.join(output, 'demo.html')), 'no demo.html in the output folder');
    const tileCount = countTiles(output);
    check(tileCount > 0, 'no tiles in the output folder');
    console.log(`  ${tileCount} tiles, ${rows.length} log rows`);
    step('reading what the cut made');
    const summary = page.locator('.cut-summary').filter({ visible: true });
    await waitFor(summary, 'the summary of the finished cut');
    const total = (await summary.locator('tfoot td').allInnerTexts()).map((t) => t.trim());
    check(total[0] === '合计' && total[1] === String(tileCount), `the summary's total row reads ${JSON.stringify(total)} for ${tileCount} tiles`);
    const levelRows = await summary.locator('tbody tr').count();
    check(levelRows > 1, `the summary lists ${levelRows} levels`);
    const shownPath = (await summary.locator('.summary-path').innerText()).trim();
    check(shownPath === shown(output), `the summary names the folder "${shownPath}"`);
    await shot(page, '09-cut-done.png');
    step('asking for the output folder in browser mode');
    await summary.getByRole('button', { name: '打开输出文件夹' }).click();
    {
      const { box, text } = await messageBox(page, 'the output folder message');
      check(text === `输出文件夹位于：${shown(output)}`, `the output folder message says "${text}"`);
      await box.getByRole('button', { name: '关闭' }).click();
      await waitGone(box, 'the output folder message');
    }

    // -- the preview --
    step('previewing the tiles');
    await page.getByRole('tab', { name: '结果预览' }).click();
    const frameElement = page.locator('iframe').filter({ visible: true }).first();
    const addressPattern = /^http:\/\/localhost:\d+\/demo\.html\?r=0?\.\d+/;
    await waitUntil(
      page,
      (source) => [...document.querySelectorAll('iframe')].some((f) => new RegExp(source).test(f.src)),
      addressPattern.source,
      'the preview frame to load http://localhost:<port>/demo.html?r=…',
    );
    const firstSrc = await frameElement.getAttribute('src');
    const previewFailed = (what) => () => {
      throw new StepError(
        `${what}; frames: ${JSON.stringify(page.frames().map((f) => f.url()))}; ` +
          `requests to the preview server:\n  ${previewTraffic.join('\n  ')}`,
      );
    };
    // Leaflet adds its tile images while the page's script runs, so the
    // frame's load event waits for every first tile to load or fail.
    const frame = await frameLoaded(frameElement, firstSrc).catch(previewFailed(`the preview frame did not load ${firstSrc}`));
    await frame
      .waitForFunction(() => document.querySelectorAll('.leaflet-tile-loaded').length > 0, null, {
        timeout: STEP_TIMEOUT_MS,
        polling: 200,
      })
      .catch(previewFailed('the preview page showed no loaded tile'));
    {
      // The coordinate system by the names its users know.
      const coord = (await frame.locator('#coord').innerText()).trim();
      const original = (await frame.locator('#original').innerText()).trim();
      check(coord === 'WGS84 / CGCS2000' && original === '（原始坐标系：WGS84）',
        `the preview page says the coordinate system is "${coord}" "${original}"`);
    }
    await until(() => tileAnswers.length >= tileRequests, `an answer to each of the ${tileRequests} tile requests`);
    // The view is wider than the mosaic, so Leaflet also asks for the tiles
    // around it, which the cut did not write: those must be answered 404,
    // every tile the cut wrote 200 as image/png.
    const previewOrigin = new URL(firstSrc).origin;
    const wrong = [];
    let served = 0;
    for (const a of tileAnswers) {
      const rel = new URL(a.url).pathname;
      const onDisk = existsSync(path.join(output, ...rel.split('/')));
      if (!a.url.startsWith(previewOrigin + '/tiles/')) wrong.push(`not from the preview server: ${a.url}`);
      else if (onDisk && (a.status !== 200 || !a.type.startsWith('image/png'))) wrong.push(`${a.status} ${a.type} for the cut's tile ${rel}`);
      else if (!onDisk && a.status !== 404) wrong.push(`${a.status} for ${rel}, which the cut did not write`);
      if (onDisk && a.status === 200) served++;
    }
    check(wrong.length === 0, `wrong tile answers:\n  ${wrong.join('\n  ')}`);
    check(served > 0, 'the preview loaded none of the cut\'s tiles');
    console.log(`  ${tileAnswers.length} tile requests: ${served} tiles of the cut answered 200, ${tileAnswers.length - served} outside it answered 404`);
    await shot(page, '10-preview.png');
    step('clicking the preview tab again reloads the page');
    await page.getByRole('tab', { name: '结果预览' }).click();
    await waitUntil(
      page,
      ({ source, first }) => [...document.querySelectorAll('iframe')].some((f) => new RegExp(source).test(f.src) && f.src !== first),
      { source: addressPattern.source, first: firstSrc },
      'a fresh "?r=" address in the preview frame',
    );
    const secondSrc = await frameElement.getAttribute('src');
    await frameLoaded(frameElement, secondSrc).catch(onTimeout(`the preview frame did not load ${secondSrc}`));

    await basemapFlow(page, frameElement, shot);
    await pmtilesFlow(page, frameElement, output, shot, () => tileAnswers.splice(0));

    // -- delete the map --
    step('deleting the map');
    await page.getByRole('button', { name: '删除此地图' }).click();
    {
      const { box, text } = await messageBox(page, 'the delete confirmation');
      check(
        text === '确定删除此地图吗？此操作只会删除配置文件，输出结果和源图文件夹不会被删除。',
        `the delete confirmation says "${text}"`,
      );
      await shot(page, '11-delete-confirm.png');
      await box.getByRole('button', { name: '确定' }).click();
      await waitGone(box, 'the delete confirmation');
    }
    await toast(page, '地图删除成功');
    await waitGone(page.getByText('当前地图：', { exact: false }), 'the task panel');
    await waitFor(page.locator('#welcomeDiv'), 'the home panel');
    await waitFor(page.getByText('暂无地图，请先添加地图', { exact: true }), 'the empty hint after the deletion');
    await waitGone(listEntry(page, MAP_NAME), `the list entry "${MAP_NAME}"`);
    const homeEntry = listEntry(page, '首页');
    const homeBackground = await backgroundOf(homeEntry);
    check(homeBackground === 'rgb(236, 245, 255)', `"首页" is not shown selected (background ${homeBackground})`);
    check(!existsSync(path.join(home, 'tasks', String(taskId))), `the map's folder tasks/${taskId} is still there`);
    check(existsSync(path.join(output, 'demo.html')), 'the deletion removed the output');
    await shot(page, '12-deleted.png');

    await controlFlows(page, home, server, shot);

    check(pageErrors.length === 0, `errors thrown in the page:\n${pageErrors.join('\n')}`);
  } catch (error) {
    if (page) await page.screenshot({ path: path.join(args.shots, 'failure.png') }).catch(() => {});
    if (pageErrors.length) error.message += `\nerrors thrown in the page:\n${pageErrors.join('\n')}`;
    throw error;
  } finally {
    await context.close().catch(() => {});
    rmSync(userData, { recursive: true, force: true });
    scratch.delete(userData);
  }
}

// ---- a cut into PMTiles ----

// Switches the map to PMTiles, cuts it again over the folder result, reads
// every tile of the folder cut back out of the archive with the pmtiles
// package (byte for byte), then removes the folder's tiles and previews the
// map: the page reads every tile out of the archive by range requests.
// Then the output folder is published on plain web servers of the run's
// own: one with range support shows the tiles, one without shows a clear
// message instead of a blank map.
async function pmtilesFlow(page, frameElement, output, shot, takeTileAnswers) {
  step('PMTiles: choosing the output format');
  await page.getByRole('tab', { name: '参数设置' }).click();
  await formItem(page, '输出格式').locator('.el-select').click();
  const option = page.locator('.el-select-dropdown__item').filter({ visible: true }).filter({ hasText: 'PMTiles' });
  await waitFor(option, 'the option PMTiles of the output format');
  await option.click();
  await waitGone(option, 'the output format list');
  await page.getByRole('button', { name: '保存修改' }).click();
  await toast(page, '地图保存成功');
  await waitGone(page.getByText('提示：修改后记得保存', { exact: true }), 'the unsaved-changes hint');

  step('PMTiles: cutting again');
  await page.getByRole('tab', { name: '开始切图' }).click();
  await page.getByRole('button', { name: '重新切图' }).click();
  {
    const { box, text } = await messageBox(page, 'the re-cut confirmation');
    check(text === '重新切图将覆盖上次的切图结果，确定继续吗？', `the re-cut confirmation says "${text}"`);
    await box.getByRole('button', { name: '确定' }).click();
    await waitGone(box, 'the re-cut confirmation');
  }
  const archive = path.join(output, `${MAP_NAME}.pmtiles`);
  const summaryArchive = page.locator('.summary-archive').filter({ visible: true });
  await summaryArchive.waitFor({ state: 'visible', timeout: CUT_TIMEOUT_MS }).catch(() => {
    throw new StepError('the cut into PMTiles did not end with a summary naming its archive');
  });
  const shownArchive = (await summaryArchive.innerText()).trim();
  check(shownArchive === shown(archive), `the summary names the archive "${shownArchive}", expected "${shown(archive)}"`);
  check(existsSync(archive), `no ${archive}`);
  await shot(page, '13-pmtiles-cut.png');

  step('PMTiles: reading every tile back with the pmtiles package');
  const tilesDir = path.join(output, 'tiles');
  let compared = 0;
  for (const level of readdirSync(tilesDir)) {
    for (const file of readdirSync(path.join(tilesDir, level))) {
      const [x, y] = file.replace(/\.png$/, '').split('_').map(Number);
      const got = await readPmtilesTile(archive, Number(level), x, y);
      check(got !== undefined, `the archive has no tile ${level}/${file}`);
      const want = readFileSync(path.join(tilesDir, level, file));
      check(Buffer.compare(Buffer.from(got), want) === 0, `the archive's tile ${level}/${file} differs from the folder's`);
      compared++;
    }
  }
  const { header } = await readPmtilesTile(archive, 0, 0, 0, { withHeader: true });
  check(Number(header.numAddressedTiles) === compared, `the archive addresses ${header.numAddressedTiles} tiles, the folder holds ${compared}`);
  console.log(`  ${compared} tiles read back from ${path.basename(archive)}, ${statSync(archive).size} bytes`);
  // From here on every tile must come out of the archive.
  rmSync(tilesDir, { recursive: true, force: true });

  step('PMTiles: previewing the archive');
  takeTileAnswers();
  const archiveAnswers = [];
  const onArchive = (r) => {
    if (/\.pmtiles(\?|$)/.test(r.url())) archiveAnswers.push(r.status());
  };
  page.on('response', onArchive);
  await page.getByRole('tab', { name: '结果预览' }).click();
  await waitUntil(
    page,
    () => [...document.querySelectorAll('iframe')].some((f) => /\/demo\.html\?r=/.test(f.src)),
    null,
    'the preview frame to point at demo.html',
  );
  const src = await frameElement.getAttribute('src');
  const frame = await frameLoaded(frameElement, src).catch(onTimeout(`the preview frame did not load ${src}`));
  await frame.waitForFunction(drawnTiles, null, { timeout: STEP_TIMEOUT_MS, polling: 200 })
    .catch(onTimeout('the preview drew no tile out of the archive'));
  page.off('response', onArchive);
  check(archiveAnswers.length > 0 && archiveAnswers.every((status) => status === 206),
    `the preview server answered the page's archive requests ${JSON.stringify(archiveAnswers)}`);
  console.log(`  ${await frame.evaluate(drawnTiles)} tiles drawn from ${archiveAnswers.length} range requests of the archive`);
  await shot(page, '14-pmtiles-preview.png');

  await publishedPmtilesFlow(page, output, shot);
}

// How many of the cut's tiles the page shows with pixels that are not
// all transparent (0 for none). Runs in the page.
function drawnTiles() {
  const canvas = document.createElement('canvas');
  const context = canvas.getContext('2d', { willReadFrequently: true });
  let drawn = 0;
  for (const img of document.querySelectorAll('.vs-cut-layer img')) {
    if (!img.complete || img.naturalWidth === 0 || img.style.visibility === 'hidden') continue;
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.drawImage(img, 0, 0);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    for (let i = 3; i < pixels.length; i += 4) {
      if (pixels[i] > 0) {
        drawn++;
        break;
      }
    }
  }
  return drawn;
}

// The PMTiles output folder as published on a static web server of the
// run's own: with range support the page draws the archive's tiles under
// the map's name and offers the archive's address; without, it says why
// it has no tiles.
async function publishedPmtilesFlow(page, output, shot) {
  const visitor = await page.context().newPage();
  const errors = [];
  visitor.on('pageerror', (e) => errors.push(String(e)));
  try {
    step('PMTiles: the output folder on a web server with range requests');
    const ranged = await startStaticServer(output, { ranges: true });
    try {
      await visitor.goto(`${ranged.origin}/demo.html`, { waitUntil: 'load' });
      await visitor.waitForFunction(drawnTiles, null, { timeout: STEP_TIMEOUT_MS, polling: 200 })
        .catch(onTimeout(`the published page drew no tile; requests:\n  ${ranged.requests.join('\n  ')}`));
      const title = await visitor.title();
      check(title === MAP_NAME, `the published page's title is "${title}"`);
      check(await visitor.locator('#problem').isHidden(), `the published page says "${await visitor.locator('#problem').innerText()}"`);
      const address = await visitor.locator('#archive-address').inputValue();
      check(address === `${ranged.origin}/${encodeURIComponent(`${MAP_NAME}.pmtiles`)}`, `the page offers the archive's address "${address}"`);
      check(ranged.requests.some((r) => r.startsWith('206 ') && r.includes('.pmtiles')), 'the page made no range request of the archive');
      console.log(`  ${await visitor.evaluate(drawnTiles)} tiles drawn, ${ranged.requests.length} requests`);
      await shot(visitor, '15-pmtiles-published.png');
    } finally {
      await ranged.close();
    }

    step('PMTiles: the output folder on a web server without range requests');
    const plain = await startStaticServer(output, { ranges: false });
    try {
      await visitor.goto(`${plain.origin}/demo.html`, { waitUntil: 'load' });
      const problem = visitor.locator('#problem');
      await problem.waitFor({ state: 'visible', timeout: STEP_TIMEOUT_MS })
        .catch(onTimeout('the page without range requests showed no message'));
      const text = await problem.innerText();
      check(text.includes('不支持范围请求') && text.includes(`${MAP_NAME}.pmtiles`), `the page without range requests says "${text}"`);
      check((await visitor.evaluate(drawnTiles)) === 0, 'the page without range requests drew tiles');
      await shot(visitor, '16-pmtiles-no-ranges.png');
    } finally {
      await plain.close();
    }
    check(errors.length === 0, `errors thrown in the published page:\n${errors.join('\n')}`);
  } finally {
    await visitor.close();
  }
}

// ---- the preview on a basemap ----

// Sets a basemap in the preview tab (a tile server of the run's own), checks
// that the page asks it for tiles under the cut's, that the opacity slider
// and "缩放到地图范围" do their work, and that clearing the basemap ends the
// requests. The preview tab is open and its frame loaded.
async function basemapFlow(page, frameElement, shot) {
  step('basemap: starting a tile server');
  const tiles = await startTileServer();
  try {
    const bar = page.locator('.basemap-bar');
    await waitFor(bar, 'the basemap field above the preview');
    check((await bar.innerText()).includes('底图'), `the basemap field reads "${await bar.innerText()}"`);
    const field = bar.locator('input');
    check((await field.inputValue()) === '', `the basemap field starts with "${await field.inputValue()}"`);

    step('basemap: refusing an address without {z}, {x} and {y}');
    await field.fill('http://127.0.0.1:1/tiles.png');
    await bar.getByRole('button', { name: '保存' }).click();
    {
      const { box, text } = await messageBox(page, 'the refused basemap alert');
      const expected = '底图保存失败：底图地址无效：须为包含 {z}、{x}、{y} 的 http(s) 地址';
      check(text === expected, `the refused basemap alert says "${text}"`);
      await closeBox(box);
    }
    check((await backEndJson(page, 'GetBasemapUrl', [])) === '', 'a refused basemap was stored');

    step('basemap: saving the tile server as the basemap');
    await field.fill(tiles.urlTemplate);
    const before = await frameElement.getAttribute('src');
    await bar.getByRole('button', { name: '保存' }).click();
    await toast(page, '底图已保存');
    check((await backEndJson(page, 'GetBasemapUrl', [])) === tiles.urlTemplate, 'GetBasemapUrl does not give the saved basemap');
    const withBasemap = `#basemap=${encodeURIComponent(tiles.urlTemplate)}`;
    await waitUntil(
      page,
      ({ before, fragment }) => [...document.querySelectorAll('iframe')].some((f) => f.src !== before && f.src.endsWith(fragment)),
      { before, fragment: withBasemap },
      `the preview frame to reload with "${withBasemap}"`,
    );
    const src = await frameElement.getAttribute('src');
    const frame = await frameLoaded(frameElement, src).catch(onTimeout(`the preview frame did not load ${src}`));
    await until(() => tiles.requests() > 0, 'the preview page to ask the tile server for basemap tiles');
    await frame
      .waitForFunction(() => document.querySelectorAll('.vs-basemap-layer .leaflet-tile-loaded').length > 0, null, {
        timeout: STEP_TIMEOUT_MS,
        polling: 200,
      })
      .catch(onTimeout('no basemap tile was shown'));
    const layers = await frame.evaluate(() => {
      const z = (cls) => Number(getComputedStyle(document.querySelector(cls)).zIndex);
      return { basemap: z('.vs-basemap-layer'), cut: z('.vs-cut-layer') };
    });
    check(layers.basemap < layers.cut, `the basemap is not under the cut's tiles (z-index ${JSON.stringify(layers)})`);
    console.log(`  ${tiles.requests()} basemap tile requests`);

    step('basemap: the opacity slider');
    const slider = frame.locator('#opacity');
    await waitFor(frame.locator('.vs-panel label').filter({ hasText: '切片不透明度' }), 'the label "切片不透明度"');
    const opacityOf = () =>
      frame.evaluate(() => ({
        layer: getComputedStyle(document.querySelector('.vs-cut-layer')).opacity,
        shown: document.getElementById('opacity-value').textContent,
      }));
    let opacity = await opacityOf();
    check(opacity.layer === '1' && opacity.shown === '100%', `the cut's layer starts at ${JSON.stringify(opacity)}`);
    // A range input cannot be typed into: it is moved by the keyboard.
    await slider.focus();
    for (let i = 0; i < 6; i++) await slider.press('PageDown');
    await frame.waitForFunction(() => document.getElementById('opacity').value !== '100', null, { timeout: STEP_TIMEOUT_MS });
    const value = Number(await slider.inputValue());
    opacity = await opacityOf();
    check(value < 100 && Math.abs(Number(opacity.layer) - value / 100) < 1e-6 && opacity.shown === `${value}%`,
      `at ${value} the slider shows ${JSON.stringify(opacity)}`);
    await shot(page, '10b-preview-basemap.png');

    step('basemap: zooming to the mosaic');
    {
      // Over a basemap: out to level 0, in two levels past the drawing level.
      const limits = await frame.evaluate(() => [window.previewMap.getMinZoom(), window.previewMap.getMaxZoom()]);
      check(limits[0] === 0 && limits[1] === Number(LEVEL) + 2, `over the basemap the preview zooms over levels ${JSON.stringify(limits)}`);
    }
    const expected = mosaicBounds();
    const given = await frame.evaluate(() =>
      Object.fromEntries(['west', 'south', 'east', 'north'].map((k) => [k, Number(document.getElementById(`value-${k}`).textContent)])),
    );
    for (const key of Object.keys(expected)) {
      check(Math.abs(given[key] - expected[key]) < 1e-9, `the page's ${key} is ${given[key]}, expected ${expected[key]}`);
    }
    const viewShowsMosaic = ({ west, south, east, north }) => {
      const view = window.previewMap.getBounds();
      const c = window.previewMap.getCenter();
      const inside = c.lng > west && c.lng < east && c.lat > south && c.lat < north;
      return inside && view.intersects([[south, west], [north, east]]);
    };
    // Somewhere far from the mosaic first, at the same level.
    await frame.evaluate(({ north, east }) => {
      window.previewMap.setView([north + 0.5, east + 0.5], window.previewMap.getZoom(), { animate: false });
    }, expected);
    check(!(await frame.evaluate(viewShowsMosaic, expected)), 'the view did not move away from the mosaic');
    await frame.getByRole('button', { name: '缩放到地图范围' }).click();
    await frame
      .waitForFunction(viewShowsMosaic, expected, { timeout: STEP_TIMEOUT_MS, polling: 200 })
      .catch(onTimeout('"缩放到地图范围" did not bring the mosaic into view'));

    step('basemap: clearing it ends the requests');
    const beforeClear = await frameElement.getAttribute('src');
    await bar.getByRole('button', { name: '清除' }).click();
    await toast(page, '底图已清除');
    check((await backEndJson(page, 'GetBasemapUrl', [])) === '', 'the cleared basemap is still stored');
    check((await field.inputValue()) === '', 'the basemap field is not empty after clearing');
    await waitUntil(
      page,
      (before) => [...document.querySelectorAll('iframe')].some((f) => f.src !== before && f.src.endsWith('#basemap=')),
      beforeClear,
      'the preview frame to reload without a basemap',
    );
    const clearedSrc = await frameElement.getAttribute('src');
    const cleared = await frameLoaded(frameElement, clearedSrc).catch(onTimeout(`the preview frame did not load ${clearedSrc}`));
    {
      const limit = await cleared.evaluate(() => window.previewMap.getMaxZoom());
      check(limit === Number(LEVEL), `without a basemap the preview zooms in to level ${limit}`);
    }
    const requests = tiles.requests();
    // Another level makes every layer there is ask for tiles: only the
    // cut's may. Its tiles settled (loaded or refused) stand for the
    // requests of that move having been made.
    const level = await cleared.evaluate(() => {
      const map = window.previewMap;
      const z = map.getZoom() < map.getMaxZoom() ? map.getZoom() + 1 : map.getZoom() - 1;
      map.setZoom(z, { animate: false });
      return z;
    });
    await cleared
      .waitForFunction(
        (z) => {
          const imgs = [...document.querySelectorAll('.vs-cut-layer img')];
          return window.previewMap.getZoom() === z && imgs.length > 0 && imgs.every((i) => i.complete) &&
            document.querySelectorAll('.vs-cut-layer img.leaflet-tile-loaded').length > 0;
        },
        level,
        { timeout: STEP_TIMEOUT_MS, polling: 200 },
      )
      .catch(onTimeout(`the cut's tiles of level ${level} did not settle`));
    check((await cleared.locator('.vs-basemap-layer').count()) === 0, 'the page still has a basemap layer');
    check(tiles.requests() === requests, `the page asked for ${tiles.requests() - requests} basemap tiles after the basemap was cleared`);
  } finally {
    await tiles.close();
  }
}

// ---- control of running cuts ----

const STOP_QUESTION = '确定停止切图吗？已完成的部分会保留，再次开始时将从中断处继续。';
const STOPPED_TEXT = '切图已停止，再次开始将从中断处继续。';
const DELETE_CUTTING_QUESTION =
  '该地图正在切图，删除将先停止切图。确定删除此地图吗？此操作只会删除配置文件，输出结果和源图文件夹不会被删除。';
const QUIT_CUTTING_QUESTION = '正在切图，退出将先停止切图。确定退出程序？';

async function backEndJson(page, op, args) {
  const { status, body } = await callBackEnd(page, op, args);
  check(status === 200, `${op} answered ${status}: ${body}`);
  return JSON.parse(body);
}

// A map with valid settings and compression on, made through the back end
// (the settings form has had its own steps), then opened in the page.
async function openNewMap(page, home, name) {
  const output = path.join(home, `output-${name.replace(/\W+/g, '') || 'map'}-${Date.now()}`);
  mkdirSync(output, { recursive: true });
  const id = await backEndJson(page, 'CreateTask', [{ Name: name, OriginalLevel: Number(LEVEL) }]);
  const record = await backEndJson(page, 'GetTaskInfo', [id]);
  await backEndJson(page, 'UpdateTask', [{
    ...record,
    CoordinateSystem: 'wgs84',
    StartLng: Number(LNG),
    StartLat: Number(LAT),
    SourcePath: shown(path.join(home, 'mosaic-source')),
    OutputPath: shown(output),
    Compress: true,
  }]);
  await page.reload({ waitUntil: 'load' });
  const entry = page.locator('.task-item').filter({ hasText: name });
  await waitFor(entry, `the list entry "${name}"`);
  await entry.click();
  await waitUntil(page, (n) => document.body.innerText.includes(`当前地图：${n}`), name, `the panel of "${name}"`);
  await page.getByRole('tab', { name: '开始切图' }).click();
  return { id, entry };
}

// Starts (or resumes) the cut with the button `label` and waits until it is
// held in compression and the page shows it running: the stop button, the
// detail line and the mark in the task list.
async function startHeldCut(page, home, map, label) {
  const { entry } = map;
  await page.getByRole('button', { name: label }).click();
  await until(
    () => {
      const record = recordOf(home, map.id);
      return record?.stepCode === HELD_STEP && record.done > 0;
    },
    'the cut to reach its compression step',
    CUT_TIMEOUT_MS,
  );
  const stop = page.getByRole('button', { name: '停止切图' });
  await waitFor(stop, 'the button "停止切图"');
  await waitUntil(
    page,
    () => {
      const b = [...document.querySelectorAll('.stop-button')].find((e) => e.offsetParent);
      return b && !b.disabled;
    },
    null,
    'the button "停止切图" to be enabled',
  );
  await waitUntil(
    page,
    () => /^第 5\/7 步 · /.test(document.querySelector('.cut-detail')?.textContent ?? ''),
    null,
    'the detail line of the compression step',
  );
  await waitFor(entry.locator('.task-cutting'), 'the mark of the map being cut in the task list');
  return stop;
}

// Until the held cut of map `id` has left its step (or its map is gone).
async function untilEnded(home, id, what) {
  await until(() => recordOf(home, id)?.stepCode !== HELD_STEP, `${what} to end the held cut`);
}

async function controlFlows(page, home, server, shot) {

  // -- stop a cut, then resume it --
  step('stop a cut: starting a cut held in compression');
  const stopMap = await openNewMap(page, home, '停止测试 e2e');
  const stop = await startHeldCut(page, home, stopMap, '开始切图');
  const detail = (await page.locator('.cut-detail').innerText()).trim();
  console.log(`  held: ${detail}`);
  await shot(page, '13-cut-held.png');
  step('stop a cut: stopping it');
  await stop.click();
  {
    const { box, text } = await messageBox(page, 'the stop confirmation');
    check(text === STOP_QUESTION, `the stop confirmation says "${text}"`);
    await shot(page, '14-stop-confirm.png');
    await box.getByRole('button', { name: '确定' }).click();
    await waitGone(box, 'the stop confirmation');
  }
  await waitFor(page.getByText(STOPPED_TEXT, { exact: true }), `the text "${STOPPED_TEXT}"`);
  await waitFor(page.getByRole('button', { name: '继续切图' }), 'the button "继续切图"');
  await untilEnded(home, stopMap.id, 'the stop');
  const stopped = await backEndJson(page, 'GetTaskProgress', [stopMap.id]);
  check(stopped.step === '已停止' && stopped.stepCode === 'stopped',
    `the stopped cut's record reads step "${stopped.step}", code "${stopped.stepCode}"`);
  check((await backEndJson(page, 'GetRunningCutTask', [])) === 0, 'a cut still runs after the stop');
  await waitGone(stopMap.entry.locator('.task-cutting'), 'the mark of the stopped map in the task list');
  // The stop asked for is no error: no box reports it.
  const boxes = await page.locator('.el-message-box').filter({ visible: true }).count();
  check(boxes === 0, `${boxes} message box(es) shown after the stop`);
  check((await logTextOf(page)).includes('切图已停止'), 'the log does not say "切图已停止"');
  // The bar stays where the cut stopped, with the time it used.
  {
    const bar = page.locator('.cut-progress').filter({ visible: true });
    await waitFor(bar, 'the bar of the stopped cut');
    const barText = (await bar.innerText()).trim();
    check(barText === `${stopped.percent}%`, `the bar of the stopped cut reads "${barText}", its record ${stopped.percent}%`);
    const used = (await page.locator('.stopped-used').innerText()).trim();
    check(/^已用 \d+秒$/.test(used), `the stopped cut's time reads "${used}"`);
  }
  await waitForMark(page, stopMap.entry, '已停止', 'the stopped map');
  await shot(page, '15-stopped.png');

  // -- resume: the earlier run's time counts --
  step('resume: the time of the earlier run is counted and named');
  const resumedStop = await startHeldCut(page, home, stopMap, '继续切图');
  {
    const record = recordOf(home, stopMap.id);
    check(record.earlierMs >= 1000 && record.elapsedMs >= record.earlierMs,
      `the resumed cut's record says elapsedMs ${record.elapsedMs}, earlierMs ${record.earlierMs}`);
    await waitUntil(
      page,
      () => /^第 5\/7 步 · .*已用 .+（含之前 \d+(秒|分\d+秒)）/.test(document.querySelector('.cut-detail')?.textContent ?? ''),
      null,
      'the earlier run\'s time in the detail line',
    );
    console.log(`  resumed: ${(await page.locator('.cut-detail').innerText()).trim()}`);
  }
  await shot(page, '15b-resumed.png');

  // -- a stop that comes after the cut has ended --
  step('stop a cut that ends meanwhile: answered kindly');
  await resumedStop.click();
  {
    const { box, text } = await messageBox(page, 'the stop confirmation');
    check(text === STOP_QUESTION, `the stop confirmation says "${text}"`);
    // The cut ends while the question is open (here: stopped from elsewhere).
    const elsewhere = await callBackEnd(page, 'StopCutTiles', [stopMap.id]);
    check(elsewhere.status === 200, `the stop from elsewhere answered ${elsewhere.status}: ${elsewhere.body}`);
    await untilEnded(home, stopMap.id, 'the stop from elsewhere');
    await box.getByRole('button', { name: '确定' }).click();
    await waitGone(box, 'the stop confirmation');
  }
  await toast(page, '切图已经结束');
  await waitFor(page.getByText(STOPPED_TEXT, { exact: true }), `the text "${STOPPED_TEXT}"`);
  {
    const boxes = await page.locator('.el-message-box').filter({ visible: true }).count();
    check(boxes === 0, `${boxes} message box(es) shown for a stop of a cut that had ended`);
  }
  await waitForMark(page, stopMap.entry, '已停止', 'the map stopped elsewhere');
  await shot(page, '15c-stop-after-end.png');

  // -- delete while cutting --
  step('delete while cutting: resuming the stopped cut');
  await startHeldCut(page, home, stopMap, '继续切图');
  step('delete while cutting: deleting the map');
  await page.getByRole('button', { name: '删除此地图' }).click();
  {
    const { box, text } = await messageBox(page, 'the delete confirmation of a map being cut');
    check(text === DELETE_CUTTING_QUESTION, `the delete confirmation says "${text}"`);
    await shot(page, '16-delete-cutting-confirm.png');
    await box.getByRole('button', { name: '确定' }).click();
    await waitGone(box, 'the delete confirmation');
  }
  await toast(page, '地图删除成功');
  await waitGone(page.getByText('当前地图：', { exact: false }), 'the task panel');
  await untilEnded(home, stopMap.id, 'the deletion');
  check((await backEndJson(page, 'GetRunningCutTask', [])) === 0, 'a cut still runs after the deletion');
  check(!existsSync(path.join(home, 'tasks', String(stopMap.id))), `the map's folder tasks/${stopMap.id} is still there`);
  await waitGone(stopMap.entry, 'the list entry of the deleted map');

  // -- quit while cutting (ends the server) --
  step('quit while cutting: starting a cut held in compression');
  const quitMap = await openNewMap(page, home, '退出测试 e2e');
  await startHeldCut(page, home, quitMap, '开始切图');
  step('quit while cutting: quitting');
  await page.locator('.title-quit').click();
  {
    const { box, text } = await messageBox(page, 'the quit confirmation while cutting');
    check(text === QUIT_CUTTING_QUESTION, `the quit confirmation says "${text}"`);
    await shot(page, '17-quit-confirm.png');
    await box.getByRole('button', { name: '确定' }).click();
  }
  await waitFor(page.getByText('程序已退出，可以关闭此页面。', { exact: true }), 'the text "程序已退出，可以关闭此页面。"');
  await shot(page, '18-quit.png');
  const exit = await Promise.race([
    server.exitPromise,
    new Promise((resolve) => setTimeout(() => resolve(null), SERVER_EXIT_TIMEOUT_MS)),
  ]);
  check(exit !== null, `the server did not end within ${SERVER_EXIT_TIMEOUT_MS / 1000} s of Quit`);
  check(exit.code === 0, `the server ended with ${JSON.stringify(exit)} after Quit`);
  await untilEnded(home, quitMap.id, 'quitting');
  const record = JSON.parse(readFileSync(path.join(home, 'tasks', String(quitMap.id), 'progress.json'), 'utf8'));
  check(record.step === '已停止' && record.stepCode === 'stopped',
    `after Quit the cut's record reads step "${record.step}", code "${record.stepCode}"`);
}

function logTextOf(page) {
  return page.locator('.logs-box').filter({ visible: true }).first().innerText().catch(() => '');
}

// Temporary folders to remove when the run is interrupted.
const scratch = new Set();

async function main() {
  let args;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (error) {
    console.error(error.message);
    return 2;
  }
  const home = mkdtempSync(path.join(os.tmpdir(), 'velto-e2e-home-'));
  scratch.add(home);
  if (args.wine) shown = windowsPathOf;
  const server = new Server(args.binary, home, { wine: args.wine });
  const stopNow = () => {
    server.killNow();
    for (const dir of scratch) rmSync(dir, { recursive: true, force: true });
    process.exit(130);
  };
  process.on('SIGINT', stopNow);
  process.on('SIGTERM', stopNow);
  process.on('exit', () => server.killNow());
  console.log(`working root ${home}`);
  console.log(`screenshots  ${args.shots}`);
  let failed = false;
  try {
    await run(args, home, server);
    console.log('e2e: all steps passed');
  } catch (error) {
    failed = true;
    console.error(`\ne2e FAILED at step "${currentStep}": ${error instanceof StepError ? error.message : error.stack ?? error}`);
    const failureShot = path.join(args.shots, 'failure.png');
    if (existsSync(failureShot)) console.error(`screenshot of the failure: ${failureShot}`);
    const tail = server.output.slice(-40);
    if (tail.length) console.error(`last lines of the server:\n${tail.join('\n')}`);
    // A program that crashed under Wine: the crash handler's report (the
    // exception and the backtrace) comes before the process list above.
    const crash = server.output.findIndex((l) => l.includes('Unhandled exception'));
    if (crash >= 0) {
      console.error(`the crash report:\n${server.output.slice(crash, crash + 80).join('\n')}`);
    }
  } finally {
    await server.stop();
    if (args.keep || failed) console.log(`working root kept: ${home}`);
    else rmSync(home, { recursive: true, force: true });
  }
  writeFileSync(path.join(args.shots, 'result.txt'), failed ? `failed at: ${currentStep}\n` : 'passed\n');
  return failed ? 1 : 0;
}

process.exitCode = await main();
