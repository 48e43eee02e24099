// The overview: are the guarded projects ready, what needs the user, what Claude Code is doing
// now and how busy the week was. Everything comes from the dashboard and service stores.

import { useState } from 'preact/hooks';
import { identity, nowSecs } from '../lib/helpers';
import { PLACEHOLDER_IDENTITY } from '../shell/AccountMenu';
import { dashboardStore, useDashboardStore } from '../state/dashboard';
import { clockHour } from '../state/clock';
import { onboarding } from '../state/onboarding';
import { useServiceStore } from '../state/service';
import { openGuardedSheet } from '../state/sheets';
import { showToast } from '../state/toast';
import { attentionList, shortWeekday, weekBars } from './overviewModel';
import { GlanceRow, SearchLink } from './overview/Glance';
import { FeaturedLive, Recently } from './overview/LivePanel';
import { OverviewHead } from './overview/OverviewHead';
import { AttentionCard, SessionsCard, StatusBlock, Tiles } from './overview/StatusCards';
import './screens.css';

export function Overview() {
  const dash = useDashboardStore();
  const service = useServiceStore();
  const [refreshing, setRefreshing] = useState(false);
  // The date, the greeting and the week's days are drawn again when the hour changes.
  void clockHour.value;
  const data = dash.data;
  const items = attentionList({ data, plugin: dash.plugin, status: service.status, proPlugin: service.proPlugin });
  const account = onboarding.value.account;
  const shortName = account ? identity(account).shortName : PLACEHOLDER_IDENTITY.shortName;
  const now = new Date();
  const projects = data?.projects ?? [];
  const live = data?.live ?? [];
  const flagged = new Set(items.filter((i) => i.project).map((i) => i.project!.path));
  const bars = weekBars(data?.recentSessions ?? [], nowSecs(), shortWeekday);
  const weekTotal = bars.reduce((sum, b) => sum + b.count, 0);

  const refresh = () => {
    setRefreshing(true);
    void dashboardStore.refresh().finally(() => {
      setRefreshing(false);
      showToast('Up to date');
    });
  };

  const empty = data !== null && projects.length === 0;

  return (
    <div class="screen-cols">
      <div class="screen-main">
        <SearchLink />
        <OverviewHead now={now} shortName={shortName} refreshing={refreshing} onRefresh={refresh} />
        {dash.error !== null && data === null && (
          <div class="card error-card" role="alert">
            Couldn’t read this computer’s projects: {dash.error}
          </div>
        )}
        {empty ? (
          <section class="card hero">
            <h2 class="hero-title">No projects guarded yet.</h2>
            <p class="card-line">Pick the folders Claude Code works in and Pro will show their sessions here.</p>
            <button type="button" class="btn btn-primary" onClick={openGuardedSheet}>
              Pick projects
            </button>
          </section>
        ) : (
          <>
            <GlanceRow projects={projects} flagged={flagged} />
            <StatusBlock data={data} items={items} liveCount={live.length} plugin={dash.plugin} />
            <Tiles data={data} plugin={dash.plugin} />
            <div class="card-pair">
              <AttentionCard items={items} />
              <SessionsCard bars={bars} weekTotal={weekTotal} />
            </div>
          </>
        )}
      </div>
      <aside class="side-panel" aria-label="Live session">
        {live.length > 0 ? <FeaturedLive session={live[0]} others={live.slice(1)} projects={projects} /> : <Recently projects={projects} />}
      </aside>
    </div>
  );
}
