#!/usr/bin/python3
"""Builds the image of the structure-ends benchmark: SIZE bytes of random data
with about COUNT real files of every carved type, each at a random sector
offset and overwritten onto the random bytes, so that random bytes follow
every file's last byte (as files inside containers, memory dumps and unwiped
slack leave them).

With "zeros" as a fourth argument the image is blank instead of random
bytes: zeros follow every file, as a file system leaves its slack.

Usage: make_structure_image.py IMAGE [GiB] [files] [zeros]
Writes IMAGE and IMAGE.manifest (sector size extension sha256 head-sha256,
one line per file; head-sha256 is of the first min(512, size) bytes).
Deterministic for given arguments. Uses Pillow, gzip, bzip2, xz, 7z, zip,
sqlite3 and the installed fonts; ffmpeg, where present, adds real MP3, MP4,
MOV, M4A, MKV, WebM, FLAC and Ogg files.
"""
import hashlib, io, os, random, shutil, sqlite3, struct, subprocess, sys, tempfile, wave, zipfile, zlib

from PIL import Image

SECTOR = 512
image_path = sys.argv[1]
gib = float(sys.argv[2]) if len(sys.argv) > 2 else 2
count = int(sys.argv[3]) if len(sys.argv) > 3 else 400
blank = len(sys.argv) > 4 and sys.argv[4] == 'zeros'
size = int(gib * (1 << 30))
rng = random.Random(26)
work = tempfile.mkdtemp(prefix='qm-structure-')


def rnd(n):
    return rng.randbytes(n)


def words(n):
    return ' '.join(rng.choice(['disk', 'sector', 'cluster', 'file', 'carve', 'table', 'index']) for _ in range(n))


