// The code step's six digit boxes, and the line that offers a new code once the wait is over.

interface CodeBoxesProps {
  boxes: string[];
  locked: boolean;
  boxRef: (i: number, el: HTMLInputElement | null) => void;
  /** A box emptied by a delete key. */
  onClear: (i: number) => void;
  /** Text typed (only its last character counts) or pasted into a box. */
  onEnter: (i: number, text: string, typed: boolean) => void;
  onKey: (i: number, e: KeyboardEvent) => void;
}

export function CodeBoxes({ boxes, locked, boxRef, onClear, onEnter, onKey }: CodeBoxesProps) {
  return (
    <fieldset class="onb-code" disabled={locked}>
      <legend>6-digit code</legend>
      {boxes.map((d, i) => (
        <input
          key={i}
          ref={(el) => boxRef(i, el)}
          class="input onb-digit"
          inputMode="numeric"
          autocomplete={i === 0 ? 'one-time-code' : 'off'}
          aria-label={`Digit ${i + 1}`}
          value={d}
          disabled={locked}
          onInput={(e) => {
            const ev = e as InputEvent;
            if (ev.inputType === 'insertFromPaste') return; // the paste handler has it
            if (ev.inputType?.startsWith('delete')) {
              onClear(i);
              return;
            }
            onEnter(i, e.currentTarget.value, true);
          }}
          onPaste={(e) => {
            e.preventDefault();
            onEnter(i, e.clipboardData?.getData('text') ?? '', false);
          }}
          onKeyDown={(e) => onKey(i, e)}
        />
      ))}
    </fieldset>
  );
}

interface ResendProps {
  /** Seconds until a new code may be asked for. */
  left: number;
  lead: string;
  onResend: () => void;
}

export function ResendHint({ left, lead, onResend }: ResendProps) {
  return (
    <p class="onb-hint">
      {left > 0 ? (
        `${lead}Check spam, or send a new code in ${left} s.`
      ) : (
        <>
          {lead}
          <button type="button" class="link-button" onClick={onResend}>
            Send a new code
          </button>
        </>
      )}
    </p>
  );
}
