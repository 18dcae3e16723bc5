// Browser storage that never throws: a page with storage disabled or full keeps working.

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Reads the "_test_" twin of a key first, as development builds seed those. */
export function readStorageWithTestTwin(key: string): string | null {
  const twin = key.replace(/^halvon_/, "halvon_test_");
  if (twin !== key) {
    const v = readStorage(twin);
    if (v !== null) return v;
  }
  return readStorage(key);
}

export function writeStorage(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStorage(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    /* ignored */
  }
}

export function readJson<T = unknown>(key: string): T | null {
  const raw = readStorage(key);
  if (raw === null) return null;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return null;
  }
}

export function randomBase36(n: number): string {
  let out = "";
  while (out.length < n) out += Math.random().toString(36).slice(2);
  return out.slice(0, n);
}
