// Texts of the undo controls on a turn's changed-files card.
export const en: Record<string, string> = {
  "message.changedFiles.undoThisMessage": "Undo this message's changes",
  "diff.superseded": "Changed later",
  "diff.supersededTip": "A later message changed this file again; undo that change first",
};

export const zh: Record<string, string> = {
  "message.changedFiles.undoThisMessage": "撤销本条消息的更改",
  "diff.superseded": "之后已更改",
  "diff.supersededTip": "之后的消息再次修改了此文件；请先撤销那次更改",
};
