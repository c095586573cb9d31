// Length-prefixed frames on the link: two bytes of big-endian length, then
// the body. The host's reads cut the stream anywhere, so the reader keeps an
// incomplete tail for the next call.

export const MAX_FRAME_BODY = 65535;

export function frame(body: Uint8Array): Uint8Array {
  if (body.length > MAX_FRAME_BODY) throw new Error('Frame too long');
  const out = new Uint8Array(2 + body.length);
  out[0] = body.length >> 8;
  out[1] = body.length & 0xff;
  out.set(body, 2);
  return out;
}

export interface FrameReader {
  push(bytes: Uint8Array): Uint8Array[];
}

export function createFrameReader(): FrameReader {
  let tail = new Uint8Array(0);
  return {
    push(bytes: Uint8Array): Uint8Array[] {
      let buf: Uint8Array;
      if (tail.length === 0) buf = bytes;
      else {
        buf = new Uint8Array(tail.length + bytes.length);
        buf.set(tail);
        buf.set(bytes, tail.length);
      }
      const bodies: Uint8Array[] = [];
      let at = 0;
      while (buf.length - at >= 2) {
        const length = ((buf[at] as number) << 8) | (buf[at + 1] as number);
        if (buf.length - at - 2 < length) break;
        bodies.push(buf.slice(at + 2, at + 2 + length));
        at += 2 + length;
      }
      tail = buf.slice(at);
      return bodies;
    },
  };
}
