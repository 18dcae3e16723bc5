// What the composer sends: a message (with its attachments), a slash command, a resumed session,
// or the queued messages steered into the running turn.
import { useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import { appLogger } from "../../platform/logger";
import { useSessionStore } from "../../stores/session";
import { steerTextOf, useMessageQueueStore, type QueuedMessage } from "../../stores/queue";
import { useToolsStore } from "../../stores/tools";
import type { Mode } from "../../stores/types";
import { steer } from "../../sync/commands";
import { findCommandForMode } from "../slash/commands";
import { runSlashCommand } from "../slash/runSlash";
import { runResumeCommand, sendComposerMessage } from "./send";
import type { ComposerAttachments } from "./useComposerAttachments";

const log = appLogger.child({ component: "composer" });

export interface ComposerSendInput {
  mode: Mode;
  sessionId: string | null;
  text: string;
  setText: Dispatch<SetStateAction<string>>;
  draftKey: string;
  drafts: RefObject<Map<string, string>>;
  attach: ComposerAttachments;
  queue: QueuedMessage[];
  /** The composer holds back: an input method composing, a stop under way, or a compaction. */
  blocked(): boolean;
  setPaused: Dispatch<SetStateAction<boolean>>;
}

export function useComposerSend(input: ComposerSendInput) {
  const { mode, sessionId, text, setText, draftKey, drafts, attach, queue, setPaused } = input;
  const [sending, setSending] = useState(false);

  const submit = async () => {
    if (input.blocked()) return;
    const value = text.trim();
    const files = attach.items;
    if (!value && !files.length) return;
    if (!files.length && /^\/resume(\s|$)/i.test(value)) {
      setText("");
      await runResumeCommand(value.slice("/resume".length).trim());
      return;
    }
    // With files attached the text goes out as a message, so that no attachment is dropped.
    const slash = files.length ? null : /^\/([^\s/]+)(?:\s+([\s\S]*))?$/.exec(value);
    const command = slash ? findCommandForMode(mode, slash[1], useToolsStore.getState().skills[mode] ?? []) : undefined;
    if (command) {
      setText("");
      if (!(await runSlashCommand(command, slash![2] ?? "", value))) setText(`/${command.name} `);
      return;
    }
    setSending(true);
    // The first message of a workspace creates its session, which switches the draft under way.
    const startKey = draftKey;
    try {
      await sendComposerMessage(value, files, undefined, null, {
        clearComposerDraft: () => {
          setText("");
          drafts.current.delete(startKey);
          attach.clear(startKey);
        },
      });
    } finally {
      setSending(false);
    }
  };

  const steerQueued = async () => {
    if (!sessionId || !queue.length) return;
    setPaused(true);
    const message = steerTextOf(queue);
    try {
      await steer(message, mode, sessionId);
      useSessionStore.getState().addSteeredMessage(message, sessionId);
      useMessageQueueStore.getState().clearSessionQueue(sessionId);
    } catch (error) {
      log.warn("composer.steer.failed", "Steering the running turn failed", { data: { error: String(error) } });
    } finally {
      setPaused(false);
    }
  };

  return { sending, submit, steerQueued };
}
