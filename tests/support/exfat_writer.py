#!/usr/bin/env python3
"""Writes files into an exFAT image made by mkfs.exfat, without mounting it.

The tests need exFAT volumes with deleted files in known places, and this
kernel has no exFAT driver; FUSE is not always usable either. This writer
does what a driver does, on the image file:

  exfat_writer.py IMAGE mkdir PATH
  exfat_writer.py IMAGE add PATH SOURCE [--gaps] [--chain]
  exfat_writer.py IMAGE delete PATH [--keep-fat]
  exfat_writer.py IMAGE script FILE   (the commands above, one a line, tab-separated)

`add` allocates first fit. A file that fits one run is stored NoFatChain
unless --chain asks for a FAT chain; --gaps leaves one free cluster after
each cluster of the file (a later file fills them), which forces a chain.
`delete` clears the in-use bits of the entry set (and of everything below a
folder) and the file's bits in the allocation bitmap; like the Linux
drivers it also clears the FAT chain, unless --keep-fat keeps it as other
systems do. Every entry set carries a fixed time: 2023-05-17 13:45:10.37
at UTC+02:00.
"""
import struct
import sys

FILE, STREAM, NAME, BITMAP = 0x85, 0xC0, 0xC1, 0x81
# 2023-05-17 13:45:10 with 37 hundredths, UTC offset +8 quarters (valid bit set).
STAMP = ((2023 - 1980) << 25) | (5 << 21) | (17 << 16) | (13 << 11) | (45 << 5) | (10 // 2)
TEN_MS = 37
UTC_OFFSET = 0x80 | 8


class Volume:
    def __init__(self, path):
        self.f = open(path, "r+b")
        boot = self.read(0, 512)
        assert boot[3:11] == b"EXFAT   ", "not an exFAT image"
        self.bps = 1 << boot[108]
        self.cluster = self.bps << boot[109]
        self.fat = struct.unpack_from("<I", boot, 80)[0] * self.bps
        self.heap = struct.unpack_from("<I", boot, 88)[0] * self.bps
        self.count = struct.unpack_from("<I", boot, 92)[0]
        self.root = struct.unpack_from("<I", boot, 96)[0]
        root = self.read(self.offset(self.root), self.cluster)
        for i in range(0, self.cluster, 32):
            if root[i] == BITMAP:
                self.bitmap_cluster = struct.unpack_from("<I", root, i + 20)[0]
                break
        else:
            raise SystemExit("no allocation bitmap in the root folder")
        self.bitmap = bytearray(self.read(self.offset(self.bitmap_cluster), (self.count + 7) // 8))

    def read(self, offset, length):
        self.f.seek(offset)
        return self.f.read(length)

    def write(self, offset, data):
        self.f.seek(offset)
        self.f.write(data)

    def offset(self, cluster):
        return self.heap + (cluster - 2) * self.cluster

    def used(self, c):
        return self.bitmap[(c - 2) // 8] >> ((c - 2) % 8) & 1

    def mark(self, c, on):
        if on:
            self.bitmap[(c - 2) // 8] |= 1 << ((c - 2) % 8)
        else:
            self.bitmap[(c - 2) // 8] &= ~(1 << ((c - 2) % 8)) & 0xFF

    def set_fat(self, c, value):
        self.write(self.fat + 4 * c, struct.pack("<I", value))

    def get_fat(self, c):
        return struct.unpack("<I", self.read(self.fat + 4 * c, 4))[0]

    def allocate(self, n, gaps=False):
        got, c = [], 2
        while len(got) < n:
            if c > self.count + 1:
                raise SystemExit("the volume is full")
            if not self.used(c):
                got.append(c)
                self.mark(c, True)
                if gaps:
                    c += 1
            c += 1
        return got

    def close(self):
        self.write(self.offset(self.bitmap_cluster), bytes(self.bitmap))
        self.f.close()

    # Folders: (first cluster, cluster list) of the folder at a path.
    def folder_clusters(self, first, contiguous, length):
        n = max(1, (length + self.cluster - 1) // self.cluster)
        if contiguous:
            return [first + i for i in range(n)]
        out = [first]
        while len(out) < n:
            out.append(self.get_fat(out[-1]))
        return out

    def entries(self, clusters):
        data = b"".join(self.read(self.offset(c), self.cluster) for c in clusters)
        return data

    def sets(self, clusters):
        """Entry sets in use: (byte offset in the folder, entry count, name, stream fields)."""
        data = self.entries(clusters)
        i = 0
        while i + 32 <= len(data) and data[i] != 0:
            if data[i] == FILE:
                n = data[i + 1] + 1
                stream = data[i + 32:i + 64]
                units = stream[3]
                raw = b"".join(data[i + 64 + 32 * k + 2:i + 64 + 32 * k + 32] for k in range(n - 2))
                name = raw[:units * 2].decode("utf-16-le")
                attrs = struct.unpack_from("<H", data, i + 4)[0]
                yield i, n, name, attrs, stream
                i += 32 * n
            else:
                i += 32

    def lookup(self, path):
        """Folder clusters of the parent, and the entry set of the last part (or None)."""
        parts = [p for p in path.split("/") if p]
        clusters = self.root_clusters()
        found = None
        for k, part in enumerate(parts):
            found = None
            for off, n, name, attrs, stream in self.sets(clusters):
                if name == part:
                    found = (off, n, attrs, stream)
                    break
            if k == len(parts) - 1:
                return clusters, found
            if found is None:
                raise SystemExit(f"{path}: no such folder")
            first = struct.unpack_from("<I", found[3], 20)[0]
            length = struct.unpack_from("<Q", found[3], 24)[0]
            clusters = self.folder_clusters(first, found[3][1] & 2, length)
        return clusters, found

    def root_clusters(self):
        out = [self.root]
        while True:
            nxt = self.get_fat(out[-1])
            if nxt < 2 or nxt > self.count + 1:
                return out
            out.append(nxt)

    def add_set(self, folder, name, attrs, first, length, contiguous):
        units = name.encode("utf-16-le")
        n_units = len(units) // 2
        assert 0 < n_units <= 255
        name_entries = (n_units + 14) // 15
        entries = bytearray(32 * (2 + name_entries))
        struct.pack_into("<BBHH", entries, 0, FILE, 1 + name_entries, 0, attrs)
        for at in (8, 12, 16):
            struct.pack_into("<I", entries, at, STAMP)
        entries[20] = TEN_MS
        entries[21] = TEN_MS
        entries[22] = entries[23] = entries[24] = UTC_OFFSET
        flags = 0x01 | (0x02 if contiguous else 0)
        hash_ = 0
        for ch in name.upper().encode("utf-16-le"):
            hash_ = (((hash_ & 1) << 15) | (hash_ >> 1)) + ch & 0xFFFF
        struct.pack_into("<BBBBHHQIIQ", entries, 32, STREAM, flags, 0, n_units, hash_, 0,
                         length, 0, first, length)
        padded = units.ljust(name_entries * 30, b"\0")
        for k in range(name_entries):
            base = 64 + 32 * k
            entries[base] = NAME
            entries[base + 2:base + 32] = padded[30 * k:30 * k + 30]
        checksum = 0
        for i, b in enumerate(entries):
            if i in (2, 3):
                continue
            checksum = ((((checksum & 1) << 15) | (checksum >> 1)) + b) & 0xFFFF
        struct.pack_into("<H", entries, 2, checksum)
        data = self.entries(folder)
        need = len(entries)
        i = 0
        while i + need <= len(data):
            # Only slots never used: the deleted sets stay as they are.
            if all(data[j] == 0 for j in range(i, i + need, 32)):
                break
            i += 32
        else:
            if folder[0] != self.root:
                raise SystemExit("the folder is full")
            # The root folder is a FAT chain and grows by a cluster.
            (c,) = self.allocate(1)
            self.write_clusters([c], b"")
            self.set_fat(folder[-1], c)
            self.set_fat(c, 0xFFFFFFFF)
            folder.append(c)
            return self.add_set(folder, name, attrs, first, length, contiguous)
        # Entry by entry: a set may go on in the folder's next cluster.
        for k in range(0, need, 32):
            at = i + k
            self.write(self.offset(folder[at // self.cluster]) + at % self.cluster,
                       bytes(entries[k:k + 32]))

    def write_clusters(self, clusters, data):
        for k, c in enumerate(clusters):
            self.write(self.offset(c), data[k * self.cluster:(k + 1) * self.cluster].ljust(
                self.cluster, b"\0"))

    def link(self, clusters):
        for a, b in zip(clusters, clusters[1:]):
            self.set_fat(a, b)
        self.set_fat(clusters[-1], 0xFFFFFFFF)


def split(path):
    head, _, tail = path.rstrip("/").rpartition("/")
    return head, tail


def main(argv):
    v = Volume(argv[1])
    if argv[2] == "script":
        # One command a line, its arguments separated by tabs: many changes
        # for the cost of one start.
        with open(argv[3], encoding="utf-8") as script:
            for line in script:
                if line.strip():
                    run(v, line.rstrip("\n").split("\t"))
    else:
        run(v, argv[2:])
    v.close()


def run(v, args):
    command, path = args[0], args[1]
    flags = set(args[3:] if command == "add" else args[2:])
    parent_path, name = split(path)
    parent, existing = v.lookup(path)
    if command == "mkdir":
        assert existing is None, path + " exists"
        (c,) = v.allocate(1)
        v.write_clusters([c], b"")
        v.add_set(parent, name, 0x10, c, v.cluster, True)
    elif command == "add":
        assert existing is None, path + " exists"
        data = open(args[2], "rb").read()
        n = (len(data) + v.cluster - 1) // v.cluster
        if n == 0:
            v.add_set(parent, name, 0x20, 0, 0, False)
        else:
            gaps = "--gaps" in flags
            clusters = v.allocate(n, gaps)
            v.write_clusters(clusters, data)
            contiguous = clusters == list(range(clusters[0], clusters[0] + n))
            contiguous = contiguous and "--chain" not in flags
            if not contiguous:
                v.link(clusters)
            v.add_set(parent, name, 0x20, clusters[0], len(data), contiguous)
    elif command == "delete":
        assert existing is not None, path + ": no such file"
        delete_set(v, parent, existing, "--keep-fat" in flags)
    else:
        raise SystemExit("unknown command " + command)


def delete_set(v, folder, found, keep_fat):
    off, n, attrs, stream = found
    first = struct.unpack_from("<I", stream, 20)[0]
    length = struct.unpack_from("<Q", stream, 24)[0]
    contiguous = stream[1] & 2
    if first:
        clusters = v.folder_clusters(first, contiguous, length)
        if attrs & 0x10:
            for child in list(v.sets(clusters)):
                delete_set(v, clusters, child[0:2] + child[3:], keep_fat)
        for c in clusters:
            v.mark(c, False)
            if not contiguous and not keep_fat:
                v.set_fat(c, 0)
    data = v.entries(folder)
    for k in range(n):
        at = off + 32 * k
        cluster = folder[at // v.cluster]
        v.write(v.offset(cluster) + at % v.cluster, bytes([data[at] & 0x7F]))


if __name__ == "__main__":
    main(sys.argv)
