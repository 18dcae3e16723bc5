// A development cloud made of some of its areas, plus one that hands out tokens for e-mail
// addresses (POST /__test/token {email}), so a test can act as several users.
import { mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const areas = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'devcloud', 'areas');

export function areasDirWithToken(names, prefix = 'devcloud-areas-') {
  const dir = mkdtempSync(path.join(os.tmpdir(), prefix));
  for (const name of names)
    writeFileSync(path.join(dir, name), `export { default } from ${JSON.stringify(pathToFileURL(path.join(areas, name)).href)};\n`);
  writeFileSync(
    path.join(dir, 'zz-token.mjs'),
    `export default (ctx) => ctx.route('identity', 'POST', '/__test/token', ({ body }) =>
       ({ json: { token: ctx.identity.issueToken(ctx.identity.userForEmail(body.email)) } }));\n`,
  );
  return dir;
}
