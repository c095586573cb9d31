import { useEffect, useRef, useState } from 'preact/hooks';
import { DESKTOP_COPY } from '../../texts';
import { DocumentRepository, MessageRepository } from '../../../db/repositories';
import { toByteArray } from '../../../lib/base64';
import { textStart } from '../../../lib/textStart';
import { createVaultObjectUrl, revokeVaultObjectUrl } from '../../session';
import { desktopType, SmallButton, useDesktopPalette, useDialogFocus, useModalLayer } from '../../../theme';
import { Icon, Spinner, Text, textStyle, View } from '../../../ui';
import type { BrowserItem } from '../model';
import { documentObjectType, mediaObjectType, PDF_TYPE } from './mediaType';
import { MediaPlayer } from './MediaPlayer';
import { PdfView } from './PdfView';

export type ViewerStatus =
  | { kind: 'loading' }
  | { kind: 'pdf'; bytes: Uint8Array }
  | { kind: 'image'; url: string }
  | { kind: 'media'; url: string; video: boolean }
  | { kind: 'failed' };

export interface DocumentViewerProps {
  item: BrowserItem;
  onClose: () => void;
}

/** Above the panes, beneath the page's sheets. */
const VIEWER_LEVEL = 20;

const CLOSE_BUTTON = 'button[aria-label="Close"], button:last-of-type';

export function zoomOut(zoom: number): number {
  return Math.round(Math.max(0.5, zoom - 0.25) * 100) / 100;
}
export function zoomIn(zoom: number): number {
  return Math.round(Math.min(3, zoom + 0.25) * 100) / 100;
}

/** Reads and decrypts the item's file into a viewer status; the caller revokes any address it made. */
async function openItem(item: BrowserItem, made: (url: string) => void): Promise<ViewerStatus> {
  if (item.section === 'documents') {
    const bytes = toByteArray(await DocumentRepository.readDocumentFile(item.id));
    if (item.data.fileType === PDF_TYPE) return { kind: 'pdf', bytes };
    const url = createVaultObjectUrl(bytes, documentObjectType(item.data.fileType));
    made(url);
    return { kind: 'image', url };
  }
  if (item.section === 'messages') {
    const video = item.data.mediaType === 'video';
    const bytes = toByteArray(await MessageRepository.readMessageFile(item.id));
    const url = createVaultObjectUrl(bytes, mediaObjectType(item.data.fileType, video));
    made(url);
    return { kind: 'media', url, video };
  }
  return { kind: 'failed' };
}

export function DocumentViewer({ item, onClose }: DocumentViewerProps) {
  const p = useDesktopPalette();
  const [status, setStatus] = useState<ViewerStatus>({ kind: 'loading' });
  const [zoom, setZoom] = useState(1);
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    let url: string | null = null;
    setStatus({ kind: 'loading' });
    setZoom(1);
    openItem(item, (made) => {
      url = made;
      if (!live) revokeVaultObjectUrl(made);
    })
      .then((next) => live && setStatus(next))
      .catch(() => live && setStatus({ kind: 'failed' }));
    return () => {
      live = false;
      revokeVaultObjectUrl(url);
    };
  }, [item]);

  useModalLayer(panel, VIEWER_LEVEL);
  useDialogFocus(panel, CLOSE_BUTTON);

  const name = textStart(item.section === 'documents' ? item.data.fileName : item.title);
  const title = textStart(item.title);
  const zoomable = status.kind === 'pdf' || status.kind === 'image';
  return (
    <View
      viewRef={panel}
      accessibilityRole="dialog"
      accessibilityViewIsModal
      accessibilityLabel={name}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: VIEWER_LEVEL,
        backgroundColor: p.isDark ? 'rgba(5,8,14,0.92)' : 'rgba(27,42,74,0.92)',
      }}
    >
      <View style={{ flexDirection: 'row', alignItems: 'center', height: 52, padding: '0 16px', flexShrink: 0 }}>
        <Icon
          name={item.section === 'messages' ? 'play-circle-outline' : 'document-text-outline'}
          size={20}
          color="#fff"
          style={{ marginRight: 10 }}
        />
        <Text numberOfLines={1} style={[textStyle(desktopType.value), { color: '#fff', fontWeight: 600, flex: 1 }]}>
          {name}
        </Text>
        {zoomable && (
          <View style={{ flexDirection: 'row', alignItems: 'center', marginRight: 12 }}>
            <SmallButton icon="remove" label={DESKTOP_COPY.viewer.zoomOut} onPress={() => setZoom(zoomOut)} />
            <Text
              selectable={false}
              accessibilityLiveRegion="polite"
              style={[textStyle(desktopType.row), { color: '#fff', minWidth: 52, textAlign: 'center' }]}
            >
              {`${Math.round(100 * zoom)}%`}
            </Text>
            <SmallButton icon="add" label={DESKTOP_COPY.viewer.zoomIn} onPress={() => setZoom(zoomIn)} />
          </View>
        )}
        <SmallButton icon="close" label={DESKTOP_COPY.viewer.close} onPress={onClose} />
      </View>
      <View
        className="qz-viewer-body"
        style={{ flex: 1, minHeight: 0, overflow: 'auto', padding: '8px 24px 24px', alignItems: 'center' }}
      >
        {status.kind === 'loading' && (
          <View style={{ margin: 'auto', alignItems: 'center' }}>
            <Spinner color={p.accent} />
            <Text style={[textStyle(desktopType.value), { color: '#fff', marginTop: 12 }]}>{DESKTOP_COPY.viewer.loading}</Text>
          </View>
        )}
        {status.kind === 'failed' && (
          <View style={{ margin: 'auto', alignItems: 'center', maxWidth: 420 }}>
            <Icon name="alert-circle-outline" size={32} color="#fff" />
            <Text
              accessibilityRole="alert"
              style={[textStyle(desktopType.value), { color: '#fff', marginTop: 12, textAlign: 'center' }]}
            >
              {DESKTOP_COPY.viewer.failed}
            </Text>
          </View>
        )}
        {status.kind === 'image' && (
          <img
            src={status.url}
            alt={title}
            draggable={false}
            style={{
              maxWidth: `${zoom * 100}%`,
              height: 'auto',
              borderRadius: 6,
              background: '#fff',
              display: 'block',
              flexShrink: 0,
            }}
          />
        )}
        {status.kind === 'media' && (
          <View style={{ margin: 'auto 0', width: '100%' }}>
            <MediaPlayer url={status.url} video={status.video} label={title} />
          </View>
        )}
        {status.kind === 'pdf' && (
          <PdfView bytes={status.bytes} zoom={zoom} title={title} onFailed={() => setStatus({ kind: 'failed' })} />
        )}
      </View>
    </View>
  );
}
