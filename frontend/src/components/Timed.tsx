import { useNow } from '../state/clock';

/** A text made from the current time (an age, a time left), drawn again on each tick of the page clock; only a changed text touches the page. */
export function Timed({ text }: { text: (now: number) => string }) {
  return <>{text(useNow())}</>;
}
