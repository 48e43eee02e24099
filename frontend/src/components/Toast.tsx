import { toast } from '../state/toast';

/** The toast host: one message at a time, bottom centre, in a polite live region. */
export function ToastHost() {
  const current = toast.value;
  return (
    <div class="toast-region" role="status" aria-live="polite">
      {current && (
        <div class="toast" key={current.id}>
          {current.text}
        </div>
      )}
    </div>
  );
}
