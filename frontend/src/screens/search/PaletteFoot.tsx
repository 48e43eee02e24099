// The palette's footer: its keys and the app's mark.

import { AppMark } from '../../components/bits';

export function PaletteFoot() {
  return (
    <footer class="pal-foot">
      <span>
        <kbd class="pal-kbd">↑↓</kbd> Move
      </span>
      <span>
        <kbd class="pal-kbd">↩</kbd> Run
      </span>
      <span>
        <kbd class="pal-kbd">esc</kbd> Close
      </span>
      <span class="grow" />
      <span class="pal-brand">
        <AppMark size={44} />
        Vellomar Pro
      </span>
    </footer>
  );
}
