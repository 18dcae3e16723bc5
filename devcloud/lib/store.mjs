// Each area keeps its data in one JSON file under the development cloud's data folder. Writes go
// through a temporary file and a rename, so a killed server never leaves a half-written file.
import { mkdirSync, readFileSync, renameSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';

export class JsonStore {
  constructor(file, initial) {
    this.file = file;
    this.data = structuredClone(initial);
    if (existsSync(file)) {
      try {
        this.data = JSON.parse(readFileSync(file, 'utf8'));
      } catch (error) {
        // A damaged file is kept aside for a look, and the area starts afresh.
        renameSync(file, `${file}.damaged-${Date.now()}`);
        console.error(`[devcloud] ${path.basename(file)} was damaged and set aside: ${error.message}`);
      }
    }
  }

  save() {
    mkdirSync(path.dirname(this.file), { recursive: true, mode: 0o700 });
    const tmp = `${this.file}.${process.pid}.tmp`;
    writeFileSync(tmp, JSON.stringify(this.data, null, 2), { mode: 0o600 });
    renameSync(tmp, this.file);
  }

  // Runs `change` on the data and saves it; answers what `change` answered.
  update(change) {
    const result = change(this.data);
    this.save();
    return result;
  }
}
