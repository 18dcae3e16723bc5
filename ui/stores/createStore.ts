// Debounced persistence shared by the stores that keep part of their state in browser storage.
export function debounce(fn: () => void, ms: number): { schedule: () => void; flush: () => void } {
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    schedule() {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        fn();
      }, ms);
    },
    flush() {
      if (timer) {
        clearTimeout(timer);
        timer = null;
        fn();
      }
    },
  };
}
