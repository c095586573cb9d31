import type { Ref } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { DESKTOP_COPY } from '../../texts';
import { desktopType } from '../../../theme';
import { Text, textStyle, View } from '../../../ui';

export interface MediaPlayerProps {
  url: string;
  video: boolean;
  label: string;
}

function onLinux(): boolean {
  const agent = globalThis.navigator?.userAgent ?? '';
  return /linux/i.test(agent) && !/android/i.test(agent);
}

export function MediaPlayer({ url, video, label }: MediaPlayerProps) {
  const media = useRef<HTMLMediaElement>(null);
  useEffect(() => {
    const el = media.current;
    if (!el) return;
    // A recording read from an object address may never report enough data for the autoplay
    // attribute to start it, so it is also started once, as soon as it can play.
    const start = () => {
      if (el.paused) el.play().catch(() => undefined);
    };
    el.addEventListener('canplay', start, { once: true });
    return () => el.removeEventListener('canplay', start);
  }, [url, video]);
  return (
    <View style={{ width: '100%', maxWidth: video ? 960 : 520, alignSelf: 'center' }}>
      {video ? (
        <video
          ref={media as Ref<HTMLVideoElement>}
          src={url}
          controls
          autoPlay
          aria-label={label}
          controlsList="nodownload"
          style={{ width: '100%', maxHeight: '70vh', borderRadius: 10, background: '#000', display: 'block' }}
        />
      ) : (
        <audio
          ref={media as Ref<HTMLAudioElement>}
          src={url}
          controls
          autoPlay
          aria-label={label}
          controlsList="nodownload"
          style={{ width: '100%' }}
        />
      )}
      {onLinux() && (
        <Text style={[textStyle(desktopType.rowSub), { color: 'rgba(255,255,255,0.8)', marginTop: 12 }]}>
          {DESKTOP_COPY.viewer.linuxMedia}
        </Text>
      )}
    </View>
  );
}
