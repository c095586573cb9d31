// The window keeps a new page unseen until it has drawn its first screen, so that a lock or a start
// shows no blank frame: the page tells it once that screen has reached the window.

import { useEffect } from 'preact/hooks';
import { tellFirstScreenShown } from '../bridge/shownNotice';

/** Tells the window, once per page, when the first screen other than the loading one is drawn. */
export function useFirstScreenShown(drawn: boolean): void {
  useEffect(() => {
    if (drawn) tellFirstScreenShown();
  }, [drawn]);
}
