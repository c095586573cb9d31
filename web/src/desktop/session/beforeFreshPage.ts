// Work that must finish its goodbyes before a lock reloads the page. Once the
// lock's host call has begun the bridge takes no new calls, and the host closes
// the phone's link without waiting for sends on their way: a running phone sync
// gets its last words out first. Each stop bounds its own wait.

type Stop = () => Promise<void>;

const stops = new Set<Stop>();

/** Registers a stop to run before the next fresh page; answers its removal. */
export function stopBeforeFreshPage(stop: Stop): () => void {
  stops.add(stop);
  return () => {
    stops.delete(stop);
  };
}

/** Runs `then` once every registered stop has settled, whatever it answered; at once when none is registered. */
export function afterStopsBeforeFreshPage(then: () => void): void {
  const all = [...stops];
  stops.clear();
  if (all.length === 0) return then();
  void Promise.allSettled(all.map((stop) => Promise.resolve().then(stop))).then(then);
}
