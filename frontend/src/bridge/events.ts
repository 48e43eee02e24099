// Events of the browser preview: the sample answers emit them, subscriptions of the page get them.

const listeners = new Map<string, Set<(payload: unknown) => void>>();

export function emitPreviewEvent(event: string, payload: unknown): void {
  for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
}

export function listenPreview(event: string, handler: (payload: unknown) => void): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    set.delete(handler);
  };
}
