// Formatting shared by the screens. Times are whole Unix seconds, shown in local time.

/** Local time of day, two-digit hour and minute ("09:05"). */
export function clockTime(t: number): string {
  const d = new Date(t * 1000);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

/** Minutes between two times, rounded and never below 0, as "{m} min" or "{h} h {mm}". */
export function duration(start: number, end: number): string {
  const m = Math.max(0, Math.round((end - start) / 60));
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} h ${String(m % 60).padStart(2, '0')}`;
}

/** Local midnight of the day `t` falls on, as Unix seconds. */
export function dayStart(t: number): number {
  const d = new Date(t * 1000);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 1000;
}

/** Whole days from the day of `t` to the day of `now` (rounded, so a daylight-saving shift does not count). */
export function daysBefore(t: number, now: number): number {
  return Math.round((dayStart(now) - dayStart(t)) / 86400);
}

/** "Today", "Yesterday", else the date with long weekday, day number and short month. */
export function dayLabel(t: number, now: number): string {
  const back = daysBefore(t, now);
  if (back === 0) return 'Today';
  if (back === 1) return 'Yesterday';
  return new Date(t * 1000).toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'short' });
}

/** A number with the locale's digit grouping. */
export function grouped(n: number): string {
  return n.toLocaleString();
}

/** Passes when the trimmed, lower-cased query is empty or found in one of the texts. */
export function matchesQuery(query: string, texts: (string | null | undefined)[]): boolean {
  const q = query.trim().toLowerCase();
  if (q === '') return true;
  return texts.some((t) => (t ?? '').toLowerCase().includes(q));
}
