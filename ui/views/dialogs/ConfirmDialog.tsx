// The app's own question before a step that cannot be taken back, and its own notice. The
// browser's confirm and alert boxes are not used: WebKit titles them with the page's address, and
// they look like nothing else in the app.
import * as Dialog from "@radix-ui/react-dialog";

export function ConfirmDialog(props: {
  title: string;
  description?: string;
  confirmLabel: string;
  /** Without it the dialog is a notice: its one button, Escape and a click outside all close it. */
  cancelLabel?: string;
  /** A red confirm button, for a step that cannot be taken back (the default). */
  danger?: boolean;
  onConfirm: () => void;
  /** Also what Escape, a click outside and closing the dialog do. */
  onCancel: () => void;
  testId: string;
}) {
  const confirmClass = (props.danger ?? true) ? "danger-button" : "primary-button";
  return (
    <Dialog.Root open onOpenChange={(open) => !open && props.onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay confirm-dialog-overlay" />
        <Dialog.Content
          className="dialog confirm-dialog"
          role="alertdialog"
          // Without a description the dialog is described by nothing (Radix links one when it is there).
          {...(props.description ? {} : { "aria-describedby": undefined })}
          data-testid={props.testId}
        >
          <Dialog.Title>{props.title}</Dialog.Title>
          {props.description && <Dialog.Description>{props.description}</Dialog.Description>}
          <div className="dialog-actions">
            {/* First, so that it has the focus: Enter right away keeps things as they are. */}
            {props.cancelLabel !== undefined && (
              <button
                type="button"
                className="secondary-button"
                data-testid={props.testId + "-cancel"}
                onClick={props.onCancel}
              >
                {props.cancelLabel}
              </button>
            )}
            <button
              type="button"
              className={confirmClass}
              data-testid={props.testId + "-confirm"}
              onClick={props.onConfirm}
            >
              {props.confirmLabel}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
