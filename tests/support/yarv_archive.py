#!/usr/bin/env python3
"""Backup archives for Yarv's tests, written without the project's own writer.

This is a second, independent writer of the backup product's archive layout
(self-extract marker, 717-byte header, item records, names pool, framed
blocks, RLE or zlib compression, Blowfish under a passkey, split volumes,
incremental chains with references and changed-block tables). The tests use
it so that the reader is not judged by archives that its own sibling wrote.

Use as a program:  yarv_archive.py SPEC.json   (see `write_from_spec`)
or as a module:    from yarv_archive import Archive, write_self_extracting, ...

Self-check of the cipher and the RLE coder:  yarv_archive.py --self-test
"""

import json
import os
import re
import shutil
import struct
import sys
import zlib

SECTOR = 512
BLOCK = 0x7E00            # 63 sectors: the data of one full block
MARKER = b"CORVELWARESELFEXTRACTING"
MARKER_AREA = 36          # the marker text, its digits and terminator live in these bytes
HEADER_SIZE = 717
FILE_RECORD = 48
FOLDER_RECORD = 140
DISK_RECORD = 78
CHANGED_ENTRY = 13
FILETIME_EPOCH = 11644473600

# --------------------------------------------------------------------------
# Blowfish, from the cipher's published description. The initial P-array and
# S-boxes are the fractional hexadecimal digits of pi, computed here.


