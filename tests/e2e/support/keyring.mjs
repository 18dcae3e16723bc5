// A gnome-keyring of a run's own, unlocked on the session bus the run was given (bench.sh and
// the keyring wrapper start one): nothing reaches the user's keyring.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

export function startScratchKeyring(scratch, password = 'bench-password') {
  mkdirSync(join(scratch, 'run'), { mode: 0o700 });
  execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], {
    input: password,
    env: { ...process.env, XDG_DATA_HOME: join(scratch, 'keyring'), XDG_RUNTIME_DIR: join(scratch, 'run') },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
}
