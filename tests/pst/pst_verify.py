#!/usr/bin/python3
"""Structural check of a Unicode PST store, from the published [MS-PST] layout.

usage: pst_verify.py [--allow-tail] STORE

--allow-tail accepts bytes after the header's end of file (what a writer
killed while appending an item leaves behind); everything else still counts.

Checks what the outside readers do not: header, page and block CRCs and
signatures, B-tree order and back references, that every page and block in use
is marked in the allocation maps and no two overlap, the header's free-space and
end-of-file figures, the NID and BID counters, and the messaging layer's
bookkeeping (each folder's hierarchy and contents tables list exactly the
folders and messages the node index files under it, and its content count and
subfolder flag agree). Prints each fault and exits 1 when there is one.
"""
import mmap
import struct
import sys
import zlib

faults = []


def fault(text):
    if len(faults) < 300:
        faults.append(text)


def u16(b, o): return struct.unpack_from('<H', b, o)[0]
def u32(b, o): return struct.unpack_from('<I', b, o)[0]
def u64(b, o): return struct.unpack_from('<Q', b, o)[0]


def crc(data):
    # CRC-32 (reflected, 0xEDB88320) started at 0, no final inversion.
    return zlib.crc32(data, 0xffffffff) ^ 0xffffffff


def sig(ib, bid):
    x = ib ^ bid
    return ((x >> 16) ^ x) & 0xffff


# NDB_CRYPT_PERMUTE: stored byte -> plain byte.
DECODE = bytes.fromhex(
    '47f1b4e60b6a7248854e9eebe2f89453e0bba002e85a09abdbe3bac67cc310dd'
    '39059630f53760828cc9134a6b1df3fb8f2697ca911701c4322d6e3195ffd923'
    'd1005e79dc443b1a28c5615720903d83b943be67d2464276c06d5b7eb20f1629'
    '3ca903540dda5ddff6b7c762cd8d06d3695c86d614f7a56675acb1e94521700c'
    '879f74a4224c6fbf1f56aa2eb3783350b0a392bccf191ca763cb1e4d3e4b1b9b'
    '4fe7f0eead3ab55904ea40552551e57a893868527bfc27aed7bdfa07f4cc8e5f'
    'ef359c842b15d5773449b6120a7f7188fd9d18417d93d8582ccefe24afdeb836'
    'c8a180a69998a82f0e816573e4c2a28ad4e111d0088b2af2ed9a643fc16cf9ec'
)

AMAP_START = 0x4400
AMAP_SPAN = 496 * 8 * 64          # bytes covered by one allocation map page
PMAP_SPAN = AMAP_SPAN * 8