def _pi_fraction_words(count):
    bits = 32 * count + 64
    one = 1 << bits

    def atan_inverse(x):
        total = term = one // x
        x2 = x * x
        n, sign = 1, -1
        while term:
            term //= x2
            n += 2
            total += sign * (term // n)
            sign = -sign
        return total

    pi = 16 * atan_inverse(5) - 4 * atan_inverse(239)
    fraction = (pi - (3 << bits)) >> 64
    return [(fraction >> (32 * (count - 1 - i))) & 0xFFFFFFFF for i in range(count)]


_PI_WORDS = None


def _pi_words():
    global _PI_WORDS
    if _PI_WORDS is None:
        _PI_WORDS = _pi_fraction_words(18 + 4 * 256)
    return _PI_WORDS


class Blowfish:
    def __init__(self, key):
        if not 1 <= len(key) <= 56:
            raise ValueError("a Blowfish key has 1 to 56 bytes")
        words = _pi_words()
        self.p = list(words[:18])
        self.s = [list(words[18 + 256 * i:18 + 256 * (i + 1)]) for i in range(4)]
        j = 0
        for i in range(18):
            data = 0
            for _ in range(4):
                data = (data << 8) | key[j]
                j = (j + 1) % len(key)
            self.p[i] ^= data
        left = right = 0
        for i in range(0, 18, 2):
            left, right = self.encrypt_block(left, right)
            self.p[i], self.p[i + 1] = left, right
        for box in self.s:
            for i in range(0, 256, 2):
                left, right = self.encrypt_block(left, right)
                box[i], box[i + 1] = left, right

    def _f(self, x):
        s = self.s
        h = (s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) & 0xFFFFFFFF
        return ((h ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF]) & 0xFFFFFFFF

    def _rounds(self, left, right, keys):
        for i in range(16):
            left ^= keys[i]
            right ^= self._f(left)
            left, right = right, left
        left, right = right, left
        return left ^ keys[17], right ^ keys[16]

    def encrypt_block(self, left, right):
        return self._rounds(left, right, self.p)

    def decrypt_block(self, left, right):
        # The same rounds with the P-array taken backwards.
        return self._rounds(left, right, self.p[::-1])

    def encrypt_archive_bytes(self, data):
        """ECB over whole 8-byte groups, halves little-endian; the tail stays as it is."""
        whole = len(data) - len(data) % 8
        words = list(struct.unpack_from("<%dI" % (whole // 4), data))
        p = self.p
        s0, s1, s2, s3 = self.s
        for at in range(0, len(words), 2):
            left, right = words[at], words[at + 1]
            for i in range(16):
                left ^= p[i]
                right ^= ((((s0[left >> 24] + s1[(left >> 16) & 0xFF]) & 0xFFFFFFFF) ^ s2[(left >> 8) & 0xFF])
                          + s3[left & 0xFF]) & 0xFFFFFFFF
                left, right = right, left
            words[at], words[at + 1] = right ^ p[17], left ^ p[16]
        return struct.pack("<%dI" % len(words), *words) + bytes(data[whole:])


def passkey_bytes(passkey):
    """16 key bytes: the passkey padded with blanks, low byte of each character."""
    return bytes(ord(c) & 0xFF for c in (passkey + " " * 16)[:16])


# --------------------------------------------------------------------------
# RLE with the escape byte 0xFE: FE FE is one FE, FE k v is k copies of v.


_RUN = re.compile(rb"(.)\1{3,}|\xfe{2,}", re.S)


def _escaped(literal):
    return literal.replace(b"\xfe", b"\xfe\xfe")


def rle_encode(data):
    data = bytes(data)
    out = bytearray()
    pos = 0
    for match in _RUN.finditer(data):
        out += _escaped(data[pos:match.start()])
        v, run = data[match.start()], match.end() - match.start()
        while run:
            if run >= (2 if v == 0xFE else 4):
                k = min(run, 255)
                if k == 0xFE:
                    k = 253
                out += bytes((0xFE, k, v))
                run -= k
            else:
                out += _escaped(bytes((v,)) * run)
                run = 0
        pos = match.end()
    out += _escaped(data[pos:])
    return bytes(out)


def rle_decode(data):
    """The decoder the reader uses; here only to check the encoder."""
    out = bytearray()
    i, n = 0, len(data)
    while i < n - 1:
        c = data[i]
        i += 1
        if c != 0xFE:
            out.append(c)
            continue
        k = data[i]
        i += 1
        if k == 0xFE:
            out.append(0xFE)
            continue
        if i >= n:
            break
        out += bytes((data[i],)) * k
        i += 1
    if i == n - 1:
        out.append(data[i])
    return bytes(out)


# --------------------------------------------------------------------------
# Items


def filetime_of(unix_seconds):
    return int((unix_seconds + FILETIME_EPOCH) * 10_000_000)


class FileItem:
    """A single file (file record): its full source path and bytes."""

    def __init__(self, path, data, attributes=0x20, times=None, selected=True):
        self.path, self.data, self.attributes = path, bytes(data), attributes
        self.times = times or (filetime_of(1_600_000_000),) * 3
        self.selected = selected


class FolderItem:
    """A folder record: a folder entry (data None), a file inside a folder, or
    a file-level partition entry (kind above 10, path a bare drive such as E:)."""

    def __init__(self, path, data=None, kind=0, attributes=None, times=None, size=None):
        self.path, self.kind = path, kind
        self.data = None if data is None else bytes(data)
        self.attributes = attributes if attributes is not None else (0x10 if data is None else 0x20)
        self.times = times or (filetime_of(1_600_000_000),) * 3
        self.size = size   # a stored size other than the data's (folder entries: -2)


class DiskItem:
    """A disk or partition image (disk record). The extent is `sectors`
    sectors from `first_sector` on the source disk; its bytes are read from
    `image` at sector `image_offset` (by default `first_sector`: the image is
    the whole source disk; 0 for an image of the partition alone)."""

    def __init__(self, image, kind, first_sector, sectors, sectors_per_unit=16065,
                 disk_number=0, model="", drive="", partition_type=0, omit_units=(), image_offset=None):
        self.image, self.kind = image, kind
        self.first_sector, self.sectors = first_sector, sectors
        self.image_offset = first_sector if image_offset is None else image_offset
        self.sectors_per_unit = sectors_per_unit
        self.disk_number, self.model, self.drive = disk_number, model, drive
        self.partition_type = partition_type
        self.omit_units = set(omit_units)

    @property
    def full_units(self):
        return self.sectors // self.sectors_per_unit

    @property
    def partial_sectors(self):
        return self.sectors % self.sectors_per_unit

    @property
    def unit_count(self):
        return self.full_units + (1 if self.partial_sectors else 0)

    def unit_bytes(self, unit):
        """Bytes of unit `unit` (from 1)."""
        start = self.image_offset + (unit - 1) * self.sectors_per_unit
        count = self.sectors_per_unit if unit <= self.full_units else self.partial_sectors
        data = bytes(self.image[start * SECTOR:(start + count) * SECTOR])
        if len(data) != count * SECTOR:
            raise ValueError("disk item extent runs past the end of its image")
        return data


def blocks_of(data):
    """Pieces of 0x7E00 bytes and the remainder."""
    return [data[at:at + BLOCK] for at in range(0, len(data), BLOCK)]


class Archive:
    """One archive (or one member of an incremental chain): options and items."""

    def __init__(self, compression="none", passkey=None, description="",
                 backup_time=1_650_000_000, rle_raw_full_blocks=False):
        if compression not in ("none", "rle", "zlib"):
            raise ValueError("compression is none, rle or zlib")
        self.compression, self.passkey = compression, passkey
        self.description, self.backup_time = description, backup_time
        self.rle_raw_full_blocks = rle_raw_full_blocks
        self.files, self.folders, self.disks = [], [], []
        self._cipher = Blowfish(passkey_bytes(passkey)) if passkey is not None else None

    def compression_code(self):
        return {"none": 0, "rle": 1, "zlib": 2}[self.compression]

    def store(self, piece):
        """The stored form of one block's bytes: compressed, then encrypted."""
        if self.compression == "zlib":
            stored = zlib.compress(piece, 6)
        elif self.compression == "rle":
            encoded = rle_encode(piece)
            if len(piece) == BLOCK and (len(encoded) >= BLOCK or self.rle_raw_full_blocks):
                stored = piece                      # held as it is
            elif len(encoded) >= BLOCK:
                raise ValueError("an RLE block this short cannot be represented")
            else:
                stored = encoded
        else:
            stored = piece
        if not 1 <= len(stored) <= 0x8000:
            raise ValueError("stored block length %d out of range" % len(stored))
        if self._cipher is not None:
            stored = self._cipher.encrypt_archive_bytes(stored)
        return stored

    def passkey_check(self):
        if self._cipher is None:
            return bytes(8)
        return self._cipher.encrypt_archive_bytes(b"Corvelwr")

    def total_sectors(self):
        total = sum(len(f.data) // SECTOR for f in self.files)
        total += sum(len(f.data) // SECTOR for f in self.folders if f.data is not None)
        total += sum(d.sectors for d in self.disks)
        return total


class _Names:
    def __init__(self):
        self.text = []
        self.length = 0

    def add(self, text):
        at = self.length
        self.text.append(text)
        self.length += len(text)
        return at

    def encoded(self):
        return "".join(self.text).encode("utf-16-le") + b"\0\0"


def _component_list(names, path):
    parts = path.split("\\")
    if len(parts) > 32:
        raise ValueError("more than 32 path components: " + path)
    refs = bytearray()
    for part in parts:
        at = names.add(part + "?")
        if at >= 1 << 24:
            raise ValueError("names pool too long for folder references")
        refs += struct.pack("<I", at)[:3]
    return bytes(refs)


def _pos(p):
    return divmod(p, SECTOR)


def _utf16_field(text, chars):
    raw = text.encode("utf-16-le")[:2 * (chars - 1)]
    return raw + bytes(2 * chars - len(raw))


class _Out:
    """The bytes of one archive after its catalogue, cut into volume files when
    a volume size is set. Positions count from the first byte of the first
    volume's file (the program's first byte); later volumes continue the
    numbering with their own 717-byte headers counted."""

    def __init__(self, prefix, volume_size):
        self.prefix, self.volume_size = prefix, volume_size
        self.data = bytearray()
        self.cuts = []              # offsets in data where a new volume file begins
        self.pieces_in_volume = 0

    def position(self):
        return self.prefix + len(self.data) + HEADER_SIZE * len(self.cuts)

    def volume_length(self):
        if not self.cuts:
            return self.prefix + len(self.data)
        return HEADER_SIZE + len(self.data) - self.cuts[-1]

    def reserve(self, length):
        """Room for `length` bytes that must not be cut; returns their position."""
        if self.volume_size and self.volume_length() + length > self.volume_size:
            if not self.pieces_in_volume:
                raise ValueError("volume size too small for one block")
            self.cuts.append(len(self.data))
            self.pieces_in_volume = 0
        at = self.position()
        self.data += bytes(length)
        self.pieces_in_volume += 1
        return at

    def put(self, data):
        at = self.reserve(len(data))
        self.set(at, data)
        return at

    def offset_of(self, position):
        rel = position - self.prefix
        for k in range(len(self.cuts), -1, -1):
            off = rel - HEADER_SIZE * k
            if k == 0 or off >= self.cuts[k - 1]:
                return off
        raise AssertionError

    def set(self, position, data):
        off = self.offset_of(position)
        self.data[off:off + len(data)] = data

    def volume_of(self, position):
        off = self.offset_of(position)
        return sum(1 for cut in self.cuts if off >= cut)

    def volume_files(self, header):
        """The volume files' bytes (the first without the program); each
        carries the header with its +7/+11 set to the next volume's start."""
        edges = [0] + self.cuts + [len(self.data)]
        bases, base = [], 0
        for v in range(len(edges) - 1):
            bases.append(base)
            base += (self.prefix if v == 0 else HEADER_SIZE) + edges[v + 1] - edges[v]
        bases.append(base)
        files = []
        for v in range(len(edges) - 1):
            head = bytearray(header)
            struct.pack_into("<ii", head, 7, *_pos(bases[v + 1]))
            body = self.data[edges[v]:edges[v + 1]]
            files.append(bytes(head) + bytes(body[HEADER_SIZE:] if v == 0 else body))
        return files


class _Layout:
    """Writes one archive (or chain member): decides every stored position,
    then the bytes."""

    def __init__(self, archive, prefix_length, volume_size=0, table="end",
                 previous=(), chain_reference="decoded", mixed_references=False):
        self.a = archive
        self.prefix = prefix_length
        self.volume_size = volume_size
        self.table_place = table
        self.previous = list(previous)      # the earlier members of a chain, oldest first
        self.chain_reference = chain_reference
        self.mixed = mixed_references
        if self.previous and volume_size:
            raise ValueError("chain members are written as single files")
        if self.previous and len(archive.disks) > 1:
            raise ValueError("an incremental member holds at most one disk or partition item")
        if len(archive.disks) > 15:
            raise ValueError("at most 15 disk or partition items")
        if any(f.kind > 10 for f in archive.folders[1:]):
            raise ValueError("a file-level partition entry must be the first folder record")
        if table not in ("front", "end"):
            raise ValueError("table is front or end")

    # -- chains: which blocks an incremental member keeps and which it refers to

    @staticmethod
    def _item_in(member, path, folder):
        for item in (member.folders if folder else member.files):
            if item.path == path and item.data is not None:
                return item
        return None

    def _same_blocks(self, depth, path, folder):
        """Per block of member `depth`'s item: whether that member refers to
        the member before it (the block is unchanged)."""
        members = self.previous + [self.a]
        item = self._item_in(members[depth], path, folder)
        pieces = blocks_of(item.data)
        older = self._item_in(members[depth - 1], path, folder) if depth > 0 else None
        if older is None:
            return [False] * len(pieces)
        older_pieces = blocks_of(older.data)
        same = [k < len(older_pieces) and older_pieces[k] == p for k, p in enumerate(pieces)]
        if not self.mixed:
            whole = len(older_pieces) == len(pieces) and all(same)
            same = [whole] * len(pieces)
        return same

    def _stored_in_chain(self, path, k, folder):
        """Stored bytes of block k in the youngest earlier member that holds it as data."""
        for depth in range(len(self.previous) - 1, -1, -1):
            if self._item_in(self.previous[depth], path, folder) is None:
                continue
            if not self._same_blocks(depth, path, folder)[k]:
                item = self._item_in(self.previous[depth], path, folder)
                return self.previous[depth].store(blocks_of(item.data)[k])
        raise ValueError("no earlier member holds " + path)

    def _block_plan(self, path, data, folder):
        """For each block of an item: ("data", stored bytes) or ("ref", length word)."""
        pieces = blocks_of(data)
        if not self.previous:
            return [("data", self.a.store(p)) for p in pieces]
        same = self._same_blocks(len(self.previous), path, folder)
        plan = []
        for k, p in enumerate(pieces):
            if not same[k]:
                plan.append(("data", self.a.store(p)))
            elif self.chain_reference == "zero":
                plan.append(("ref", 0))
            elif self.chain_reference == "stored":
                plan.append(("ref", 0x8000 + len(self._stored_in_chain(path, k, folder))))
            else:
                plan.append(("ref", 0x8000 + len(p)))
        return plan

    def _changed_units(self, disk):
        if not self.previous:
            return None
        older = self.previous[-1].disks[0] if self.previous[-1].disks else None
        return [unit for unit in range(1, disk.unit_count + 1)
                if older is None or unit > older.unit_count or older.unit_bytes(unit) != disk.unit_bytes(unit)]

    # -- writing

    def write(self):
        """Returns the bytes of each volume file (the first without the program)."""
        a = self.a
        names = _Names()
        file_refs = []
        for f in a.files:
            if len(f.path) > 255:
                raise ValueError("file path longer than 255 characters")
            file_refs.append((names.add(f.path), len(f.path)))
        folder_refs = [_component_list(names, f.path) for f in a.folders]
        names_bytes = names.encoded()
        catalogue_length = (HEADER_SIZE + FILE_RECORD * len(a.files) + FOLDER_RECORD * len(a.folders)
                            + DISK_RECORD * len(a.disks) + len(names_bytes))

        out = _Out(self.prefix, self.volume_size)
        out.reserve(catalogue_length)
        incremental = bool(self.previous)
        full_table_length = 8 * sum(d.unit_count for d in a.disks)
        table_at = None
        if a.disks and not incremental and self.table_place == "front":
            table_at = out.reserve(full_table_length)

        def put_item(path, data, folder):
            first = None
            for kind, value in self._block_plan(path, data, folder):
                framed = struct.pack("<H", len(value)) + value if kind == "data" else struct.pack("<H", value)
                at = out.put(framed)
                first = at if first is None else first
            return first if first is not None else out.position()

        file_pos = [put_item(f.path, f.data, False) for f in a.files]
        folder_pos = [out.position() if f.data is None else put_item(f.path, f.data, True) for f in a.folders]
        unit_pos, changed_table = [], []
        for d in a.disks:
            changed = self._changed_units(d)
            positions = []
            for unit in range(1, d.unit_count + 1):
                if unit in d.omit_units or (changed is not None and unit not in changed):
                    positions.append(None)
                    continue
                first = None
                for piece in blocks_of(d.unit_bytes(unit)):
                    stored = a.store(piece)
                    at = out.put(struct.pack("<H", len(stored)) + stored)
                    first = at if first is None else first
                positions.append(first)
                if changed is not None:
                    changed_table.append((unit, first))
            unit_pos.append(positions)

        if a.disks and incremental:
            entries = b"".join(struct.pack("<Biii", 0, unit, *_pos(at)) for unit, at in changed_table)
            table_at = out.put(entries) if entries else out.position()
        elif a.disks:
            entries = b"".join(struct.pack("<ii", *(_pos(at) if at is not None else (0, 0)))
                               for positions in unit_pos for at in positions)
            if table_at is None:
                table_at = out.put(entries)
            else:
                out.set(table_at, entries)

        header = bytearray(HEADER_SIZE)
        struct.pack_into("<BBBi", header, 0, 1 if incremental else 0, a.compression_code(),
                         1 if a.passkey is not None else 0, a.total_sectors())
        struct.pack_into("<ii", header, 15, 1 if out.cuts else 0,
                         out.volume_of(table_at) if table_at is not None else 0)
        header[23:31] = a.passkey_check()
        struct.pack_into("<iii", header, 31, len(a.disks), len(a.files), len(a.folders))
        struct.pack_into("<q", header, 47, a.backup_time)
        if table_at is not None:
            struct.pack_into("<ii", header, 57, *_pos(table_at))
        header[65:65 + 512] = _utf16_field(a.description, 256)
        for k, d in enumerate(a.disks, start=1):
            struct.pack_into("<i", header, 577 + 4 * k, d.unit_count)
        struct.pack_into("<i", header, 641, len(changed_table))
        struct.pack_into("<i", header, 709, names.length)

        records = bytearray()
        for f, (at, length), pos in zip(a.files, file_refs, file_pos):
            records += struct.pack("<bIBqihIQQQ", 0 if f.selected else -1, at, length, len(f.data),
                                   *_pos(pos), f.attributes, *f.times)
        for f, refs, pos in zip(a.folders, folder_refs, folder_pos):
            size = f.size if f.size is not None else (-2 if f.data is None else len(f.data))
            records += struct.pack("<bB96sqihIQQQ", f.kind, len(refs), refs, size, *_pos(pos),
                                   f.attributes, *f.times)
        for d in a.disks:
            record = struct.pack("<bB38s10sH4siiii", d.kind, d.disk_number, _utf16_field(d.model, 19),
                                 _utf16_field(d.drive, 5), d.partition_type, bytes(4),
                                 d.sectors_per_unit, d.first_sector, d.full_units, d.partial_sectors)
            records += record + bytes(DISK_RECORD - len(record))
        catalogue = bytes(header) + bytes(records) + names_bytes
        assert len(catalogue) == catalogue_length
        out.set(self.prefix, catalogue)
        return out.volume_files(header)


def patched_program(program):
    """The program's bytes with its marker pointing at its own end, where the
    archive is appended."""
    program = bytearray(program)
    at = program.find(MARKER)
    if at < 0:
        raise ValueError("the program carries no self-extract marker")
    if at + MARKER_AREA > len(program):
        raise ValueError("the program's marker area is cut short")
    digits = str(len(program)).encode()
    area = MARKER + digits + b"\0"
    if len(area) > MARKER_AREA:
        raise ValueError("archive offset too large for the marker")
    program[at:at + MARKER_AREA] = area + bytes(MARKER_AREA - len(area))
    return bytes(program)


def volume_file_name(name, chain, volume):
    return "Yarv_%s_%d_V%d.yqb" % (name, chain, volume)


def write_self_extracting(program, archive, out_path, volume_size=0, table="end", volume_name=None):
    """Writes the program with the archive appended to out_path; further
    volumes go beside it as Yarv_NAME_0_Vn.yqb (NAME from the file's name, or
    `volume_name`). Returns the list of files written."""
    prefix = patched_program(program)
    volumes = _Layout(archive, len(prefix), volume_size, table).write()
    written = [out_path]
    with open(out_path, "wb") as f:
        f.write(prefix + volumes[0])
    if len(volumes) > 1:
        name, chain = volume_name, 0
        if name is None:
            name, chain, _ = parse_volume_name(os.path.basename(out_path))
        for v, body in enumerate(volumes[1:], start=1):
            path = os.path.join(os.path.dirname(out_path), volume_file_name(name, chain, v))
            with open(path, "wb") as f:
                f.write(body)
            written.append(path)
    return written


def write_chain(program, members, folder, name, chain_reference="decoded", mixed_references=False):
    """Writes an incremental chain: members[0] is the full archive, each later
    one keeps only what changed since the one before and refers to the rest.
    Every member file Yarv_NAME_i_V0.yqb is the program with that member
    appended, and the newest is also written as the program to run,
    Yarv_NAME_n_V0.exe. Returns the paths, oldest member first, the program
    last."""
    prefix = patched_program(program)
    paths = []
    for i, member in enumerate(members):
        volumes = _Layout(member, len(prefix), previous=members[:i], chain_reference=chain_reference,
                          mixed_references=mixed_references).write()
        path = os.path.join(folder, volume_file_name(name, i, 0))
        with open(path, "wb") as f:
            f.write(prefix + volumes[0])
        paths.append(path)
    run = paths[-1][:-len(".yqb")] + ".exe"
    shutil.copyfile(paths[-1], run)
    return paths + [run]


def parse_volume_name(leaf):
    if not leaf.startswith("Yarv_"):
        return leaf, 0, 0
    rest = leaf[5:]
    name, _, rest = rest.partition("_")
    chain, _, rest = rest.partition("_")
    volume = rest[1:].split(".")[0] if rest.startswith("V") else "0"
    return name, int(chain or 0), int(volume or 0)


# --------------------------------------------------------------------------
# Specs (JSON) for tests written in other languages


def _read_host(path):
    with open(path, "rb") as f:
        return f.read()


def _times_of(host_path):
    st = os.stat(host_path)
    return (filetime_of(st.st_mtime), filetime_of(st.st_atime), filetime_of(st.st_mtime))


def _tree_items(root_path, host_dir, kind=0):
    """Folder records for a host folder tree stored as root_path (C:\\data)."""
    items = [FolderItem(root_path, kind=kind, times=_times_of(host_dir))]
    for current, dirs, files in os.walk(host_dir):
        dirs.sort()
        rel = os.path.relpath(current, host_dir)
        stored = root_path if rel == "." else root_path + "\\" + rel.replace(os.sep, "\\")
        if rel != ".":
            items.append(FolderItem(stored, times=_times_of(current)))
        for name in sorted(files):
            host = os.path.join(current, name)
            items.append(FolderItem(stored + "\\" + name, _read_host(host), times=_times_of(host)))
    return items


def archive_from_spec(spec):
    a = Archive(spec.get("compression", "none"), spec.get("passkey"), spec.get("description", ""),
                spec.get("backup_time", 1_650_000_000), spec.get("rle_raw_full_blocks", False))
    for f in spec.get("files", []):
        data = _read_host(f["source"]) if "source" in f else f.get("text", "").encode()
        a.files.append(FileItem(f["path"], data, f.get("attributes", 0x20),
                                _times_of(f["source"]) if "source" in f else None,
                                f.get("selected", True)))
    partition = spec.get("partition")
    if partition:
        a.folders += _tree_items(partition["drive"], partition["tree"], partition.get("kind", 12))
    for tree in spec.get("trees", []):
        a.folders += _tree_items(tree["path"], tree["host"])
    images = {}
    for d in spec.get("disks", []):
        image = images.get(d["image"])
        if image is None:
            image = images[d["image"]] = _read_host(d["image"])
        offset = d.get("image_offset", d.get("first_sector", 0))
        sectors = d.get("sectors")
        if sectors is None:
            sectors = len(image) // SECTOR - offset
        a.disks.append(DiskItem(image, d["kind"], d.get("first_sector", 0), sectors,
                                d.get("sectors_per_unit", 16065), d.get("disk", 0), d.get("model", ""),
                                d.get("drive", ""), d.get("type", 0), d.get("omit_units", ()), offset))
    return a


def write_from_spec(spec):
    """spec: {"program": host path of the program to copy, "output": the
    archive to write, "compression": none|rle|zlib, "passkey": text,
    "volume_size": bytes per volume file (0: one file), "table": front|end,
    "files": [{"path": stored path, "source": host file}],
    "partition": {"drive": "E:", "kind": 12, "tree": host folder},
    "trees": [{"path": "C:\\\\data", "host": host folder}],
    "disks": [{"kind": 1, "image": host image, "first_sector", "sectors", "image_offset",
               "sectors_per_unit", "disk", "model", "drive", "type", "omit_units"}],
    "chain": {"name": N, "reference": decoded|stored|zero, "members": [spec, ...]}}
    A chain writes Yarv_N_i_V0.yqb and Yarv_N_n_V0.exe into the folder
    "output" names. The program takes its own file name with the extension
    .EXE, so an archive to run (and the first volume of a split one) is
    named so."""
    program = _read_host(spec["program"])
    chain = spec.get("chain")
    if chain:
        members = [archive_from_spec(dict(spec, **m)) for m in chain["members"]]
        return write_chain(program, members, spec["output"], chain["name"], chain.get("reference", "decoded"),
                           chain.get("mixed", False))
    return write_self_extracting(program, archive_from_spec(spec), spec["output"],
                                 spec.get("volume_size", 0), spec.get("table", "end"), spec.get("volume_name"))


# --------------------------------------------------------------------------


def _self_test():
    # Published test vectors of the cipher (key, plaintext, ciphertext, big-endian halves).
    vectors = [
        ("0000000000000000", "0000000000000000", "4EF997456198DD78"),
        ("FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"),
        ("3000000000000000", "1000000000000001", "7D856F9A613063F2"),
        ("0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"),
        ("FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"),
    ]
    for key, plain, cipher in vectors:
        bf = Blowfish(bytes.fromhex(key))
        p = bytes.fromhex(plain)
        left, right = bf.encrypt_block(*struct.unpack(">II", p))
        got = struct.pack(">II", left, right).hex().upper()
        assert got == cipher, (key, got, cipher)
        assert bf.decrypt_block(left, right) == struct.unpack(">II", p)
    for sample in (b"", b"A", b"\xfe", b"\xfe\xfe\xfe", b"AAAAAAAAB", bytes(300), bytes(range(256)) * 3,
                   b"\xfe" * 300 + b"x", b"x" + b"\xfe" * 254 + b"\xfe", b"\xfe\xfe", b"\xfe" * 254,
                   b"\xfe" * 255, b"a" * 254, b"a" * 509, b"ab\xfe\xfe\xfecd"):
        assert rle_decode(rle_encode(sample)) == sample, sample[:20]
    assert rle_decode(bytes.fromhex("FEFE41")) == bytes.fromhex("FE41")
    assert rle_decode(bytes.fromhex("FE050041")) == bytes(5) + b"A"
    print("self-test passed")


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        _self_test()
    elif len(sys.argv) == 2:
        with open(sys.argv[1]) as f:
            for path in write_from_spec(json.load(f)):
                print(path)
    else:
        print(__doc__)
        sys.exit(2)
