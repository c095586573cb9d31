// Decrypted files reach the web view only as object addresses of these types:
// anything else (HTML, SVG, scripts) could run as a page of our origin.
const IMAGE_TYPES = new Set([
  'image/png',
  'image/jpeg',
  'image/gif',
  'image/webp',
  'image/bmp',
  'image/avif',
  'image/tiff',
  'image/heic',
  'image/heif',
]);
const AUDIO_TYPES = new Set([
  'audio/mp4',
  'audio/m4a',
  'audio/x-m4a',
  'audio/aac',
  'audio/mpeg',
  'audio/mp3',
  'audio/ogg',
  'audio/opus',
  'audio/wav',
  'audio/x-wav',
  'audio/webm',
  'audio/flac',
  'audio/3gpp',
  'audio/amr',
]);
const VIDEO_TYPES = new Set(['video/mp4', 'video/quicktime', 'video/webm', 'video/ogg', 'video/3gpp', 'video/x-m4v']);
export const PDF_TYPE = 'application/pdf';
const NEUTRAL = 'application/octet-stream';

function base(type: unknown): string {
  return typeof type === 'string' ? (type.split(';')[0] as string).trim().toLowerCase() : '';
}

/** The type a document's picture is handed over with; unknown types go as plain bytes. */
export function documentObjectType(fileType: unknown): string {
  const t = base(fileType);
  return IMAGE_TYPES.has(t) ? t : NEUTRAL;
}

/** The type a recorded message is handed over with. */
export function mediaObjectType(fileType: unknown, video: boolean): string {
  const t = base(fileType);
  if (VIDEO_TYPES.has(t) || AUDIO_TYPES.has(t)) return t;
  return video ? 'video/mp4' : 'audio/mp4';
}
