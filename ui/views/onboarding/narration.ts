// The narration line of a running demonstration task, from the newest tool call's name.
const RULES: [string[], string][] = [
  [["websearch", "web_search"], "narration.websearch"],
  [["readimage"], "narration.readImage"],
  [["readpdf", "read_pdf", "read"], "narration.readFile"],
  [["pptx"], "narration.writePptx"],
  [["xlsx"], "narration.writeXlsx"],
  [["docx"], "narration.writeDocx"],
  [["write", "edit"], "narration.writeCode"],
  [["bash", "repl"], "narration.runCode"],
];

export function narrationKey(toolName: string | null | undefined): string {
  if (!toolName) return "narration.thinking";
  const name = toolName.toLowerCase();
  for (const [needles, key] of RULES) if (needles.some((n) => name.includes(n))) return key;
  return "narration.starting";
}
