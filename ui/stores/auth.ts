// Sign-in state as the page reads it. The sign-in flows fill it; until then a test build starts
// signed out with the gate off.
import { create } from "zustand";

export type AuthPhase = "checking" | "unauthenticated" | "authenticated" | "error";
export interface AuthUser {
  id: string;
  nickname?: string;
  username?: string;
  email?: string;
  phoneBound?: boolean;
}

export interface AuthState {
  phase: AuthPhase;
  token: string | null;
  user: AuthUser | null;
  selectedEnvKey: string | null;
  bootstrapped: boolean;
  authApiBase: string | null;
}

export const useAuthStore = create<AuthState>()(() => ({
  phase: "unauthenticated",
  token: null,
  user: null,
  selectedEnvKey: null,
  bootstrapped: false,
  authApiBase: null,
}));

export interface AuthSidecarSnapshot {
  phase: AuthPhase;
  token: string;
  userId: string;
  authApiBase: string;
  envKey: string;
  deploymentMode: string;
}
export function getAuthSidecarSnapshot(): AuthSidecarSnapshot {
  const s = useAuthStore.getState();
  return {
    phase: s.phase,
    token: s.token ?? "",
    userId: s.user?.id ?? "",
    authApiBase: s.authApiBase ?? "",
    envKey: s.selectedEnvKey ?? "",
    deploymentMode: "",
  };
}
