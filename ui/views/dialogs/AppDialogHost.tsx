// Shows the oldest question or notice that code outside a component put to the user (see
// stores/appDialogs.ts), one at a time, in the app's own dialog.
import { useTranslate } from "../../stores/texts";
import { useAppDialogs } from "../../stores/appDialogs";
import { ConfirmDialog } from "./ConfirmDialog";

export function AppDialogHost() {
  const t = useTranslate();
  const head = useAppDialogs((s) => s.queue[0]);
  if (!head) return null;
  const answer = (yes: boolean) => useAppDialogs.getState().answer(head.id, yes);
  return (
    <ConfirmDialog
      key={head.id}
      title={head.text}
      confirmLabel={t("dialog.ok")}
      cancelLabel={head.kind === "confirm" ? t("dialog.cancel") : undefined}
      danger={false}
      testId="app-dialog"
      onConfirm={() => answer(true)}
      onCancel={() => answer(false)}
    />
  );
}
