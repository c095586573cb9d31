// The idle lock and the lock on a system event, mounted once for the page's life.

import { useEffect } from 'preact/hooks';
import { tellStillShown } from '../../bridge/shownNotice';
import { useLatest } from '../../ui/useLatest';
import { autoLockHeld, DEFAULT_AUTO_LOCK_MS, getAutoLockTimeout, subscribeAutoLockChange } from './autoLock';
import { onSystemLock, setLockCause } from './lockCause';
import { unlockInProgress, useVault } from './VaultProvider';

const ACTIVITY_EVENTS = ['keydown', 'mousedown', 'mousemove', 'wheel', 'touchstart'] as const;

export function useDesktopAutoLock(): void {
  const { isLocked, lock } = useVault();
  const current = useLatest({ isLocked, lock });

  useEffect(
    () =>
      onSystemLock((cause) => {
        const { isLocked: locked, lock: doLock } = current.current;
        // The window has covered the page. An unlocked page goes to a fresh page, which the window
        // shows; a page that was locked stays, and says so.
        if (locked && !unlockInProgress()) {
          tellStillShown();
          return;
        }
        // While an unlock runs, the event still wins: the wipe makes that unlock drop its key.
        setLockCause(cause);
        doLock('explicit');
        if (locked) tellStillShown();
      }),
    [current],
  );

  useEffect(() => {
    if (isLocked) return;
    let live = true;
    let period = DEFAULT_AUTO_LOCK_MS;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const fire = () => {
      if (autoLockHeld()) {
        arm();
        return;
      }
      setLockCause('idle');
      current.current.lock('explicit');
    };
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(fire, period);
    };
    const read = () => {
      getAutoLockTimeout().then((ms) => {
        if (!live) return;
        period = ms;
        arm();
      });
    };
    arm();
    read();
    const unsubscribe = subscribeAutoLockChange(read);
    const options: AddEventListenerOptions = { passive: true };
    for (const name of ACTIVITY_EVENTS) window.addEventListener(name, arm, options);
    return () => {
      live = false;
      clearTimeout(timer);
      unsubscribe();
      for (const name of ACTIVITY_EVENTS) window.removeEventListener(name, arm, options);
    };
  }, [isLocked, current]);
}
