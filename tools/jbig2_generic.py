"""A minimal JBIG2 encoder for test fixtures: one page holding one generic region,
arithmetic-coded (MQ coder) with template 0 and the nominal adaptive pixels, as a
scanner's lossless JBIG2 output is. The result is the embedded-stream form that a
PDF image with the JBIG2Decode filter holds (no file header, no end-of-page or
end-of-file segments).

  from jbig2_generic import embedded_stream
  data = embedded_stream(width, height, rows)   # rows[y][x] is 1 for black
"""

import struct

# Probability estimation table of the MQ coder: (Qe, next index after MPS, after LPS, switch).
QE = [
    (0x5601, 1, 1, 1), (0x3401, 2, 6, 0), (0x1801, 3, 9, 0), (0x0AC1, 4, 12, 0), (0x0521, 5, 29, 0),
    (0x0221, 38, 33, 0), (0x5601, 7, 6, 1), (0x5401, 8, 14, 0), (0x4801, 9, 14, 0), (0x3801, 10, 14, 0),
    (0x3001, 11, 17, 0), (0x2401, 12, 18, 0), (0x1C01, 13, 20, 0), (0x1601, 29, 21, 0), (0x5601, 15, 14, 1),
    (0x5401, 16, 14, 0), (0x5101, 17, 15, 0), (0x4801, 18, 16, 0), (0x3801, 19, 17, 0), (0x3401, 20, 18, 0),
    (0x3001, 21, 19, 0), (0x2801, 22, 19, 0), (0x2401, 23, 20, 0), (0x2201, 24, 21, 0), (0x1C01, 25, 22, 0),
    (0x1801, 26, 23, 0), (0x1601, 27, 24, 0), (0x1401, 28, 25, 0), (0x1201, 29, 26, 0), (0x1101, 30, 27, 0),
    (0x0AC1, 31, 28, 0), (0x09C1, 32, 29, 0), (0x08A1, 33, 30, 0), (0x0521, 34, 31, 0), (0x0441, 35, 32, 0),
    (0x02A1, 36, 33, 0), (0x0221, 37, 34, 0), (0x0141, 38, 35, 0), (0x0111, 39, 36, 0), (0x0085, 40, 37, 0),
    (0x0049, 41, 38, 0), (0x0025, 42, 39, 0), (0x0015, 43, 40, 0), (0x0009, 44, 41, 0), (0x0005, 45, 42, 0),
    (0x0001, 45, 43, 0), (0x5601, 46, 46, 0),
]


class MQEncoder:
    """The arithmetic encoder of the JBIG2 standard (its Annex E), one byte buffer."""

    def __init__(self, contexts: int):
        self.index = [0] * contexts
        self.mps = [0] * contexts
        self.a, self.c, self.ct = 0x8000, 0, 12
        self.out = bytearray([0])  # out[-1] is the byte B; the first is a placeholder before the data

    def encode(self, cx: int, bit: int) -> None:
        qe, nmps, nlps, switch = QE[self.index[cx]]
        self.a -= qe
        if bit == self.mps[cx]:
            if self.a & 0x8000:
                self.c += qe
                return
            if self.a < qe:
                self.a = qe
            else:
                self.c += qe
            self.index[cx] = nmps
        else:
            if self.a < qe:
                self.c += qe
            else:
                self.a = qe
            if switch:
                self.mps[cx] ^= 1
            self.index[cx] = nlps
        self._renormalise()

    def _renormalise(self) -> None:
        while True:
            self.a = (self.a << 1) & 0xFFFF
            self.c = (self.c << 1) & 0xFFFFFFFF
            self.ct -= 1
            if self.ct == 0:
                self._byte_out()
            if self.a & 0x8000:
                return

    def _byte_out(self) -> None:
        if self.out[-1] == 0xFF:
            self._emit(20)
        elif self.c < 0x8000000:
            self._emit(19)
        else:
            self.out[-1] += 1
            if self.out[-1] == 0xFF:
                self.c &= 0x7FFFFFF
                self._emit(20)
            else:
                self._emit(19)

    def _emit(self, shift: int) -> None:
        self.out.append((self.c >> shift) & 0xFF)
        self.c &= (1 << shift) - 1
        self.ct = 7 if shift == 20 else 8

    def finish(self) -> bytes:
        temp = self.c + self.a
        self.c |= 0xFFFF
        if self.c >= temp:
            self.c -= 0x8000
        self.c <<= self.ct
        self._byte_out()
        self.c <<= self.ct
        self._byte_out()
        if self.out[-1] != 0xFF:
            self.out.append(0xFF)
        self.out.append(0xAC)
        return bytes(self.out[1:])


# Template 0 with the nominal adaptive pixels A1 (3,-1), A2 (-3,-1), A3 (2,-2), A4 (-2,-2).
ADAPTIVE = ((3, -1), (-3, -1), (2, -2), (-2, -2))
TEMPLATE0 = [(-1, 0), (-2, 0), (-3, 0), (-4, 0), ADAPTIVE[0], (2, -1), (1, -1), (0, -1), (-1, -1), (-2, -1),
             ADAPTIVE[1], ADAPTIVE[2], (1, -2), (0, -2), (-1, -2), ADAPTIVE[3]]


def generic_region_data(width: int, height: int, rows) -> bytes:
    """The arithmetic-coded bitmap (no typical prediction); pixels outside the bitmap count as white."""
    pad = 4
    blank = [0] * (width + 2 * pad)
    padded = [blank, blank] + [[0] * pad + [1 if v else 0 for v in row] + [0] * pad for row in rows]
    coder = MQEncoder(1 << 16)
    taps = [(dy + 2, dx) for dx, dy in TEMPLATE0]
    for y in range(height):
        lines = [padded[y + dy] for dy, _ in taps]
        offsets = [dx + pad for _, dx in taps]
        here = padded[y + 2]
        for x in range(width):
            cx = 0
            for bit, (line, off) in enumerate(zip(lines, offsets)):
                cx |= line[x + off] << bit
            coder.encode(cx, here[x + pad])
    return coder.finish()


def segment(number: int, kind: int, data: bytes) -> bytes:
    """A segment header (no referred-to segments, page 1) followed by its data."""
    return struct.pack(">IBBBI", number, kind, 0, 1, len(data)) + data


def embedded_stream(width: int, height: int, rows) -> bytes:
    page_info = struct.pack(">IIIIBH", width, height, 0, 0, 0, 0)
    region_info = struct.pack(">IIIIB", width, height, 0, 0, 0)
    flags = 0  # arithmetic coding, template 0, no typical prediction
    adaptive = bytes(v & 0xFF for xy in ADAPTIVE for v in xy)
    region = region_info + bytes([flags]) + adaptive + generic_region_data(width, height, rows)
    return segment(0, 48, page_info) + segment(1, 38, region)
