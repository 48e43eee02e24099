// The overview's title with the date and greeting, and its refresh and add buttons.

import { Icon } from '../../components/Icon';
import { openGuardedSheet } from '../../state/sheets';
import { Glyph } from '../Glyph';
import { greeting } from '../overviewModel';

interface OverviewHeadProps {
  now: Date;
  shortName: string;
  refreshing: boolean;
  onRefresh: () => void;
}

export function OverviewHead({ now, shortName, refreshing, onRefresh }: OverviewHeadProps) {
  return (
    <header class="page-head">
      <div class="grow">
        <p class="caption">{now.toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' })}</p>
        <h1 class="screen-title">
          {greeting(now.getHours())}, {shortName}
        </h1>
      </div>
      <button type="button" class="btn" disabled={refreshing} onClick={onRefresh}>
        <Glyph name="refresh" />
        {refreshing ? 'Refreshing…' : 'Refresh'}
      </button>
      <button type="button" class="btn btn-primary" onClick={openGuardedSheet}>
        <Icon name="plus" />
        Add Project
      </button>
    </header>
  );
}
