// The window shell end to end: the real program, its embedded page and its bridge.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readFileSync, rmSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buildDir, startDesktop, tempHome, waitFor } from './support/webdriver.mjs';

// The program the driver started for a session.
const programPid = (session) =>
  Number(execFileSync('pgrep', ['-P', String(session.driver.pid), '-x', 'halvon']).toString().trim());

const BASE_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "font-src 'self' data:; connect-src 'self' https: http:";

describe('the main window', { timeout: 180000 }, () => {
  let desktop;
  let session;
  let home;
  let opened;

  before(async () => {
    home = tempHome();
    mkdirSync(join(home, '.halvon-templates', 'cache'), { recursive: true });
    writeFileSync(join(home, '.halvon-templates', 'cache', 'index.json'), '{"templates":[]}');
    // A stand-in default browser: GIO finds it through the private HOME's mimeapps.list.
    opened = join(home, 'opened.txt');
    const browser = join(home, 'fake-browser.sh');
    writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
    mkdirSync(join(home, '.local', 'share', 'applications'), { recursive: true });
    mkdirSync(join(home, '.config'), { recursive: true });
    writeFileSync(join(home, '.local', 'share', 'applications', 'fake-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n`);
    writeFileSync(join(home, '.config', 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/mailto=fake-browser.desktop\n');
    desktop = await startDesktop();
    session = await desktop.newSession({ home });
    await session.waitForShell();
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  test('serves the page from the custom scheme with the security policy and a fresh style nonce', async () => {
    assert.equal(await session.url(), 'halvon://app/index.html');
    const page = await session.executeAsync(`
      const load = async () => {
        const r = await fetch('/index.html');
        return { csp: r.headers.get('content-security-policy'), type: r.headers.get('content-type'), body: await r.text() };
      };
      const first = await load();
      const second = await load();
      let evalBlocked = false;
      try { eval('1'); } catch { evalBlocked = true; }
      return { a: first, b: second, evalBlocked, styleNonce: document.querySelector('style').nonce, secure: isSecureContext };
    `);
    assert.ok(page.ok, page.error);
    const { a, b, evalBlocked, styleNonce, secure } = page.ok;
    assert.equal(a.type, 'text/html');
    const nonce = a.body.match(/<style nonce="([^"]+)"/)[1];
    assert.equal(a.csp, BASE_POLICY.replace("'unsafe-inline'", `'unsafe-inline' 'nonce-${nonce}'`));
    assert.notEqual(b.csp, a.csp, 'each response carries its own nonce');
    assert.ok(!a.body.includes('__HALVON_STYLE_NONCE__'));
    assert.ok(styleNonce && styleNonce !== '__HALVON_STYLE_NONCE__');
    assert.ok(evalBlocked, 'the policy is enforced on the page');
    assert.ok(secure);
  });

  test('emoji on the cards draw in colour, not as empty boxes', async () => {
    const r = await session.execute(`
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 64;
      const g = canvas.getContext('2d');
      g.fillStyle = '#fff';
      g.fillRect(0, 0, 64, 64);
      g.font = '48px sans-serif';
      g.textBaseline = 'top';
      g.fillStyle = '#000';
      g.fillText('\u{1F4CA}\u{1F9D1}', 0, 4);
      const px = g.getImageData(0, 0, 64, 64).data;
      let coloured = 0;
      for (let i = 0; i < px.length; i += 4)
        if (Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 60) coloured++;
      return coloured;`);
    assert.ok(r > 50, `coloured pixels: ${r}`);
  });

  test('unknown paths fall back to the page and scripts carry a script type', async () => {
    const r = await session.executeAsync(`
      const missing = await fetch('/no/such/route');
      const script = document.querySelector('script[type=module]').getAttribute('src');
      const js = await fetch(script);
      return { missing: missing.headers.get('content-type'), missingBody: (await missing.text()).slice(0, 15), js: js.headers.get('content-type') };
    `);
    assert.deepEqual(r.ok, { missing: 'text/html', missingBody: '<!doctype html>', js: 'text/javascript' });
  });

  test('invoke answers ping and refuses what is neither a command nor a granted built-in', async () => {
    assert.deepEqual(await session.invoke('ping'), { ok: 'pong' });
    assert.deepEqual(await session.invoke('Ping'), { error: 'unknown command: Ping', code: 'unknown_command' });
    assert.deepEqual(await session.invoke('plugin:window|set_effects'), {
      error: 'Command plugin:window|set_effects not allowed by ACL',
      code: 'not_allowed',
    });
    assert.deepEqual(await session.invoke('plugin:fs|rename', { oldPath: '/a', newPath: '/b' }), {
      error: 'Command plugin:fs|rename not allowed by ACL',
      code: 'not_allowed',
    });
    assert.deepEqual(await session.invoke('plugin:app|version'), { ok: '3.5.0' });
    const bad = await session.invoke('stop_process', { pid: -1 });
    assert.match(bad.error, /^invalid argument `pid` of command `stop_process`/);
    assert.equal(bad.code, 'invalid_argument');
    // A mistyped option is the page's error; the program goes on.
    const mistyped = await session.invoke('plugin:dialog|open', { options: { directory: 'yes' } });
    assert.match(mistyped.error, /^invalid argument `directory` of command `open`/);
    assert.equal(mistyped.code, 'invalid_argument');
    assert.deepEqual(await session.invoke('ping'), { ok: 'pong' });
  });

  test('a message the page posts by hand is read exactly or refused with the reason', async () => {
    const invalid = (why) => `e:{"code":"invalid_argument","message":"invalid message: ${why}"}`;
    const notInvoke = invalid('expected {\\"kind\\": \\"invoke\\", ...}');
    const cases = [
      ['{"kind":"invoke","cmd":"ping","args":{}}', 'o:"pong"'],
      ['{"kind":"invoke","cmd":"ping"}', 'o:"pong"'],
      ['{"kind":"invoke","cmd":"ping","args":null}', 'o:"pong"'],
      ['{"args":{},"cmd":"plugin:app|version","kind":"invoke"}', 'o:"3.5.0"'],
      ['{"kind":"invoke","cmd":"ping","args":[1]}', invalid('\\"args\\" must be an object')],
      ['{"kind":"invoke","cmd":"ping","args":"s"}', invalid('\\"args\\" must be an object')],
      ['{"kind":"invoke","cmd":5}', invalid('\\"cmd\\" must be a string')],
      ['{"kind":"invoke"}', invalid('\\"cmd\\" must be a string')],
      ['{"cmd":"ping"}', notInvoke],
      ['{"kind":5,"cmd":"ping"}', notInvoke],
      ['["invoke","ping"]', notInvoke],
      ['"invoke"', notInvoke],
      ['[['.repeat(100) + ']]'.repeat(100), invalid('JSON nesting is deeper than 128 levels')],
      ['nope', /^e:\{"code":"invalid_argument","message":"invalid message: \[json\.exception\.parse_error\.101\] /],
    ];
    const r = await session.executeAsync(`
      const out = [];
      for (const text of a[0]) {
        out.push(await new Promise((resolve) => window.__halvonShellPost(
          text,
          (answer) => resolve('o:' + (typeof answer === 'string' ? answer : answer.join(''))),
          (error) => resolve('e:' + error),
        )));
      }
      return out;
    `, [cases.map(([text]) => text)]);
    const expected = cases.map(([, answer]) => answer);
    assert.equal(r.ok.length, expected.length);
    r.ok.forEach((answer, i) => (expected[i] instanceof RegExp ? assert.match(answer, expected[i]) : assert.equal(answer, expected[i])));
    // Something other than a text is refused before it leaves the page; no callbacks is a thrown error.
    const odd = await session.executeAsync(`
      const notText = await new Promise((resolve) => window.__halvonShellPost({ kind: 'invoke', cmd: 'ping' }, resolve, (e) => resolve('e:' + e)));
      let thrown = null;
      try { window.__halvonShellPost('{"kind":"invoke","cmd":"ping"}'); } catch (e) { thrown = String(e.message); }
      return { notText, thrown };
    `);
    assert.deepEqual(odd.ok, {
      notText: 'e:{"code":"invalid_argument","message":"invalid message: expected a JSON text"}',
      thrown: '__halvonShellPost needs a text, a resolve and a reject function',
    });
  });

  test('a failed call rejects with an Error that carries the message and a code, whatever its path', async () => {
    const r = await session.executeAsync(`
      const settle = (p) => p.then(() => 'resolved', (e) => ({
        isError: e instanceof Error, message: e.message, code: e.code,
      }));
      const circular = {};
      circular.self = circular;
      const unknown = await settle(window.halvonShell.invoke('no_such_command'));
      const refused = await settle(window.halvonShell.invoke('plugin:window|set_effects'));
      const unsendable = await settle(window.halvonShell.invoke('ping', circular));
      return { unknown, refused, unsendable: unsendable.code };
    `);
    assert.deepEqual(r.ok, {
      unknown: { isError: true, message: 'unknown command: no_such_command', code: 'unknown_command' },
      refused: { isError: true, message: 'Command plugin:window|set_effects not allowed by ACL', code: 'not_allowed' },
      unsendable: 'invalid_argument',
    });
  });

  test('a 60 MB file read from the page costs the program a small multiple of its size', async (t) => {
    const size = 60 * 1024 * 1024;
    const file = join(home, '.halvon-templates', 'cache', 'sixty.bin');
    const bytes = Buffer.alloc(size);
    for (let i = 0; i < size; i += 4096) bytes[i] = (i / 4096) & 0xff;
    writeFileSync(file, bytes);
    const program = Number(execFileSync('pgrep', ['-P', String(session.driver.pid), '-x', 'halvon']).toString().trim());
    const kib = (pid, field) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'))[1]);
    const before = kib(program, 'VmRSS');
    writeFileSync(`/proc/${program}/clear_refs`, '5');  // the peak starts again from here
    const page = await session.executeAsync(`
      const bytes = await window.halvonShell.fs.readFile(a[0]);
      let sum = 0;
      for (let i = 0; i < bytes.length; i += 4096) sum += bytes[i];
      return { length: bytes.length, sum };
    `, [file], { timeoutMs: 90000 });  // a minute or more on a loaded two-core machine
    let expectedSum = 0;
    for (let i = 0; i < size; i += 4096) expectedSum += bytes[i];
    assert.deepEqual(page.ok, { length: size, sum: expectedSum });
    const growthMiB = (kib(program, 'VmHWM') - before) / 1024;
    t.diagnostic(`peak growth of the program reading 60 MiB: ${growthMiB.toFixed(0)} MiB`);
    // Numbers as a JSON array cost about 2.6 GB here; base64 handed over in pieces costs the
    // file and two copies of its text at most.
    assert.ok(growthMiB < 4 * 60, `the program's peak grew by ${growthMiB.toFixed(0)} MiB`);
    rmSync(file);
    // A long text crosses in pieces; none may cut a character in two.
    const text = join(home, '.halvon-templates', 'cache', 'long.txt');
    const written = 'h\u00e9\u4e2d\u{1f600}\n'.repeat(300000);
    writeFileSync(text, written);
    const read = await session.executeAsync(
      'const t = await window.halvonShell.fs.readTextFile(a[0]); return t === a[1] ? "same" : t.length;', [text, written]);
    assert.deepEqual(read, { ok: 'same' });
    rmSync(text);
  });

  test('built-in file access is confined to the app folders', async () => {
    const inside = join(home, '.halvon-templates', 'cache', 'index.json');
    assert.deepEqual(await session.invoke('plugin:fs|read_text_file', { path: inside }), { ok: '{"templates":[]}' });
    assert.deepEqual(await session.invoke('plugin:fs|read_file', { path: inside }), {
      ok: Buffer.from('{"templates":[]}').toString('base64'),
    });
    const binary = join(home, '.halvon-templates', 'cache', 'all-bytes.bin');
    writeFileSync(binary, Buffer.from([...Array(256).keys(), 0, 255]));
    const page = await session.executeAsync(`
      const bytes = await window.halvonShell.fs.readFile(${JSON.stringify(binary)});
      return { isBytes: bytes instanceof Uint8Array, values: Array.from(bytes) };
    `);
    assert.deepEqual(page.ok, { isBytes: true, values: [...Array(256).keys(), 0, 255] });
    const huge = join(home, '.halvon-templates', 'cache', 'huge.bin');
    writeFileSync(huge, '');
    truncateSync(huge, 129 * 1024 * 1024);  // sparse: nothing is really written
    const tooBig = await session.invoke('plugin:fs|read_file', { path: huge });
    assert.deepEqual([tooBig.code, /^file too large to read: .*huge\.bin \(135266304 bytes, at most 134217728\)$/.test(tooBig.error)],
      ['invalid_argument', true]);
    assert.deepEqual(await session.invoke('plugin:fs|read_text_file', { path: '/etc/passwd' }), {
      error: 'forbidden path: /etc/passwd',
      code: 'not_allowed',
    });
    const missing = await session.invoke('plugin:fs|read_text_file', { path: join(home, '.halvon-templates', 'none.json') });
    assert.deepEqual([missing.code, /^failed to read .*none\.json: /.test(missing.error)], ['not_found', true]);
    const escape = join(home, '.halvon-templates') + '/../.bashrc';
    const refused = await session.invoke('plugin:fs|read_text_file', { path: escape });
    assert.match(refused.error, /^forbidden path: /);
    // The folder itself may be listed but not written; what lies below may be written.
    const folder = join(home, '.halvon-templates');
    assert.ok((await session.invoke('plugin:fs|read_dir', { path: folder })).ok.some((e) => e.name === 'cache'));
    assert.match((await session.invoke('plugin:fs|remove', { path: folder, options: { recursive: true } })).error, /^forbidden path/);
    const deep = join(folder, 'a', 'b.txt');
    assert.deepEqual(await session.invoke('plugin:fs|mkdir', { path: join(folder, 'a') }), { ok: null });
    assert.deepEqual(await session.invoke('plugin:fs|write_text_file', { path: deep, data: 'hi' }), { ok: null });
    // A local failure other than a missing file reaches the page as `io`, in the system's words.
    const overFolder = await session.executeAsync(`
      try { await window.halvonShell.fs.writeTextFile(a[0], 'x'); return 'written'; }
      catch (e) { return { isError: e instanceof Error, code: e.code, message: e.message }; }`, [join(folder, 'a')]);
    assert.deepEqual(overFolder.ok, { isError: true, code: 'io', message: `failed to write ${join(folder, 'a')}: Is a directory` });
    assert.deepEqual(await session.executeAsync('return await window.halvonShell.fs.readTextFile(a[0]);', [deep]), { ok: 'hi' });
    // A whole-file write goes through a link inside the folders to its target, and the link stays.
    const link = join(folder, 'a', 'link.txt');
    symlinkSync(deep, link);
    assert.deepEqual(await session.invoke('plugin:fs|write_text_file', { path: link, data: 'again' }), { ok: null });
    assert.ok(lstatSync(link).isSymbolicLink());
    assert.equal(readFileSync(deep, 'utf8'), 'again');
  });

  test('a native message dialog answers true for OK and false when dismissed', async () => {
    const key = (k) => execFileSync('xdotool', ['key', k], { env: { ...process.env, DISPLAY: desktop.display }, timeout: 10000 });
    for (const [k, expected] of [['Return', true], ['Escape', false]]) {
      await session.execute(`window.__answer = undefined;
        window.halvonShell.dialog.message('Delete it?', { okLabel: 'Delete', cancelLabel: 'Cancel' }).then((v) => { window.__answer = v; });`);
      await waitFor(() => {
        key(k);
        return session.execute('return window.__answer !== undefined;');
      }, { timeoutMs: 10000, intervalMs: 500, what: 'the dialog answer' });
      assert.equal(await session.execute('return window.__answer;'), expected);
    }
  });

  test('links to the web open in the default browser, and only those', async () => {
    const read = () => (existsSync(opened) ? readFileSync(opened, 'utf8') : '');
    assert.deepEqual(await session.invoke('plugin:shell|open', { path: 'mailto:someone@example.com' }), { ok: null });
    // The opener runs on its own: its line is written when it has run, not when the call answers.
    await waitFor(() => read().includes('mailto:someone@example.com'), { timeoutMs: 10000, what: 'the mail link to open' });
    assert.deepEqual(await session.invoke('plugin:shell|open', { path: 'file:///etc/passwd' }), {
      error: 'url not allowed: file:///etc/passwd',
      code: 'not_allowed',
    });
    await session.execute(`const a = document.createElement('a');
      a.id = 'ext'; a.href = 'https://example.com/pricing'; a.target = '_blank'; a.textContent = 'pricing';
      a.style.cssText = 'position:fixed;left:100px;top:100px;font-size:40px';
      document.body.appendChild(a);`);
    const element = await session.findCss('#ext');
    await session.click(element);
    await waitFor(() => read().includes('https://example.com/pricing'), { timeoutMs: 10000, what: 'the browser to open' });
    assert.deepEqual(read().trim().split('\n'), ['mailto:someone@example.com', 'https://example.com/pricing']);
    assert.equal(await session.url(), 'halvon://app/index.html', 'the window stays on the page');
  });

  test('a hovered title shows as the page tooltip only, and goes with its button when the window resizes', async () => {
    // Tooltip windows of the program that are on screen now.
    const tooltips = () => {
      let ids = [];
      try {
        ids = desktop.x('xdotool', ['search', '--onlyvisible', '--class', 'halvon']).trim().split('\n').filter(Boolean);
      } catch {
        return 0; // xdotool answers 1 when nothing matches
      }
      return ids.filter((id) => desktop.x('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']).includes('TOOLTIP')).length;
    };
    const pageTip = () =>
      session.execute(`const tip = document.querySelector('[data-testid="page-tooltip"]');
        return tip && !tip.hidden ? tip.textContent : null;`);
    await session.execute(`const b = document.createElement('button');
      b.id = 'tooltip-probe';
      b.title = 'Settings';
      b.style.cssText = 'position:fixed;left:40px;top:40px;width:160px;height:80px;z-index:2147483000';
      document.body.appendChild(b);`);
    const id = desktop.x('xdotool', ['search', '--onlyvisible', '--name', '^Halvon$']).trim().split('\n')[0];
    desktop.x('xdotool', ['mousemove', '--window', id, '100', '70']);
    desktop.x('xdotool', ['mousemove', '--window', id, '110', '80']);
    await waitFor(async () => (await pageTip()) === 'Settings', { timeoutMs: 15000, what: 'the page tooltip' });
    // WebKit hands the same title to GTK, which would show it after its own hover delay (500 ms);
    // watch well past that, with the pointer still moving over the button.
    for (let i = 0; i < 6; i++) {
      desktop.x('xdotool', ['mousemove', '--window', id, String(100 + (i % 2) * 10), '75']);
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(tooltips(), 0, 'no GTK tooltip window');
    }

    const size = (await session.invoke('plugin:window|inner_size')).ok;
    await session.execute(`document.getElementById('tooltip-probe').remove();`);
    await session.invoke('plugin:window|set_size', { value: { Logical: { width: 800, height: 600 } } });
    await waitFor(async () => (await pageTip()) === null, { timeoutMs: 5000, what: 'the page tooltip to go' });
    assert.equal(tooltips(), 0);
    await session.invoke('plugin:window|set_size', { value: { Logical: size } });
  });

  test('the abort shortcut pressed on the keyboard reaches the page once', async () => {
    await session.executeAsync(`
      window.__abort = [];
      await window.halvonShell.listen('global:abort-cua', (e) => window.__abort.push(e.payload));
    `);
    execFileSync('xdotool', ['key', 'ctrl+shift+2'], { env: { ...process.env, DISPLAY: desktop.display }, timeout: 10000 });
    const got = await waitFor(async () => {
      const list = await session.execute('return window.__abort;');
      return list.length ? list : null;
    }, { timeoutMs: 10000, what: 'global:abort-cua in the page' });
    // The key's release was on the program's X connection before xdotool returned, and the main
    // thread that reads it answers ping too: once ping's answer is in the page, so is anything the
    // release would have sent.
    const after = await session.executeAsync(`
      await window.halvonShell.invoke('ping');
      return window.__abort;
    `);
    assert.deepEqual(after, { ok: [{}] });
    assert.deepEqual(got, [{}]);
  });

  test('no frame and no other page can reach the native side', async () => {
    const probe = `return {
      shell: typeof window.halvonShell,
      post: typeof window.__halvonShellPost,
      handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.halvon),
    };`;
    assert.deepEqual(await session.execute(probe), { shell: 'object', post: 'function', handler: 'undefined' },
      "the top frame of the program's page has the function, and no script message handler exists");
    // No page script can put another function in its place.
    assert.deepEqual(await session.execute(`
      const before = window.__halvonShellPost;
      try { window.__halvonShellPost = () => {}; } catch (_) { /* strict code throws */ }
      const deleted = delete window.__halvonShellPost;
      return { same: window.__halvonShellPost === before, deleted };
    `), { same: true, deleted: false });
    const frame = await session.executeAsync(`
      const f = document.createElement('iframe');
      f.src = '/index.html';
      document.body.appendChild(f);
      await new Promise((r) => f.addEventListener('load', r));
      const w = f.contentWindow;
      return { shell: typeof w.halvonShell, post: typeof w.__halvonShellPost, handler: typeof (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.halvon) };
    `);
    assert.deepEqual(frame.ok, { shell: 'undefined', post: 'undefined', handler: 'undefined' });
    await session.navigate('about:blank');
    assert.deepEqual(await session.execute(probe), { shell: 'undefined', post: 'undefined', handler: 'undefined' });
  });
});

describe('the window centred right after a resize', { timeout: 120000 }, () => {
  test('is centred at its new size, not at the size it had', async () => {
    const desktop = await startDesktop({ screen: '1440x960x24' });
    try {
      const session = await desktop.newSession();
      await session.waitForShell();
      const size = async () => (await session.invoke('plugin:window|inner_size')).ok;
      const position = async () => (await session.invoke('plugin:window|outer_position')).ok;
      // Both calls go out in one turn of the page, as the sign-in screen makes them: the resize is
      // still on its way to the X server when the centring asks for the window's size.
      for (const [width, height] of [[1000, 700], [1280, 883]]) {
        const sent = await session.executeAsync(`return await Promise.all([
          window.halvonShell.invoke('plugin:window|set_size', { value: { Logical: { width: a[0], height: a[1] } } }),
          window.halvonShell.invoke('plugin:window|center'),
        ]);`, [width, height]);
        assert.deepEqual(sent, { ok: [null, null] });
        await waitFor(async () => {
          const s = await size();
          return s.width === width && s.height === height;
        }, { timeoutMs: 5000, what: `the window at ${width} x ${height}` });
        const centred = { x: (1440 - width) / 2, y: Math.floor((960 - height) / 2) };
        await waitFor(async () => JSON.stringify(await position()) === JSON.stringify(centred), { timeoutMs: 5000, what: 'the move' }).catch(() => {});
        assert.deepEqual(await position(), centred, `${width} x ${height}`);
      }
      await session.delete();
    } finally {
      await desktop.stop();
    }
  });
});

describe('the window under a window manager', { timeout: 120000 }, () => {
  test('opens at 1280 x 900, keeps its minimum size, and maximises and minimises from the page', async () => {
    const desktop = await startDesktop({ windowManager: true, screen: '1600x1200x24' });
    try {
      const session = await desktop.newSession();
      await session.waitForShell();
      const size = async () => (await session.invoke('plugin:window|inner_size')).ok;
      assert.deepEqual(await size(), { width: 1280, height: 900 });
      assert.deepEqual(await session.invoke('plugin:window|title'), { ok: 'Halvon' });
      assert.deepEqual(await session.invoke('plugin:window|is_decorated'), { ok: true });

      const id = desktop.x('xdotool', ['search', '--onlyvisible', '--name', '^Halvon$']).trim().split('\n')[0];
      desktop.x('xdotool', ['windowsize', '--sync', id, '400', '300']);
      await waitFor(async () => (await size()).width < 1280, { timeoutMs: 5000, what: 'the resize' }).catch(() => {});
      const small = await size();
      assert.ok(small.width >= 960 && small.height >= 640, `shrunk to ${JSON.stringify(small)}`);

      const maximized = async () => (await session.invoke('plugin:window|is_maximized')).ok;
      assert.deepEqual(await session.invoke('plugin:window|internal_toggle_maximize'), { ok: null });
      await waitFor(maximized, { timeoutMs: 5000, what: 'the window to maximise' });
      await session.invoke('plugin:window|internal_toggle_maximize');
      await waitFor(async () => !(await maximized()), { timeoutMs: 5000, what: 'the window to restore' });

      // A press on a drag region moves the window; a press on a button inside it does not.
      await session.execute(`const bar = document.createElement('div');
        bar.setAttribute('data-halvon-drag-region', 'true');
        bar.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:80px;background:#ddd';
        const button = document.createElement('button');
        button.textContent = 'x';
        button.style.cssText = 'position:absolute;left:500px;top:20px;width:60px;height:40px';
        bar.appendChild(button);
        document.body.appendChild(bar);
        window.__presses = [];
        for (const kind of ['mousedown', 'mouseup'])
          document.addEventListener(kind, (e) => window.__presses.push(kind + ' ' + e.target.tagName), true);`);
      const position = async () => (await session.invoke('plugin:window|outer_position')).ok;
      const presses = async () => (await session.execute('return window.__presses;')) ?? [];
      // Presses at (x, y) once the page has heard it and any move it asked for has reached the
      // window: the page's own listener runs after the bridge's, and ping answers on the main
      // thread after the bridge's request before it.
      const press = async (x, y, tag) => {
        desktop.x('xdotool', ['mousemove', '--window', id, String(x), String(y)]);
        desktop.x('xdotool', ['mousedown', '1']);
        await waitFor(async () => (await presses()).includes(`mousedown ${tag}`), { timeoutMs: 5000, what: `the press on the ${tag}` });
        await session.invoke('ping');
      };
      const before = await position();
      // The page hears the release only when no window manager move has taken the pointer.
      await press(530, 40, 'BUTTON');
      desktop.x('xdotool', ['mousemove_relative', '--', '120', '90']);
      desktop.x('xdotool', ['mouseup', '1']);
      await waitFor(async () => (await presses()).some((p) => p.startsWith('mouseup')), { timeoutMs: 5000, what: 'the release after the press on the button' });
      assert.deepEqual(await position(), before, 'a button blocks moving');
      // The window manager takes the pointer over once it has the request: nudge the pointer
      // until the window follows, then make the rest of the move.
      await press(100, 40, 'DIV');
      await waitFor(async () => {
        desktop.x('xdotool', ['mousemove_relative', '--', '4', '3']);
        const p = await position();
        return p.x !== before.x || p.y !== before.y;
      }, { timeoutMs: 5000, what: 'the window to follow the pointer' });
      desktop.x('xdotool', ['mousemove_relative', '--', '120', '90']);
      desktop.x('xdotool', ['mouseup', '1']);
      // The window manager moves the window after the release; wait for it rather than for a time.
      const moved = (p) => p.x - before.x > 50 && p.y - before.y > 50;
      const after = await waitFor(async () => { const p = await position(); return moved(p) ? p : null; },
        { timeoutMs: 5000, what: 'the window to move' }).catch(() => position());
      assert.ok(moved(after) && after.y - before.y > 50, `moved from ${JSON.stringify(before)} to ${JSON.stringify(after)}`);

      await session.invoke('plugin:window|minimize');
      await waitFor(async () => (await session.invoke('plugin:window|is_minimized')).ok, { timeoutMs: 5000, what: 'minimise' });
      await session.invoke('plugin:window|unminimize');
      await waitFor(async () => !(await session.invoke('plugin:window|is_minimized')).ok, { timeoutMs: 5000, what: 'restore' });
      await session.delete();
    } finally {
      await desktop.stop();
    }
  });
});

describe('events for the page', { timeout: 120000 }, () => {
  test('a burst from a worker thread arrives complete and in order', async () => {
    const desktop = await startDesktop();
    try {
      const host = join(buildDir, 'bench', 'shell', 'halvon_shell_event_host');
      const session = await desktop.newSession({ binary: host });
      await session.waitForShell();
      const r = await session.executeAsync(`
        const seen = [];
        const done = new Promise((resolve) => window.halvonShell.listen('bench:event', (e) => {
          seen.push(e.payload.i);
          if (seen.length === 3000) resolve();
        }));
        await window.halvonShell.invoke('get_recent_runtime_logs', { limit: 3000 });
        await done;
        return seen.every((v, i) => v === i);
      `);
      assert.deepEqual(r, { ok: true });
      await session.delete();
    } finally {
      await desktop.stop();
    }
  });
});

describe('the page\'s web process', { timeout: 120000 }, () => {
  test('ending under the window reloads the page in the same program, logs it and tells the user', async () => {
    const desktop = await startDesktop();
    try {
      const session = await desktop.newSession();
      await session.waitForShell();
      const pid = programPid(session);
      const web = execFileSync('pgrep', ['-P', String(pid), '-f', 'WebKitWebProcess']).toString().trim().split('\n').map(Number);
      assert.ok(web.length > 0 && web.every((p) => p > 0));
      for (const p of web) process.kill(p, 'SIGKILL');
      // The driver drops its session with the old web process, so the run is read from the
      // runtime log: the shell's record of the end, then the reloaded page's notice.
      const logged = () => {
        try {
          return execFileSync('grep', ['-rhoE', 'shell\\.web_process\\.terminated|app\\.recovered_notice', session.home]).toString();
        } catch { return ''; }
      };
      await waitFor(() => logged().includes('app.recovered_notice'), { timeoutMs: 30000, what: 'the reloaded page to tell the user' });
      assert.ok(logged().includes('shell.web_process.terminated'));
      assert.ok(existsSync(`/proc/${pid}`), 'the same program goes on');
      const fresh = execFileSync('pgrep', ['-P', String(pid), '-f', 'WebKitWebProcess']).toString().trim().split('\n').map(Number);
      assert.ok(fresh.length > 0 && fresh.every((p) => !web.includes(p)), 'a new web process draws the page');
      // The driver no longer holds the window: end the program as the desktop would.
      process.kill(pid, 'SIGTERM');
      await waitFor(() => !existsSync(`/proc/${pid}`), { timeoutMs: 15000, what: 'the program to exit' });
      await session.delete();
    } finally {
      await desktop.stop();
    }
  });
});

describe('closing the window', { timeout: 120000 }, () => {
  const supervisorBuilt = !existsSync(join(import.meta.dirname, '..', '..', 'src', 'sidecar', 'sidecar_stub.cpp'));

  test('ends the program', async () => {
    const desktop = await startDesktop();
    try {
      const session = await desktop.newSession();
      await session.waitForShell();
      const pid = programPid(session);
      assert.ok(pid > 0);
      await session.closeWindow();
      await waitFor(() => !existsSync(`/proc/${pid}`), { timeoutMs: 15000, what: 'the program to exit' });
      await session.delete();
    } finally {
      await desktop.stop();
    }
  });

  test('sends SIGTERM to a running engine', { skip: !supervisorBuilt && 'the engine supervisor is not part of this build yet' }, async () => {
    const { copyFileSync } = await import('node:fs');
    const dir = tempHome('halvon-e2e-bin-');
    mkdirSync(join(dir, 'sidecar'));
    copyFileSync(join(process.env.HALVON_BUILD_DIR ?? join(import.meta.dirname, '..', '..', 'build'), 'halvon'), join(dir, 'halvon'));
    execFileSync('chmod', ['+x', join(dir, 'halvon')]);
    const marker = join(dir, 'engine.log');
    // A stand-in engine: records its start and the signal that ends it.
    writeFileSync(join(dir, 'sidecar', 'halvon-engine.js'), `
      const fs = require('node:fs');
      fs.appendFileSync(${JSON.stringify(marker)}, 'started ' + process.pid + '\\n');
      process.on('SIGTERM', () => { fs.appendFileSync(${JSON.stringify(marker)}, 'SIGTERM\\n'); process.exit(0); });
      process.stdin.resume();
      setInterval(() => {}, 1000);
    `);
    const desktop = await startDesktop();
    try {
      const session = await desktop.newSession({ binary: join(dir, 'halvon') });
      await session.waitForShell();
      await waitFor(() => existsSync(marker) && readFileSync(marker, 'utf8').includes('started'), { what: 'the engine to start' });
      await session.closeWindow();
      await waitFor(() => readFileSync(marker, 'utf8').includes('SIGTERM'), { timeoutMs: 15000, what: 'SIGTERM at the engine' });
      await session.delete();
    } finally {
      await desktop.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
