// Converts the fixture page and Mermaid's own README with the built velkor
// and opens them in Chromium. The CDN addresses of the pages are served from
// node_modules; any other outside request fails the test, save the README's
// own pictures.
//   node run.mjs <velkor binary> <fixture folder>
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = path.join(here, 'node_modules');
const [velkor, fixtures] = process.argv.slice(2);

function fail(message) {
  console.error(`FAIL: ${message}`);
  process.exitCode = 1;
}

if (!velkor || !fixtures) {
  console.error('usage: node run.mjs <velkor binary> <fixture folder>');
  process.exit(2);
}
if (!fs.existsSync(path.join(modules, 'playwright-core'))) {
  console.error(`FAIL: ${modules} is missing; run "npm ci" in ${here} (setup.sh does)`);
  process.exit(1);
}
const { chromium } = await import('playwright-core');

// Package prefixes of the CDN addresses in the page, and where they are served from.
const CDN = [
  ['https://cdn.jsdelivr.net/npm/mermaid@10.9.1/', path.join(modules, 'mermaid')],
  ['https://cdn.jsdelivr.net/npm/mathjax@3/', path.join(modules, 'mathjax')],
  ['https://cdn.jsdelivr.net/npm/wavedrom@3.5.0/', path.join(modules, 'wavedrom')],
];
const EXPECTED_SCRIPTS = [
  'https://cdn.jsdelivr.net/npm/mermaid@10.9.1/dist/mermaid.esm.min.mjs',
  'https://cdn.jsdelivr.net/npm/mathjax@3/es5/tex-mml-chtml.js',
  'https://cdn.jsdelivr.net/npm/wavedrom@3.5.0/skins/default.js',
  'https://cdn.jsdelivr.net/npm/wavedrom@3.5.0/skins/narrow.js',
  'https://cdn.jsdelivr.net/npm/wavedrom@3.5.0/wavedrom.min.js',
];
const TYPES = {
  '.js': 'text/javascript', '.mjs': 'text/javascript', '.json': 'application/json',
  '.woff': 'font/woff', '.woff2': 'font/woff2', '.css': 'text/css',
};

function convert(work, args) {
  const run = spawnSync(velkor, ['pagewright', ...args],
    { cwd: work, encoding: 'utf8', env: { PATH: process.env.PATH, HOME: work, LANG: 'C.UTF-8' } });
  if (run.status !== 0) throw new Error(`velkor failed (${run.status}): ${run.stderr}`);
}

// The first line of each Mermaid element's source, as the page holds it.
function mermaidFirstLines(html) {
  return [...html.matchAll(/<div class="mermaid">\s*([^\n]*)/g)].map((m) => m[1]);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pagewright-browser-'));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pagewright-chromium-'));
