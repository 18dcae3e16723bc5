export {};
declare global {
  interface Window {
    halvonShell?: any;
  }
}