def run(*args):
    subprocess.run(args, cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read(name):
    with open(os.path.join(work, name), 'rb') as f:
        return f.read()


def picture(i):
    w, h = 64 + (i * 37) % 900, 48 + (i * 53) % 700
    im = Image.effect_mandelbrot((w, h), (-2 + i % 5 * 0.1, -1.2, 1, 1.2), 100).convert('RGB')
    return im.resize((w, h))


def save(im, fmt, **kw):
    b = io.BytesIO()
    im.save(b, fmt, **kw)
    return b.getvalue()


def jpeg_with_thumbnail(i):
    im = picture(i)
    thumb = save(im.resize((80, 60)), 'JPEG')
    exif = Image.Exif()
    exif[0x010F] = 'Bench'
    data = save(im, 'JPEG', quality=85, exif=exif.tobytes())
    # An APP1 segment with a JPEG thumbnail inside, right after SOI.
    body = b'Exif\0\0' + b'MM\0\x2a\0\0\0\x08' + b'\0\0' + b'\0\0\0\0' + thumb
    return data[:2] + b'\xFF\xE1' + struct.pack('>H', len(body) + 2) + body + data[2:]


def box(t, body):
    return struct.pack('>I', len(body) + 8) + t + body


def ffmpeg(name, args):
    if not shutil.which('ffmpeg'):
        return None
    try:
        run('ffmpeg', '-hide_banner', '-loglevel', 'error', '-y', *args.split(), name)
        return read(name)
    except subprocess.CalledProcessError:
        return None


def media(i, ext):
    secs = 1 + i % 4
    video = f'-f lavfi -i testsrc=duration={secs}:size={160 + 16 * i}x120:rate=25'
    audio = f'-f lavfi -i sine=frequency={300 + 40 * i}:duration={secs}'
    args = {
        'mp3': audio + ' -c:a libmp3lame -b:a 128k',
        'mp4': video + ' -c:v mpeg4',
        'mov': video + ' -c:v mpeg4',
        'm4a': audio + ' -c:a aac',
        'mkv': video + ' -c:v mpeg4',
        'webm': video + ' -c:v libvpx -b:v 200k',
        'flac': audio + ' -c:a flac',
        'ogg': audio + ' -c:a libvorbis',
        'avi': video + ' -c:v mpeg4',
    }[ext]
    return ffmpeg(f'm{i}.{ext}', args)


def compressed(i, tool):
    name = f'c{i}.bin'
    with open(os.path.join(work, name), 'wb') as f:
        f.write(rnd(3000 + 997 * i) + words(500 + 100 * i).encode())
    run(tool, '-k', '-f', name)
    return read(name + {'gzip': '.gz', 'bzip2': '.bz2', 'xz': '.xz'}[tool])


def seven_zip(i):
    with open(os.path.join(work, f's{i}.txt'), 'w') as f:
        f.write(words(2000 + 300 * i))
    with open(os.path.join(work, f's{i}.bin'), 'wb') as f:
        f.write(rnd(5000 + 1000 * i))
    path = os.path.join(work, f's{i}.7z')
    if os.path.exists(path):
        os.remove(path)
    run('7z', 'a', '-bd', '-y', f's{i}.7z', f's{i}.txt', f's{i}.bin')
    return read(f's{i}.7z')


def zip_of(i, parts, first=None):
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z:
        if first:
            z.writestr(zipfile.ZipInfo('mimetype'), first, compress_type=zipfile.ZIP_STORED)
        for name, data in parts:
            z.writestr(name, data)
    return b.getvalue()


def sqlite_db(i):
    path = os.path.join(work, f'd{i}.db')
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute('create table t (id integer primary key, body text, data blob)')
    for k in range(100 + 50 * i):
        db.execute('insert into t (body, data) values (?, ?)', (words(20), rnd(64)))
    db.commit()
    db.close()
    return read(f'd{i}.db')


def fonts(ext):
    found = []
    for root, _, names in os.walk('/usr/share/fonts'):
        found += [os.path.join(root, n) for n in sorted(names) if n.endswith('.' + ext)]
    return found


def woff(font):
    n = struct.unpack('>H', font[4:6])[0]
    dirs, data = b'', b''
    for k in range(n):
        tag, cs, o, ln = struct.unpack('>4sIII', font[12 + 16 * k:28 + 16 * k])
        raw = font[o:o + ln]
        comp = zlib.compress(raw)
        if len(comp) >= len(raw):
            comp = raw
        dirs += struct.pack('>4sIIII', tag, 44 + 20 * n + len(data), len(comp), ln, cs)
        data += comp + b'\0' * (-len(comp) % 4)
    return b'wOFF' + font[:4] + struct.pack('>IHHIHHIIIII', 44 + len(dirs) + len(data), n, 0, len(font),
                                           1, 0, 0, 0, 0, 0, 0) + dirs + data


def text(i, ext):
    if ext == 'txt':
        return (words(200 + 150 * i).replace('file ', 'file\n') + '\n').encode()
    if ext == 'csv':
        return ('id,name,size\n' + ''.join(f'{k},f{k},{k * 512}\n' for k in range(50 + 40 * i))).encode()
    if ext == 'html':
        return f'<!DOCTYPE html>\n<html><body><p>{words(300 + 100 * i)}</p></body></html>\n'.encode()
    if ext == 'json':
        return ('{"items": [' + ','.join(f'{{"id": {k}}}' for k in range(80 + 50 * i)) + ']}\n').encode()
    return ('<?xml version="1.0"?>\n<list>' + ''.join(f'<i n="{k}">{words(3)}</i>\n'
                                                      for k in range(60 + 40 * i)) + '</list>\n').encode()


ttfs, otfs = fonts('ttf'), fonts('otf')
makers = {
    'jpg': lambda i: jpeg_with_thumbnail(i) if i % 3 == 0 else save(picture(i), 'JPEG', quality=80 + i % 15,
                                                                        progressive=i % 3 == 1),
    'png': lambda i: save(picture(i), 'PNG'),
    'gif': lambda i: save(picture(i).convert('P'), 'GIF'),
    'bmp': lambda i: save(picture(i).resize((40 + i, 30 + i)), 'BMP'),
    'ico': lambda i: save(picture(i).resize((64, 64)), 'ICO', sizes=[(16, 16), (32, 32), (64, 64)]),
    'tif': lambda i: save(picture(i), 'TIFF'),
    'webp': lambda i: save(picture(i), 'WEBP'),
    'pdf': lambda i: save(picture(i), 'PDF'),
    'wav': None, 'mp3': None, 'mp4': None, 'mov': None, 'm4a': None, 'mkv': None, 'webm': None,
    'flac': None, 'ogg': None, 'avi': None,
    'gz': lambda i: compressed(i, 'gzip'),
    'bz2': lambda i: compressed(i, 'bzip2'),
    'xz': lambda i: compressed(i, 'xz'),
    '7z': seven_zip,
    'zip': lambda i: zip_of(i, [('a.bin', rnd(4000 + 500 * i)), ('b.txt', words(800))]),
    'docx': lambda i: zip_of(i, [('[Content_Types].xml', '<Types/>'), ('word/document.xml', words(900 + 50 * i))]),
    'epub': lambda i: zip_of(i, [('content.opf', words(700 + 80 * i))], 'application/epub+zip'),
    'odt': lambda i: zip_of(i, [('content.xml', words(700 + 80 * i))], 'application/vnd.oasis.opendocument.text'),
    'db': sqlite_db,
    'ttf': lambda i: open(ttfs[i % len(ttfs)], 'rb').read() if ttfs else None,
    'otf': lambda i: open(otfs[i % len(otfs)], 'rb').read() if otfs else None,
    'woff': lambda i: woff(open(ttfs[i % len(ttfs)], 'rb').read()) if ttfs else None,
    'txt': lambda i: text(i, 'txt'), 'csv': lambda i: text(i, 'csv'), 'html': lambda i: text(i, 'html'),
    'json': lambda i: text(i, 'json'), 'xml': lambda i: text(i, 'xml'),
}


def wav(i):
    b = io.BytesIO()
    with wave.open(b, 'wb') as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(8000)
        f.writeframes(rnd(16000 * (1 + i % 5)))
    return b.getvalue()


makers['wav'] = wav
for ext in ('mp3', 'mp4', 'mov', 'm4a', 'mkv', 'webm', 'flac', 'ogg', 'avi'):
    makers[ext] = (lambda e: lambda i: media(i, e))(ext)

per_type = max(1, count // len(makers))
files = []
for ext, make in makers.items():
    for i in range(per_type):
        data = make(i)
        if data:
            files.append((ext, data))
rng.shuffle(files)
print(f'{len(files)} files of {len({e for e, _ in files})} types', file=sys.stderr)

# Random bytes (or zeros) everywhere, then each file written at a random
# sector of its own slot of the image.
with open(image_path, 'wb') as f:
    block = 16 << 20
    if blank:
        f.truncate(size)
    else:
        for _ in range(size // block):
            f.write(os.urandom(block))
slot = size // SECTOR // len(files)
with open(image_path, 'r+b') as f, open(image_path + '.manifest', 'w') as m:
    for k, (ext, data) in enumerate(files):
        room = slot - (len(data) + SECTOR - 1) // SECTOR - 1
        if room < 1:
            continue
        sector = k * slot + rng.randrange(room)
        f.seek(sector * SECTOR)
        f.write(data)
        m.write(f'{sector} {len(data)} {ext} {hashlib.sha256(data).hexdigest()} '
                f'{hashlib.sha256(data[:SECTOR]).hexdigest()}\n')
shutil.rmtree(work)
