#!/usr/bin/env bash
# The page's layer check (`npm run lint:layers` in ui) against a small page tree with the real
# configuration: a clean tree passes, and each planted fault (an upward import, an import cycle, a
# file in a folder that is no layer) fails it with a line naming the broken rule.
set -uo pipefail
ui="$(cd "$(dirname "$0")/../.." && pwd)/ui"
. "$(dirname "$0")/planted-faults.sh"

tree() {
  rm -rf "$tmp/page"
  mkdir -p "$tmp/page"/{platform,transport,stores,sync,views,app,test-support}
  cp "$ui/.dependency-cruiser.cjs" "$ui/package.json" "$ui/tsconfig.json" "$tmp/page/"
  ln -s "$ui/node_modules" "$tmp/page/node_modules"
  echo 'export const log = (s: string) => s;' >"$tmp/page/platform/logger.ts"
  printf 'import { log } from "../platform/logger";\nexport const call = () => log("x");\n' >"$tmp/page/transport/invoke.ts"
  printf 'import { call } from "../transport/invoke";\nexport const jobs = () => call();\n' >"$tmp/page/stores/jobs.ts"
  printf 'import { jobs } from "../stores/jobs";\nexport const route = () => jobs();\n' >"$tmp/page/sync/router.ts"
  printf 'import { route } from "../sync/router";\nexport const copy = () => route();\n' >"$tmp/page/views/copy.ts"
  printf 'import { copy } from "../views/copy";\ncopy();\n' >"$tmp/page/app/main.ts"
  printf 'import { jobs } from "../stores/jobs";\nexport const fake = () => jobs();\n' >"$tmp/page/test-support/fake.ts"
  echo 'export const settings = {};' >"$tmp/page/build-settings.ts"
}

lint_page() { (cd "$tmp/page" && npm run --silent lint:layers); }

# name | file to write | its text | a second file | its text | the rule the complaint must name
# ("" = passes)
cases=(
  "clean tree||||||"
  "an import upwards|stores/upward.ts|import { copy } from \"../views/copy\"; export const u = copy;|||stores-imports-downwards"
  "the lowest layer reaching the top|platform/upward.ts|import \"../app/main\";|||platform-imports-downwards"
  "an import cycle|stores/jobs.ts|import { u } from \"./cycle\"; export const jobs = () => u;|stores/cycle.ts|import { jobs } from \"./jobs\"; export const u = jobs;|no-cycle"
  "a file in an unknown folder passing a view down|lib/reexport.ts|export { copy } from \"../views/copy\";|||no-folder-outside-the-layers"
  "a store reaching a view through an unknown folder|stores/jobs.ts|import { copy } from \"../lib/reexport\"; export const jobs = copy;|lib/reexport.ts|export { copy } from \"../views/copy\";|no-import-outside-the-layers"
  "a lone file in an unknown folder|misc/alone.ts|export const alone = 1;|||no-lone-file-outside-the-layers"
  "a layer importing the build configuration|platform/env.ts|import { settings } from \"../build-settings\"; export const e = settings;|||layers-skip-root-files"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name file text file2 text2 expect <<<"$c"
  tree
  for planted in "$file|$text" "$file2|$text2"; do
    path=${planted%%|*}
    [ -n "$path" ] || continue
    mkdir -p "$(dirname "$tmp/page/$path")"
    printf '%s\n' "${planted#*|}" >"$tmp/page/$path"
  done
  check_case "$name" "$expect" lint_page
done

finish "page layers: every case behaves"
