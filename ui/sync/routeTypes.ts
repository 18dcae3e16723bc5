export type Payload = Record<string, unknown>;
/** fence: dropped when stamped by a replaced engine; session "S": routed with the active-session
 * fallback; "R": the event's own sessionId is required. */
export interface Route {
  fence?: boolean;
  session?: "S" | "R";
  missingWarning?: string;
  run: (p: Payload, sessionId: string) => void;
}
export { text as str } from "../platform/json";