let context;
try {
  for (const name of fs.readdirSync(fixtures)) fs.copyFileSync(path.join(fixtures, name), path.join(work, name));
  fs.writeFileSync(path.join(work, 'config.yaml'),
    'config:\n  output_path: "site"\n  embed_images: true\n  watermark_enable: true\n  watermark_text: "Draft #2"\n');
  convert(work, ['-c', 'config.yaml', '-f', 'release-notes.md']);
  const pagePath = path.join(work, 'site', 'release-notes_2.3.1_Draft_2.html');
  const html = fs.readFileSync(pagePath, 'utf8');
  fs.copyFileSync(path.join(modules, 'mermaid', 'README.md'), path.join(work, 'mermaid-readme.md'));
  convert(work, ['-f', 'mermaid-readme.md', '-o', 'readme']);
  const readmePath = path.join(work, 'readme', 'mermaid-readme.html');

  const scripts = [...html.matchAll(/(?:src="|from ')(https:[^"']+)/g)].map((m) => m[1]);
  if (JSON.stringify(scripts) !== JSON.stringify(EXPECTED_SCRIPTS)) {
    fail(`page scripts are ${JSON.stringify(scripts)}`);
  }

  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const outside = [];
  const served = new Set();
  await context.route('**/*', async (route) => {
    const url = route.request().url();
    if (url.startsWith('file://')) return route.continue();
    const hit = CDN.find(([prefix]) => url.startsWith(prefix));
    if (!hit) {
      outside.push({ url, type: route.request().resourceType() });
      return route.abort();
    }
    const rel = decodeURIComponent(new URL(url).pathname.slice(new URL(hit[0]).pathname.length));
    const file = path.join(hit[1], rel);
    if (!file.startsWith(hit[1] + path.sep) || !fs.existsSync(file)) {
      outside.push({ url: `${url} (not in the package)`, type: 'script' });
      return route.fulfill({ status: 404, body: '' });
    }
    served.add(url);
    return route.fulfill({
      status: 200,
      body: fs.readFileSync(file),
      headers: {
        'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'access-control-allow-origin': '*',
      },
    });
  });

  const page = context.pages()[0] ?? await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`file://${pagePath}`, { waitUntil: 'load' });

  const check = async (what, fn, arg) => {
    try {
      await page.waitForFunction(fn, arg, { timeout: 30000 });
      console.log(`ok: ${what}`);
    } catch {
      fail(what);
    }
  };
  // Every element drawn; Mermaid draws its error diagram ("Syntax error in
  // text") in place of one that it cannot read.
  const checkMermaid = async (what, firstLines) => {
    await check(`${what}: all ${firstLines.length} drawn`, (n) => {
      const divs = [...document.querySelectorAll('div.mermaid')];
      return divs.length === n && divs.every((d) => d.querySelector('svg'));
    }, firstLines.length);
    const broken = await page.evaluate(() => [...document.querySelectorAll('div.mermaid')].flatMap((d, i) => {
      const svg = d.querySelector('svg');
      return svg && svg.getAttribute('aria-roledescription') !== 'error' && !d.textContent.includes('Syntax error')
        ? [] : [i];
    }));
    if (broken.length) fail(`${what}: Mermaid error in ${broken.map((i) => `"${firstLines[i]}"`).join(', ')}`);
    else console.log(`ok: ${what}: no Mermaid error`);
  };
  await checkMermaid('the Mermaid diagrams', mermaidFirstLines(html));
  await check('the class diagram shows the stereotype as written', () =>
    [...document.querySelectorAll('div.mermaid svg')].some((svg) => svg.textContent.includes('«Interface»')));
  await check('an HTML label and an edge label as written', () => {
    const svg = document.querySelector('div.mermaid svg');
    return svg && svg.querySelector('b')?.textContent === 'Render' && svg.textContent.includes('x < y & z');
  });
  await check('the WaveDrom script renders', () => !!document.querySelector('[id^="WaveDrom_Display_"] svg'));
  await check('every formula becomes an mjx-container', () => {
    const text = document.querySelector('article').innerText;
    return document.querySelectorAll('article mjx-container').length === 3 &&
      !document.querySelector('mjx-merror') && !text.includes('\\(') && !text.includes('$$');
  });
  await check('the embedded image has a natural width', () => {
    const img = document.querySelector('img[alt="Status chart"]');
    return img && img.complete && img.naturalWidth > 0 && img.src.startsWith('data:image/png;base64,');
  });
  await check('the watermark layer is present and draws its text', async () => {
    const bg = getComputedStyle(document.body, '::after').backgroundImage;
    const m = /^url\("(data:image\/svg\+xml;utf8,.*)"\)$/s.exec(bg);
    if (!m || !decodeURIComponent(m[1]).includes('>Draft #2</text>')) return false;
    const img = new Image();
    img.src = m[1];
    await img.decode();
    return img.naturalWidth === 250;
  });
  await check('every contents link points to a heading', () => {
    const links = [...document.querySelectorAll('.toc a[href^="#"]')];
    return links.length === 3 && links.every((a) => {
      const target = document.getElementById(decodeURIComponent(a.getAttribute('href').slice(1)));
      return target && /^H[1-6]$/.test(target.tagName);
    });
  });

  for (const script of EXPECTED_SCRIPTS) if (!served.has(script)) fail(`${script} was never requested`);
  if (outside.length) fail(`outside requests: ${outside.map((o) => o.url).join(', ')}`);
  if (errors.length) fail(`page errors: ${errors.join(' | ')}`);

  // Mermaid's README: every diagram of it draws. Its badges and banners are
  // pictures from the web, which the closed network refuses.
  outside.length = 0;
  errors.length = 0;
  await page.goto(`file://${readmePath}`, { waitUntil: 'load' });
  await checkMermaid("Mermaid's README", mermaidFirstLines(fs.readFileSync(readmePath, 'utf8')));
  const notPictures = outside.filter((o) => o.type !== 'image');
  if (notPictures.length) fail(`outside requests: ${notPictures.map((o) => o.url).join(', ')}`);
  if (errors.length) fail(`page errors: ${errors.join(' | ')}`);
} catch (e) {
  fail(e.stack ?? String(e));
} finally {
  if (context) await context.close();
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(profile, { recursive: true, force: true });
}
if (process.exitCode) process.exit(process.exitCode);
console.log('browser test passed');
