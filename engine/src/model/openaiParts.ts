// What the engine takes from the openai package at run time, in one place so that it loads as
// one piece (see `openai()` in modelClient.ts). Types are imported from the package directly.
export { OpenAI } from "openai";
