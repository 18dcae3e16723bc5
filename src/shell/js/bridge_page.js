// window.halvonShell: the page's way to the native side. Injected at document start into the top
// frame of the program's own pages, before any page script runs. Calls go through
// __halvonShellPost(text, resolve, reject), which the bridge's web process module gives the top
// frame of the program's own pages only.
(() => {
  'use strict';
  if (window.halvonShell) return;
  const post = window.__halvonShellPost;
  if (typeof post !== 'function') return;

  const listeners = new Map();
  let nextListener = 1;

  // Errors of the native side carry a code the page can branch on next to the message it shows.
  // The native answer is the JSON text {"code", "message"}; any other text (an error raised on the
  // way, not by a command) still becomes an Error, with its text as the message and the generic code.
  function shellError(code, message) {
    const error = new Error(message);
    error.code = code;
    return error;
  }
  function decodeError(text) {
    try {
      const parsed = JSON.parse(text);
      if (parsed && typeof parsed === 'object' && typeof parsed.code === 'string' && typeof parsed.message === 'string')
        return shellError(parsed.code, parsed.message);
    } catch (_) { /* a plain text */ }
    return shellError('failed', text);
  }

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      let text;
      try {
        text = JSON.stringify({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (error) {
        if (error && typeof error === 'object') error.code = 'invalid_argument';
        reject(error);
        return;
      }
      post(
        text,
        // A long answer comes in pieces (see the native side).
        (answer) => {
          let value;
          try {
            value = JSON.parse(typeof answer === 'string' ? answer : answer.join(''));
          } catch (error) {
            reject(shellError('internal', error.message));
            return;
          }
          resolve(value);
        },
        (text) => reject(decodeError(String(text))),
      );
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject(new TypeError('listen needs a handler function'));
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    const unlisten = () => {
      const handlers = listeners.get(name);
      if (!handlers) return;
      handlers.delete(id);
      if (handlers.size === 0) listeners.delete(name);
    };
    return Promise.resolve(unlisten);
  }

  // Called by the native side with one main-loop turn's events: [[name, payload], ...].
  function deliver(batch) {
    for (const [event, payload] of batch) {
      const handlers = listeners.get(event);
      if (!handlers) continue;
      for (const [id, handler] of Array.from(handlers)) {
        try { handler({ event, id, payload }); } catch (error) { console.error(error); }
      }
    }
  }

  const win = (command, args = {}) => invoke('plugin:window|' + command, { label: 'main', ...args });
  const fsCall = (command, args) => invoke('plugin:fs|' + command, args);

  const shell = {
    invoke,
    listen,
    window: {
      startDragging: () => win('start_dragging'),
      minimize: () => win('minimize'),
      unminimize: () => win('unminimize'),
      toggleMaximize: () => win('internal_toggle_maximize'),
      isMaximized: () => win('is_maximized'),
      isMinimized: () => win('is_minimized'),
      isFullscreen: () => win('is_fullscreen'),
      isFocused: () => win('is_focused'),
      center: () => win('center'),
      show: () => win('show'),
      setFocus: () => win('set_focus'),
      setTheme: (theme) => win('set_theme', { value: theme ?? null }),
      theme: () => win('theme'),
      setSize: (width, height) => win('set_size', { value: { width, height } }),
      setMinSize: (width, height) => win('set_min_size', { value: width == null ? null : { width, height } }),
      innerSize: () => win('inner_size'),
      outerSize: () => win('outer_size'),
      scaleFactor: () => win('scale_factor'),
      title: () => win('title'),
      currentMonitor: () => win('current_monitor'),
      primaryMonitor: () => win('primary_monitor'),
      availableMonitors: () => win('available_monitors'),
    },
    path: {
      homeDir: () => invoke('plugin:path|resolve_directory', { directory: 'home' }),
      resolveDirectory: (directory, path) => invoke('plugin:path|resolve_directory', { directory, path }),
      join: (...paths) => invoke('plugin:path|join', { paths }),
      dirname: (path) => invoke('plugin:path|dirname', { path }),
      basename: (path, ext) => invoke('plugin:path|basename', { path, ext }),
      extname: (path) => invoke('plugin:path|extname', { path }),
      normalize: (path) => invoke('plugin:path|normalize', { path }),
      isAbsolute: (path) => invoke('plugin:path|is_absolute', { path }),
    },
    dialog: {
      message: (message, options = {}) => invoke('plugin:dialog|message', { message: String(message), ...options }),
      open: (options = {}) => invoke('plugin:dialog|open', { options }),
      save: (options = {}) => invoke('plugin:dialog|save', { options }),
    },
    opener: {
      openUrl: (url) => invoke('plugin:shell|open', { path: String(url) }),
      openPath: (path) => invoke('open_path', { path: String(path) }),
    },
    fs: {
      readFile: (path) => fsCall('read_file', { path }).then((base64) => {
        const text = atob(base64);
        const bytes = new Uint8Array(text.length);
        for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
        return bytes;
      }),
      readTextFile: (path) => fsCall('read_text_file', { path }),
      readDir: (path) => fsCall('read_dir', { path }),
      exists: (path) => fsCall('exists', { path }),
      stat: (path) => fsCall('stat', { path }),
      mkdir: (path, options = {}) => fsCall('mkdir', { path, options }),
      writeTextFile: (path, data) => fsCall('write_text_file', { path, data: String(data) }),
      writeFile: (path, data) => fsCall('write_file', { path, data: Array.from(data) }),
      copyFile: (fromPath, toPath) => fsCall('copy_file', { fromPath, toPath }),
      remove: (path, options = {}) => fsCall('remove', { path, options }),
    },
    app: {
      version: () => invoke('plugin:app|version'),
      name: () => invoke('plugin:app|name'),
      identifier: () => invoke('plugin:app|identifier'),
    },
  };
  for (const part of Object.values(shell)) if (typeof part === 'object') Object.freeze(part);
  Object.defineProperty(window, 'halvonShell', { value: Object.freeze(shell), enumerable: false });
  Object.defineProperty(window, '__halvonShellDeliver', { value: deliver, enumerable: false });

  // Drag regions: a press on an element marked data-halvon-drag-region moves the window, and a
  // double click on it maximises or restores the window.
  const CLICKABLE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY', 'OPTION']);
  const CLICKABLE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);
  const isClickable = (el) =>
    CLICKABLE_TAGS.has(el.tagName) ||
    el.isContentEditable ||
    (el.hasAttribute('tabindex') && el.tabIndex >= 0) ||
    CLICKABLE_ROLES.has((el.getAttribute('role') || '').toLowerCase());
  function dragAllowed(target) {
    for (let el = target; el && el.nodeType === 1; el = el.parentElement) {
      const value = el.getAttribute('data-halvon-drag-region');
      if (value !== null) {
        if (value === 'false') return false;
        if (value === 'deep') return true;
        return el === target;
      }
      if (isClickable(el)) return false;
    }
    return false;
  }
  let doubleClickAt = null;
  document.addEventListener('mousedown', (event) => {
    doubleClickAt = null;
    if (event.button !== 0 || !dragAllowed(event.target)) return;
    if (event.detail === 2) doubleClickAt = { x: event.clientX, y: event.clientY };
    else win('start_dragging').catch(() => {});
  }, true);
  document.addEventListener('mousemove', (event) => {
    if (doubleClickAt && (event.clientX !== doubleClickAt.x || event.clientY !== doubleClickAt.y)) doubleClickAt = null;
  }, true);
  document.addEventListener('mouseup', (event) => {
    if (doubleClickAt && event.button === 0) win('internal_toggle_maximize').catch(() => {});
    doubleClickAt = null;
  }, true);
})();