class Store:
    def __init__(self, path):
        self.f = open(path, 'rb')
        self.size = self.f.seek(0, 2)
        self.d = mmap.mmap(self.f.fileno(), 0, access=mmap.ACCESS_READ) if self.size else b''
        self.nodes = {}
        self.blocks = {}
        self.used = []          # (offset, length, what)
        self.max_page_bid = 0

    # ------------------------------------------------------------ NDB
    def header(self):
        d = self.d
        if self.size < 0x4600 or d[0:4] != b'!BDN':
            fault('not a PST file (size %d)' % self.size)
            return False
        if d[8:10] != b'SM':
            fault('wMagicClient %r' % d[8:10])
        if u16(d, 10) not in (21, 23):
            fault('wVer %d is not a Unicode store' % u16(d, 10))
            return False
        if u32(d, 4) != crc(d[8:8 + 471]):
            fault('header dwCRCPartial wrong')
        if u32(d, 524) != crc(d[8:8 + 516]):
            fault('header dwCRCFull wrong')
        if d[512] != 0x80:
            fault('bSentinel %#x' % d[512])
        self.crypt = d[513]
        if self.crypt not in (0, 1):
            fault('bCryptMethod %d not handled by this check' % self.crypt)
            return False
        self.bidNextP = u64(d, 32)
        self.bidNextB = u64(d, 516)
        self.rgnid = [u32(d, 44 + 4 * i) for i in range(32)]
        r = 180
        self.ibFileEof = u64(d, r + 4)
        self.ibAMapLast = u64(d, r + 12)
        self.cbAMapFree = u64(d, r + 20)
        self.nbt = (u64(d, r + 36), u64(d, r + 44))
        self.bbt = (u64(d, r + 52), u64(d, r + 60))
        self.fAMapValid = d[r + 68]
        if self.allow_tail and self.ibFileEof < self.size:
            self.size = self.ibFileEof
        if self.ibFileEof != self.size:
            fault('ibFileEof %d but the file has %d bytes' % (self.ibFileEof, self.size))
        if self.fAMapValid not in (1, 2):
            fault('fAMapValid %d: allocation maps marked invalid' % self.fAMapValid)
        return True

    def page(self, ib, ptype, bid, what):
        if ib % 512 or ib + 512 > self.size or ib < AMAP_START:
            fault('%s page at %#x outside the file or unaligned' % (what, ib))
            return None
        p = self.d[ib:ib + 512]
        if p[496] != ptype or p[497] != ptype:
            fault('%s page at %#x has type %#x/%#x, expected %#x' % (what, ib, p[496], p[497], ptype))
            return None
        if u32(p, 500) != crc(p[:496]):
            fault('%s page at %#x: CRC wrong' % (what, ib))
        if bid is not None:
            if u64(p, 504) != bid:
                fault('%s page at %#x: trailer bid %#x, referenced as %#x' % (what, ib, u64(p, 504), bid))
            if u16(p, 498) != sig(ib, bid):
                fault('%s page at %#x: wSig wrong' % (what, ib))
        self.used.append((ib, 512, '%s page' % what))
        return p

    def walk(self, ib, bid, ptype, level_expected, lo_key, what):
        p = self.page(ib, ptype, bid, what)
        if p is None:
            return
        self.max_page_bid = max(self.max_page_bid, bid)
        c, cmax, cb, lvl = p[488], p[489], p[490], p[491]
        if level_expected is not None and lvl != level_expected:
            fault('%s page at %#x: level %d, expected %d' % (what, ib, lvl, level_expected))
        if c > cmax or c * cb > 488:
            fault('%s page at %#x: %d entries of %d bytes, max %d' % (what, ib, c, cb, cmax))
            return
        if lvl > 0:
            if cb != 24:
                fault('%s page at %#x: branch entries of %d bytes' % (what, ib, cb))
                return
        elif cb != (32 if ptype == 0x81 else 24):
            fault('%s page at %#x: leaf entries of %d bytes' % (what, ib, cb))
            return
        last = None
        for i in range(c):
            o = i * cb
            key = u64(p, o) & (0xffffffff if ptype == 0x81 else ~1 & 0xffffffffffffffff)
            if last is not None and key <= last:
                fault('%s page at %#x: keys out of order (%#x after %#x)' % (what, ib, key, last))
            if i == 0 and lo_key is not None and key != lo_key:
                fault('%s page at %#x: first key %#x, parent says %#x' % (what, ib, key, lo_key))
            last = key
            if lvl > 0:
                self.walk(u64(p, o + 16), u64(p, o + 8), ptype, lvl - 1, key, what)
            elif ptype == 0x81:
                nid = u32(p, o)
                if nid in self.nodes:
                    fault('NID %#x listed twice' % nid)
                self.nodes[nid] = (u64(p, o + 8), u64(p, o + 16), u32(p, o + 24))
            else:
                bid_ = u64(p, o)
                self.blocks[bid_ & ~1] = (u64(p, o + 8), u16(p, o + 16), u16(p, o + 18))

    def trees(self):
        self.walk(self.nbt[1], self.nbt[0], 0x81, None, None, 'NBT')
        self.walk(self.bbt[1], self.bbt[0], 0x80, None, None, 'BBT')
        if self.max_page_bid > self.bidNextP:
            fault('bidNextP %#x not above the page bid %#x in use' % (self.bidNextP, self.max_page_bid))
        for bid, (ib, cb, cref) in self.blocks.items():
            slot = (cb + 16 + 63) // 64 * 64
            if ib % 64 or ib + slot > self.size or ib < AMAP_START:
                fault('block %#x at %#x outside the file or unaligned' % (bid, ib))
                continue
            if cb > 8176:
                fault('block %#x holds %d bytes, more than 8176' % (bid, cb))
            t = self.d[ib + slot - 16:ib + slot]
            if u16(t, 0) != cb:
                fault('block %#x: trailer cb %d, index says %d' % (bid, u16(t, 0), cb))
            if u64(t, 8) & ~1 != bid:
                fault('block %#x at %#x: trailer bid %#x' % (bid, ib, u64(t, 8)))
            if u16(t, 2) != sig(ib, u64(t, 8)):
                fault('block %#x: wSig wrong' % bid)
            if u32(t, 4) != crc(self.d[ib:ib + cb]):
                fault('block %#x: CRC wrong' % bid)
            if cref < 1:
                fault('block %#x: reference count 0' % bid)
            if bid >= self.bidNextB:
                fault('block bid %#x not below bidNextB %#x' % (bid, self.bidNextB))
            self.used.append((ib, slot, 'block %#x' % bid))
        for nid, (bd, bs, parent) in self.nodes.items():
            for b in (bd, bs):
                if b and (b & ~1) not in self.blocks:
                    fault('node %#x refers to missing block %#x' % (nid, b))
            t, idx = nid & 0x1f, nid >> 5
            if idx > self.rgnid[t]:
                fault('node %#x: index %#x above rgnid[%d] = %#x' % (nid, idx, t, self.rgnid[t]))

    def allocation(self):
        # Every page and block in use lies in slots its allocation map marks used,
        # and no two share a slot.
        n = (self.size - AMAP_START + AMAP_SPAN - 1) // AMAP_SPAN
        owner = bytearray((self.size - AMAP_START + 63) // 64)
        free = 0
        maps = []
        for i in range(n):
            ib = AMAP_START + i * AMAP_SPAN
            p = self.page(ib, 0x84, ib, 'AMap')
            maps.append(p)
            if i % 8 == 0:
                self.page(ib + 512, 0x83, ib + 512, 'PMap')
        if n and self.ibAMapLast != AMAP_START + (n - 1) * AMAP_SPAN:
            fault('ibAMapLast %#x, last allocation map at %#x' % (self.ibAMapLast, AMAP_START + (n - 1) * AMAP_SPAN))
        for off, ln, what in self.used:
            s, e = (off - AMAP_START) // 64, (off + ln - AMAP_START + 63) // 64
            for slot in range(s, e):
                if owner[slot]:
                    fault('%s at %#x overlaps another page or block' % (what, off))
                    break
                owner[slot] = 1
            for slot in range(s, e):
                m = maps[slot * 64 // AMAP_SPAN]
                if m is None:
                    break
                k = slot - (slot * 64 // AMAP_SPAN) * (AMAP_SPAN // 64)
                if not (m[k >> 3] >> (7 - (k & 7))) & 1:
                    fault('%s at %#x is not marked in its allocation map' % (what, off))
                    break
        in_file = 0
        for i, m in enumerate(maps):
            if m is None:
                continue
            base = AMAP_START + i * AMAP_SPAN
            for k in range(AMAP_SPAN // 64):
                if not (m[k >> 3] >> (7 - (k & 7))) & 1:
                    free += 64
                    if base + (k + 1) * 64 <= self.size:
                        in_file += 64
        # Free space is counted either over the whole span the maps cover or
        # only up to the end of the file.
        if self.cbAMapFree not in (free, in_file):
            fault('cbAMapFree %d, allocation maps show %d free bytes (%d before the end of the file)' %
                  (self.cbAMapFree, free, in_file))

    # ------------------------------------------------------------ LTP
    def block(self, bid):
        ib, cb, _ = self.blocks[bid & ~1]
        data = self.d[ib:ib + cb]
        if not bid & 2 and self.crypt == 1:
            data = data.translate(DECODE)
        return data

    def data_blocks(self, bid):
        if not bid:
            return []
        if (bid & ~1) not in self.blocks:
            return []
        d = self.block(bid)
        if bid & 2:
            if d[0] != 1:
                fault('block %#x: internal block type %d where data was expected' % (bid, d[0]))
                return []
            out = []
            for i in range(u16(d, 2)):
                out += self.data_blocks(u64(d, 8 + 8 * i))
            if d[1] == 1 and sum(len(x) for x in out) != u32(d, 4):
                fault('XBLOCK %#x: lcbTotal %d, blocks hold %d' % (bid, u32(d, 4), sum(len(x) for x in out)))
            return out
        return [d]

    def subnodes(self, bid):
        res = {}
        if not bid or (bid & ~1) not in self.blocks:
            return res
        d = self.block(bid)
        if d[0] != 2:
            fault('subnode block %#x has type %d' % (bid, d[0]))
            return res
        for i in range(u16(d, 2)):
            if d[1] == 0:
                o = 8 + 24 * i
                res[u32(d, o)] = (u64(d, o + 8), u64(d, o + 16))
            else:
                o = 8 + 16 * i
                res.update(self.subnodes(u64(d, o + 8)))
        return res


class Heap:
    def __init__(self, store, blocks, subs, what):
        self.s, self.blocks, self.subs, self.what = store, blocks, subs, what
        self.maps = []
        for b in blocks:
            ib = u16(b, 0)
            if ib + 4 > len(b):
                raise ValueError('%s: heap page map outside the block' % what)
            c = u16(b, ib)
            self.maps.append([u16(b, ib + 4 + 2 * j) for j in range(c + 1)])
        b0 = blocks[0]
        if b0[2] != 0xEC:
            raise ValueError('%s: heap signature %#x' % (what, b0[2]))
        self.client = b0[3]
        self.root = u32(b0, 4)

    def get(self, hid):
        if hid == 0:
            return b''
        if hid & 0x1f:
            raise ValueError('%s: %#x is not a heap id' % (self.what, hid))
        idx, blk = (hid >> 5) & 0x7ff, hid >> 16
        m = self.maps[blk]
        if not 1 <= idx < len(m):
            raise ValueError('%s: heap id %#x out of range' % (self.what, hid))
        return self.blocks[blk][m[idx - 1]:m[idx]]

    def value(self, hnid):
        if hnid == 0:
            return b''
        if hnid & 0x1f == 0:
            return self.get(hnid)
        if hnid not in self.subs:
            raise ValueError('%s: subnode %#x missing' % (self.what, hnid))
        return b''.join(self.s.data_blocks(self.subs[hnid][0]))

    def bth(self, hid):
        h = self.get(hid)
        if h[0] != 0xB5:
            raise ValueError('%s: BTH signature %#x' % (self.what, h[0]))
        ck, ce, lvl, root = h[1], h[2], h[3], u32(h, 4)
        out = []

        def rec(hid, lvl):
            if not hid:
                return
            d = self.get(hid)
            n = ck + (ce if lvl == 0 else 4)
            for i in range(len(d) // n):
                if lvl == 0:
                    out.append((d[i * n:i * n + ck], d[i * n + ck:(i + 1) * n]))
                else:
                    rec(u32(d, i * n + ck), lvl - 1)
        rec(root, lvl)
        keys = [k for k, _ in out]
        if keys != sorted(keys, key=lambda k: int.from_bytes(k, 'little')):
            raise ValueError('%s: BTH keys out of order' % self.what)
        return out


FIXED = {0x2: 2, 0x3: 4, 0x4: 4, 0x5: 8, 0x6: 8, 0x7: 8, 0xa: 4, 0xb: 1, 0x14: 8, 0x40: 8}


def heap_of(store, nid, what):
    bd, bs, _ = store.nodes[nid]
    return Heap(store, store.data_blocks(bd), store.subnodes(bs), what)


def read_pc(store, heap):
    if heap.client != 0xBC:
        raise ValueError('%s: not a property context (%#x)' % (heap.what, heap.client))
    props = {}
    for k, e in heap.bth(heap.root):
        pid, pt, hn = u16(k, 0), u16(e, 0), u32(e, 2)
        if pt in FIXED and FIXED[pt] <= 4:
            props[pid] = (pt, e[2:2 + FIXED[pt]])
        else:
            props[pid] = (pt, heap.value(hn))
    return props


def read_tc(store, heap):
    if heap.client != 0x7C:
        raise ValueError('%s: not a table context (%#x)' % (heap.what, heap.client))
    t = heap.get(heap.root)
    ccols = t[1]
    rgib = [u16(t, 2 + 2 * i) for i in range(4)]
    cols = [(u32(t, 22 + 8 * i), u16(t, 26 + 8 * i), t[28 + 8 * i], t[29 + 8 * i]) for i in range(ccols)]
    index = heap.bth(u32(t, 10))
    hnid_rows = u32(t, 14)
    # The row matrix: a heap item, or a subnode whose data blocks each hold
    # whole rows (a row never spans two blocks; the rest of a block is padding).
    if not hnid_rows:
        row_blocks = []
    elif hnid_rows & 0x1f == 0:
        row_blocks = [heap.get(hnid_rows)]
    else:
        if hnid_rows not in heap.subs:
            raise ValueError('%s: row matrix subnode %#x missing' % (heap.what, hnid_rows))
        row_blocks = store.data_blocks(heap.subs[hnid_rows][0])
    rs = rgib[3]
    per_block = 8176 // rs if rs else 0
    rows = {}
    for k, e in index:
        rid, ri = u32(k, 0), u32(e, 0)
        r = b''
        if per_block:
            b = ri // per_block if len(row_blocks) > 1 else 0
            o = (ri % per_block if len(row_blocks) > 1 else ri) * rs
            if b < len(row_blocks):
                r = row_blocks[b][o:o + rs]
        if len(r) != rs:
            raise ValueError('%s: row %d of %#x outside the row matrix' % (heap.what, ri, rid))
        if u32(r, 0) != rid:
            raise ValueError('%s: row %d holds id %#x, index says %#x' % (heap.what, ri, u32(r, 0), rid))
        vals = {}
        ceb = r[rgib[2]:rgib[3]]
        for tag, ib, cb, ibit in cols:
            if not (ceb[ibit // 8] >> (7 - ibit % 8)) & 1:
                continue
            raw = r[ib:ib + cb]
            pt = tag & 0xffff
            if pt in FIXED and FIXED[pt] == cb:
                vals[tag >> 16] = raw
            else:
                vals[tag >> 16] = heap.value(u32(raw, 0))
        rows[rid] = vals
    held = sum(len(b) // rs for b in row_blocks) if rs else 0
    if len(index) != held:
        fault('%s: %d rows indexed, row matrix holds %d' % (heap.what, len(index), held))
    return rows


def messaging(store):
    nodes = store.nodes
    for nid in (0x21, 0x61, 0x122):
        if nid not in nodes:
            fault('mandatory node %#x missing' % nid)
    folders = [n for n in nodes if n & 0x1f == 2]
    children = {}
    for n, (_, _, parent) in nodes.items():
        if n & 0x1f in (2, 3, 4, 8) and n != 0x122:
            children.setdefault(parent, []).append(n)
    for f in folders:
        what = 'folder %#x' % f
        try:
            pc = read_pc(store, heap_of(store, f, what))
        except (ValueError, KeyError, struct.error) as ex:
            fault('%s: %s' % (what, ex))
            continue
        kids = children.get(f, [])
        want = {'hierarchy': sorted(k for k in kids if k & 0x1f in (2, 3)),
                'contents': sorted(k for k in kids if k & 0x1f == 4),
                'associated contents': sorted(k for k in kids if k & 0x1f == 8)}
        for off, kind in ((0xb, 'hierarchy'), (0xc, 'contents'), (0xd, 'associated contents')):
            tn = f + off
            if tn not in nodes:
                fault('%s: no %s table' % (what, kind))
                continue
            try:
                rows = read_tc(store, heap_of(store, tn, '%s %s table' % (what, kind)))
            except (ValueError, KeyError, struct.error) as ex:
                fault('%s %s table: %s' % (what, kind, ex))
                continue
            if sorted(rows) != want[kind]:
                fault('%s: %s table lists %s, the node index files %s under it' %
                      (what, kind, [hex(x) for x in sorted(rows)][:10], [hex(x) for x in want[kind]][:10]))
            if kind == 'contents':
                cc = pc.get(0x3602)
                if cc is None or u32(cc[1], 0) != len(rows):
                    fault('%s: PR_CONTENT_COUNT %s, contents table has %d rows' %
                          (what, cc and u32(cc[1], 0), len(rows)))
            if kind == 'hierarchy':
                sf = pc.get(0x360a)
                if sf is None or bool(sf[1][0]) != bool(rows):
                    fault('%s: PR_SUBFOLDERS %s with %d subfolders' % (what, sf and sf[1][0], len(rows)))
                for rid, vals in rows.items():
                    if rid in nodes:
                        try:
                            cpc = read_pc(store, heap_of(store, rid, 'folder %#x' % rid))
                        except (ValueError, KeyError, struct.error):
                            continue
                        if vals.get(0x3001) != cpc.get(0x3001, (0, None))[1]:
                            fault('%s: hierarchy row of %#x shows another name than the folder' % (what, rid))
    for m in (n for n in nodes if n & 0x1f == 4):
        what = 'message %#x' % m
        try:
            h = heap_of(store, m, what)
            pc = read_pc(store, h)
            subs = h.subs
        except (ValueError, KeyError, struct.error) as ex:
            fault('%s: %s' % (what, ex))
            continue
        if 0x001a not in pc:
            fault('%s: no PR_MESSAGE_CLASS' % what)
        if 0x692 not in subs:
            fault('%s: no recipient table' % what)
        atts = [s for s in subs if s & 0x1f == 5]
        if atts or 0x671 in subs:
            if 0x671 not in subs:
                fault('%s: attachments without an attachment table' % what)
                continue
            try:
                bd, bs = subs[0x671]
                th = Heap(store, store.data_blocks(bd), store.subnodes(bs), what + ' attachment table')
                rows = read_tc(store, th)
            except (ValueError, KeyError, struct.error) as ex:
                fault('%s attachment table: %s' % (what, ex))
                continue
            if sorted(rows) != sorted(atts):
                fault('%s: attachment table lists %s, subnodes hold %s' %
                      (what, [hex(x) for x in sorted(rows)], [hex(x) for x in sorted(atts)]))


def main():
    args = sys.argv[1:]
    allow_tail = '--allow-tail' in args
    args = [a for a in args if a != '--allow-tail']
    s = Store(args[0])
    s.allow_tail = allow_tail
    if s.header():
        s.trees()
        s.allocation()
        messaging(s)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
