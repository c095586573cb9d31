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
  return (
    <View style={{ width: '100%', maxWidth: video ? 960 : 520, alignSelf: 'center' }}>
      {video ? (
        <video
          src={url}
          controls
          autoPlay
          aria-label={label}
          controlsList="nodownload"
          style={{ width: '100%', maxHeight: '70vh', borderRadius: 10, background: '#000', display: 'block' }}
        />
      ) : (
        <audio src={url} controls autoPlay aria-label={label} controlsList="nodownload" style={{ width: '100%' }} />
      )}
      {onLinux() && (
        <Text style={[textStyle(desktopType.rowSub), { color: 'rgba(255,255,255,0.8)', marginTop: 12 }]}>
          {DESKTOP_COPY.viewer.linuxMedia}
        </Text>
      )}
    </View>
  );
}
