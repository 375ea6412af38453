#!/usr/bin/env python3
"""The service's web page in a real browser (headless Chromium driven through
chromedriver's WebDriver HTTP API), served over HTTPS at this machine's
network address as a phone opens it: identify from the microphone
(Chromium's fake capture device playing a demo song) and play the answer
from the matched place, from a chosen file (and from further on in one whose
middle is outside the catalogue), a song outside the catalogue and
silence, searching the list (word by word, accents folded, natural order),
playing from the list, a song's own page, the keyboard's focus, the layout
shift as the page loads, a phone's true 390 x 844 screen (nothing wider
than it, controls big enough to touch: the list, an answer with a tall
cover, a long file's tracklist, a song's page, the songs held twice), a song whose tags hold
markup shown as text, and the songs held twice (none, then a copy). Waits
are conditions watched inside the page (or on a player's events), never
fixed delays.

usage: browser_test.py PROGRAM WORKDIR [SCREENSHOT_DIR]
Exit status 0 passed, 1 failed, 77 skipped (no chromium or chromedriver).
"""
import base64
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request
import wave

SKIPPED = 77
TAB, ENTER = "\ue004", "\ue007"  # WebDriver's key codes
WAIT_SECONDS = 120  # generous: a loaded two-core machine records 11 s and renders slowly
HOSTILE_TITLE = '<img src=x onerror="document.title=\'pwned\'"><script>document.title=\'pwned\'</script>Hostile Song'
HOSTILE_ARTIST = '<b>Bold Artist</b>'
ACCENTED_TITLE = 'Déjà Vu Überall'
TALL_TITLE = 'Tall Cover Song'
PAGE = 20  # songs a page of the list shows
LAYOUT_SHIFT_BOUND = 0.01


def fail(message):
    print("browser_test: FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def find_browser():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def run(program, *args):
    result = subprocess.run([program, *args], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{' '.join(args)} exited {result.returncode}: {result.stderr}")
    return result.stdout


def with_info_tags(wav_path, out_path, title, artist):
    """Copies a WAV file with a RIFF LIST/INFO chunk naming title and artist."""
    data = open(wav_path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"

    def sub(tag, text):
        raw = text.encode("utf-8") + b"\0"
        if len(raw) % 2:
            raw += b"\0"
        return tag + struct.pack("<I", len(raw)) + raw

    info = b"INFO" + sub(b"INAM", title) + sub(b"IART", artist)
    chunk = b"LIST" + struct.pack("<I", len(info)) + info
    body = data[12:] + chunk
    with open(out_path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body)


def start_and_read(argv, stream_name, text):
    """Starts a program and reads the chosen output until a line holds `text`."""
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    stream = process.stdout if stream_name == "stdout" else process.stderr
    seen = []
    for line in stream:
        seen.append(line)
        if text in line:
            return process, "".join(seen)
    fail(f"{argv[0]} ended before saying '{text}': {''.join(seen)}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None):
        url = self.base + (f"/session/{self.session}" if self.session else "") + path
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=WAIT_SECONDS + 60) as reply:
                return json.loads(reply.read())["value"]
        except urllib.error.HTTPError as error:
            fail(f"WebDriver {method} {path}: {error.read().decode(errors='replace')}")

    def start(self, browser, args):
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": browser, "args": args},
            "timeouts": {"script": WAIT_SECONDS * 1000, "pageLoad": WAIT_SECONDS * 1000, "implicit": 0},
        }}})
        self.session = value["sessionId"]

    def element(self, css):
        value = self.call("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(value.values()))

    def click(self, css):
        self.call("POST", f"/element/{self.element(css)}/click", {})

    def type(self, css, text):
        self.call("POST", f"/element/{self.element(css)}/value", {"text": text})

    def press(self, *keys):
        """Presses and lets go of each key in turn, as a user at the keyboard."""
        steps = []
        for key in keys:
            steps += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})

    def script(self, body, *args):
        return self.call("POST", "/execute/sync", {"script": body, "args": list(args)})

    def wait_for(self, condition, what):
        """Waits until the JavaScript expression `condition` is true, watching
        the page for changes; fails after WAIT_SECONDS."""
        script = """
            const done = arguments[arguments.length - 1];
            const test = () => { try { return Boolean(%s); } catch (e) { return false; } };
            if (test()) { done(true); return; }
            const watcher = new MutationObserver(() => { if (test()) { watcher.disconnect(); done(true); } });
            watcher.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
        """ % condition
        request = {"script": script, "args": []}
        url = self.base + f"/session/{self.session}/execute/async"
        data = json.dumps(request).encode()
        try:
            with urllib.request.urlopen(urllib.request.Request(url, data=data, method="POST",
                                        headers={"Content-Type": "application/json"}),
                                        timeout=WAIT_SECONDS + 60) as reply:
                json.loads(reply.read())
        except urllib.error.HTTPError as error:
            state = self.script("return document.getElementById('status').textContent + ' | ' + "
                                "document.getElementById('list-status').textContent")
            fail(f"waited {WAIT_SECONDS} s for {what}; the page says: {state} "
                 f"({error.read().decode(errors='replace')[:200]})")

    def wait_for_event(self, element_id, event, condition, what):
        """Waits until `condition` holds, tested whenever the element fires
        `event` (a media element's time is no change to the page)."""
        script = """
            const done = arguments[arguments.length - 1];
            const element = document.getElementById(%s);
            const test = () => { try { return Boolean(%s); } catch (e) { return false; } };
            if (test()) { done(true); return; }
            const check = () => { if (test()) { element.removeEventListener(%s, check); done(true); } };
            element.addEventListener(%s, check);
        """ % (json.dumps(element_id), condition, json.dumps(event), json.dumps(event))
        url = self.base + f"/session/{self.session}/execute/async"
        data = json.dumps({"script": script, "args": []}).encode()
        try:
            with urllib.request.urlopen(urllib.request.Request(url, data=data, method="POST",
                                        headers={"Content-Type": "application/json"}),
                                        timeout=WAIT_SECONDS + 60) as reply:
                json.loads(reply.read())
        except urllib.error.HTTPError as error:
            fail(f"waited {WAIT_SECONDS} s for {what} ({error.read().decode(errors='replace')[:200]})")

    def layout_shift(self):
        """The page's cumulative layout shift since it was loaded, and each
        shift the browser saw: its value and, for every node it moved, the
        node and its rectangle before and after."""
        return self.call("POST", "/execute/async", {"script": """
            const done = arguments[arguments.length - 1];
            let total = 0;
            const shifts = [];
            const name = (node) => !node ? '(gone)' : node.nodeType !== 1 ? '#text in ' + name(node.parentNode)
                : node.tagName.toLowerCase() + (node.id ? '#' + node.id : '') +
                  (node.className && typeof node.className === 'string' ? '.' + node.className.split(' ').join('.') : '');
            const box = (r) => [r.x, r.y, r.width, r.height].map(Math.round).join(',');
            const add = (entries) => {
                for (const e of entries) {
                    if (e.hadRecentInput) continue;
                    total += e.value;
                    shifts.push({ value: e.value, at: Math.round(e.startTime), sources: (e.sources || []).map(
                        (s) => name(s.node) + ' ' + box(s.previousRect) + ' -> ' + box(s.currentRect)) });
                }
            };
            const observer = new PerformanceObserver((list) => add(list.getEntries()));
            observer.observe({ type: 'layout-shift', buffered: true });
            requestAnimationFrame(() => requestAnimationFrame(() => { add(observer.takeRecords()); done([total, shifts]); }));
        """, "args": []})

    def text(self, css):
        return self.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)

    def cdp(self, command, params):
        """A command of the browser's own DevTools protocol, through chromedriver."""
        return self.call("POST", "/goog/cdp/execute", {"cmd": command, "params": params})

    def viewport(self, width, height):
        """Gives the page a viewport of width x height. A phone's is emulated
        (headless Chromium opens no window narrower than 500 px, so a window
        of 390 gave the page 500): its size, pixel density and a touch
        screen, as the phone's browser has them. A desktop's is the window's.
        Fails unless the page sees the size asked for."""
        if width < 500:
            self.cdp("Emulation.setDeviceMetricsOverride",
                     {"width": width, "height": height, "deviceScaleFactor": 3, "mobile": True})
            self.cdp("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
        else:
            self.cdp("Emulation.clearDeviceMetricsOverride", {})
            self.cdp("Emulation.setTouchEmulationEnabled", {"enabled": False})
            self.call("POST", "/window/rect", {"width": width, "height": height})
        seen = self.script("return [window.innerWidth, window.innerHeight]")
        if width < 500 and seen != [width, height]:
            fail(f"the page asked to be {width} x {height} is {seen[0]} x {seen[1]}")

    def screenshot(self, path, width, height):
        self.viewport(width, height)
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("GET", "/screenshot")))

    def quit(self):
        if self.session:
            try:
                self.call("DELETE", "")
            finally:
                self.session = None


def title_of(listing, source):
    for line in listing.splitlines():
        fields = line.split("\t")
        if fields[-1] == source:
            return fields[2]
    fail(f"{source} is not in the catalogue listing")


def lan_address():
    """This machine's address on its network (no packet is sent), or None."""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.connect(("192.0.2.200", 9))
            address = s.getsockname()[0]
        return None if address.startswith("127.") else address
    except OSError:
        return None


def write_silence(path, seconds):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(8000)
        out.writeframes(b"\0\0" * (8000 * seconds))


def concatenated(paths, out_path):
    """One WAV file of several played one after the other."""
    with wave.open(out_path, "wb") as out:
        for i, path in enumerate(paths):
            with wave.open(path, "rb") as part:
                if i == 0:
                    out.setparams(part.getparams())
                out.writeframes(part.readframes(part.getnframes()))


def check_layout_shift(driver, size):
    """The page, just loaded at `size`, has not moved as it loaded. Whatever
    moved is named, node by node, so that a shift seen once can be traced."""
    shift, shifts = driver.layout_shift()
    print(f"browser_test: layout shift {shift:.3f} ({size})")
    for entry in shifts:
        print(f"browser_test:   shift {entry['value']:.4f} at {entry['at']} ms: {'; '.join(entry['sources'])}")
    if shift >= LAYOUT_SHIFT_BOUND:
        fail(f"the page moves as it loads ({size}): layout shift {shift:.3f}")


# What a phone user meets on the page as it stands, as a list of faults:
# anything wider than the screen (the page scrolls sideways), a control
# smaller than a fingertip (44 px either way; a checkbox counts with its
# label), a word broken over two lines, and a text set in a column so
# narrow that it takes about a line a word.
PHONE_FAULTS = """
const faults = [];
const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
    (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ').join('.') : '') +
    ' "' + (e.textContent || e.value || '').trim().slice(0, 30) + '"';
const width = window.innerWidth, page = document.documentElement.scrollWidth;
if (page > width) faults.push(`the page is ${page} px wide on a screen of ${width}`);
for (const e of document.querySelectorAll('body *')) {
    if (!e.checkVisibility()) continue;
    const r = e.getBoundingClientRect();
    if (r.width > 0 && (r.right > width + 0.5 || r.left < -0.5))
        faults.push(`${name(e)} reaches ${Math.round(r.left)} to ${Math.round(r.right)} px`);
}
for (const e of document.querySelectorAll('a[href], a[download], button, input, select, audio[controls], label')) {
    if (!e.checkVisibility() || (e.tagName === 'INPUT' && e.closest('label'))
        || (e.tagName === 'LABEL' && !e.querySelector('input'))) continue;
    const r = e.getBoundingClientRect();
    if (r.width < 43.5 || r.height < 43.5)
        faults.push(`${name(e)} is ${Math.round(r.width)} x ${Math.round(r.height)} px to touch`);
}
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.parentElement.checkVisibility()) continue;
    const lines = new Set();
    let words = 0;
    for (const m of node.textContent.matchAll(/\\S+/g)) {
        const range = document.createRange();
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const boxes = [...range.getClientRects()].filter((b) => b.width > 0);
        if (boxes.length === 0) continue;
        ++words;
        if (new Set(boxes.map((b) => Math.round(b.top))).size > 1)
            faults.push(`"${m[0]}" in ${name(node.parentElement)} is broken over two lines`);
        lines.add(Math.round(boxes[0].top));
    }
    if (words >= 6 && lines.size * 2 >= words)
        faults.push(`${name(node.parentElement)} takes ${lines.size} lines for ${words} words`);
}
return faults;
"""


def check_phone(driver, what):
    """The page as it stands holds none of PHONE_FAULTS on a phone."""
    faults = driver.script(PHONE_FAULTS)
    if faults:
        fail(f"on a phone ({what}): " + "; ".join(faults[:12]))
    print(f"browser_test: on a phone {what} fits the screen, every control is big enough to touch")


def wait_for_list(driver, count, what):
    driver.wait_for(f"document.querySelectorAll('#songs li').length === {count}", what)


def check_duplicates(driver, program, work):
    """The section of songs held twice, on a catalogue of four demo songs
    (none held twice), then on the same with a copy of one under other tags
    (that pair, and only it, which must suit a phone's screen). Each is
    served afresh, on loopback."""
    catalogue = f"{work}/twice"
    run(program, "demo", "--catalogue", catalogue, "--songs", "4", "--wav", f"{work}/twice-songs")
    original = title_of(run(program, "list", "--catalogue", catalogue), "demo:2")
    copy_title = "Second Time Round"
    os.makedirs(f"{work}/twice-copy")
    with_info_tags(f"{work}/twice-songs/02.wav", f"{work}/twice-copy/copy.wav", copy_title, "Copyist")
    for with_copy in (False, True):
        if with_copy:
            run(program, "index", "--catalogue", catalogue, f"{work}/twice-copy")
        server, said = start_and_read([program, "serve", "--catalogue", catalogue, "--listen", "127.0.0.1:0",
                                       "--threads", "2"], "stderr", "listening on")
        try:
            port = re.search(r"listening on [0-9.]+:(\d+)", said).group(1)
            driver.call("POST", "/url", {"url": f"http://127.0.0.1:{port}/"})
            wait_for_list(driver, 5 if with_copy else 4, "the list of the catalogue of songs held twice")
            driver.click("#find-duplicates")
            driver.wait_for("!document.getElementById('find-duplicates').disabled && "
                            "!['', 'Looking for songs held twice...'].includes("
                            "document.getElementById('duplicates-status').textContent)",
                            "the look for songs held twice to end")
            status = driver.text("#duplicates-status")
            items = driver.script("return [...document.querySelectorAll('#duplicates li')].map(e => e.textContent)")
            if with_copy:
                check_phone(driver, "the songs held twice")
        finally:
            server.terminate()
            server.wait()
        if not with_copy:
            if status != "No song is held twice." or items:
                fail(f"four different songs are shown as held twice: {status!r} {items}")
            continue
        if status != "1 pair of songs hold the same recording." or len(items) != 1 \
                or original not in items[0] or copy_title + " by Copyist" not in items[0]:
            fail(f"a copy of {original!r} is not shown as its pair: {status!r} {items}")
        share = re.match(r"(\d+) % of the peaks alike: ", items[0])
        if not share or int(share.group(1)) < 90:
            fail(f"a copy of the same file is shown with too few peaks alike: {items[0]!r}")
        print(f"browser_test: songs held twice: none among four songs, then {items[0]!r}")


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, work = sys.argv[1], sys.argv[2]
    shots = sys.argv[3] if len(sys.argv) > 3 else None
    browser, driver_program = find_browser(), shutil.which("chromedriver")
    if not browser or not driver_program:
        print("browser_test: SKIPPED: chromium and chromedriver are not installed "
              "(tools/install-deps installs them)", file=sys.stderr)
        return SKIPPED
    # Everything here talks to this machine (loopback, and its own network
    # address for HTTPS): on a machine behind a proxy neither this script's
    # requests nor the browser's may go to it.
    for name in ("no_proxy", "NO_PROXY"):
        os.environ[name] = ",".join(filter(None, ["127.0.0.1,localhost,::1", lan_address(), os.environ.get(name)]))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    catalogue, songs, other = f"{work}/catalogue", f"{work}/songs", f"{work}/other"
    # Eight demo songs in the catalogue; 9 to 13 of a second, larger set are
    # the same synthesiser's and not in it: 9 lends its sound to songs that
    # are only browsed, 10 becomes a song with a tall cover, 13 stays outside
    # (11 comes near enough to 7 to be taken for it, 12 nearly).
    run(program, "demo", "--catalogue", catalogue, "--songs", "8", "--wav", songs)
    run(program, "demo", "--catalogue", other, "--songs", "13", "--wav", f"{work}/other-songs")
    hostile = f"{work}/hostile.wav"
    with_info_tags(f"{work}/other-songs/09.wav", hostile, HOSTILE_TITLE, HOSTILE_ARTIST)
    # Twelve numbered tracks, for the natural order and a second page, and a
    # title with accents whose file names no artist.
    os.makedirs(f"{work}/browsed")
    for n in range(1, 13):
        with_info_tags(f"{work}/other-songs/09.wav", f"{work}/browsed/t{n}.wav", f"Track {n}", "Numbered")
    with_info_tags(f"{work}/other-songs/09.wav", f"{work}/browsed/accents.wav", ACCENTED_TITLE, "")
    total = 8 + 1 + 13 + 1
    outside = f"{work}/other-songs/13.wav"
    silence = f"{work}/silence.wav"
    write_silence(silence, 12)

    driver_port = free_port()
    chromedriver, _ = start_and_read([driver_program, f"--port={driver_port}"], "stdout", "started successfully")
    driver = WebDriver(driver_port)
    server = None
    base_args = ["--headless=new", "--no-proxy-server", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                 "--ignore-certificate-errors", "--autoplay-policy=no-user-gesture-required"]
    try:
        driver.start(browser, base_args + ["--window-size=1280,900", "--use-fake-ui-for-media-stream",
                                           "--use-fake-device-for-media-stream",
                                           f"--use-file-for-fake-audio-capture={songs}/03.wav"])
        # A tall cover (1:3), drawn and encoded by the browser itself, beside
        # the song it belongs to.
        cover = driver.script("""
            const c = document.createElement('canvas'); c.width = 200; c.height = 600;
            const g = c.getContext('2d'); g.fillStyle = '#264'; g.fillRect(0, 0, 200, 600);
            g.fillStyle = '#eb3'; g.fillRect(40, 40, 120, 520);
            return c.toDataURL('image/jpeg', 0.9).split(',')[1];""")
        os.makedirs(f"{work}/tall")
        with open(f"{work}/tall/cover.jpg", "wb") as f:
            f.write(base64.b64decode(cover))
        tall = f"{work}/tall/tall.wav"
        with_info_tags(f"{work}/other-songs/10.wav", tall, TALL_TITLE, "Tall Artist")
        run(program, "index", "--catalogue", catalogue, hostile, f"{work}/browsed", f"{work}/tall")
        listing = run(program, "list", "--catalogue", catalogue)
        if HOSTILE_TITLE not in listing:
            fail("the hostile tags were not read: " + listing)
        if "Unknown" in listing:
            fail("a missing tag is stored as words: " + listing)
        microphone_title, file_title = title_of(listing, "demo:3"), title_of(listing, "demo:5")

        # The page over HTTPS at this machine's network address, as a phone
        # opens it: a secure page, which the browser lends the microphone.
        lan = lan_address()
        host = lan or "127.0.0.1"
        bind = "0.0.0.0" if lan else "127.0.0.1"
        server, said = start_and_read([program, "serve", "--catalogue", catalogue, "--listen", f"{bind}:0",
                                       "--https", f"{bind}:0", "--threads", "2"], "stderr", "listening for HTTPS")
        plain_port = re.search(r"listening on [0-9.]+:(\d+)", said).group(1)
        secure_port = re.search(r"listening for HTTPS on [0-9.]+:(\d+)", said).group(1)
        if not re.search(r"certificate SHA-256 fingerprint ([0-9A-F]{2}:){31}[0-9A-F]{2}\n", said):
            fail("serve printed no certificate fingerprint: " + said)
        page = f"https://{host}:{secure_port}/"
        if lan:
            # The same page over plain HTTP from the network is no secure
            # page: the microphone is not lent, and the page says why.
            driver.call("POST", "/url", {"url": f"http://{lan}:{plain_port}/"})
            wait_for_list(driver, PAGE, "the list over plain HTTP")
            if driver.script("return window.isSecureContext"):
                fail("a plain HTTP page from the network counts as secure; the comparison proves nothing")
            driver.click("#listen")
            driver.wait_for("document.getElementById('status').textContent.includes('secure (https)')",
                            "the page to say the microphone needs a secure page")
            print(f"browser_test: over http://{lan}: the page says the microphone needs https")
        else:
            print("browser_test: no network address besides loopback; HTTPS tried on 127.0.0.1 only")
        driver.call("POST", "/url", {"url": page})
        wait_for_list(driver, PAGE, "the first page of the catalogue over HTTPS")
        if not driver.script("return window.isSecureContext && location.protocol === 'https:'"):
            fail("the page over HTTPS is not a secure page")
        # Load time and layout shift, once the browser has started (its first
        # page includes its own start).
        driver.call("POST", "/refresh", {})
        wait_for_list(driver, PAGE, "the list after a reload")
        timing = driver.script("const n = performance.getEntriesByType('navigation')[0]; "
                               "return [n.domContentLoadedEventEnd, n.loadEventEnd]")
        print(f"browser_test: page ready in {timing[0]:.0f} ms, loaded in {timing[1]:.0f} ms")
        check_layout_shift(driver, "1280 x 900")
        if f"{total} songs" not in driver.text("#stats"):
            fail("the catalogue's count is not shown: " + str(driver.text("#stats")))

        # The microphone: the fake device plays demo song 3.
        driver.click("#listen")
        driver.wait_for("document.getElementById('countdown').textContent !== '11' && "
                        "!document.getElementById('recording').hidden", "the countdown to run")
        if driver.script("return document.activeElement.id") != "cancel":
            fail("while listening the keyboard focus is not on 'Stop listening': "
                 + str(driver.script("return document.activeElement.id || document.activeElement.tagName")))
        driver.wait_for("document.getElementById('again').checkVisibility()", "an answer to the recording")
        if not driver.script("return document.getElementById('answer-title').checkVisibility()"):
            fail("the answer is not shown: " + str(driver.text("#status")))
        if driver.text("#answer-title") != microphone_title:
            fail(f"from the microphone: expected {microphone_title!r}, the page shows "
                 f"{driver.text('#answer-title')!r} / {driver.text('#status')!r}")
        if driver.script("return document.activeElement.id") != "answer-title":
            fail("after the answer the keyboard focus is lost")
        print(f"browser_test: microphone identified {microphone_title!r} over HTTPS")
        if driver.script("return document.querySelectorAll('#answer-links a').length") != 0:
            fail("the answer offers links the settings do not give")
        if shots:
            driver.screenshot(f"{shots}/web-desktop-answer.png", 1280, 900)
            driver.screenshot(f"{shots}/web-phone-answer.png", 390, 844)
            driver.viewport(1280, 900)

        # A file: demo song 5, 30 s long; the page sends 11 s of it.
        driver.click("#again")
        driver.type("#file", f"{songs}/05.wav")
        driver.wait_for("!document.getElementById('stretch').hidden", "the file to be read")
        driver.click("#send-file")
        driver.wait_for(f"document.getElementById('answer-title').textContent === {json.dumps(file_title)} && "
                        "document.getElementById('answer').checkVisibility()", f"the file identified as {file_title}")
        print(f"browser_test: file identified {file_title!r}")
        # Play from the matched place (the page sent 11 s from 0:09), in the
        # browser's own player.
        play_text = driver.text("#answer-play")
        found = re.fullmatch(r"Play from (\d+):(\d\d)", play_text or "")
        if not found:
            fail(f"the answer offers no 'Play from M:SS': {play_text!r}")
        start = int(found.group(1)) * 60 + int(found.group(2))
        if not 8 <= start <= 10:
            fail(f"the answer offers {play_text!r} for a stretch sent from 0:09")
        driver.click("#answer-play")
        driver.wait_for_event("answer-audio", "timeupdate",
                              f"!element.paused && element.currentTime >= {start - 0.5} && "
                              f"element.currentTime < {start + 20}", f"the song to play from {play_text[10:]}")
        driver.script("document.getElementById('answer-audio').pause()")
        print(f"browser_test: the answer plays the song from {play_text[10:]}")

        # Keep listening: the page identifies again and again, and the list of
        # what played (kept in the browser) gains the song once, then only
        # moves its last time on while it plays.
        history = "JSON.parse(localStorage.getItem('melodex.history') || '[]')"
        before = driver.script(f"return {history}.length")
        if before != 2:
            fail(f"the two songs found so far are not in what played: {driver.script(f'return {history}')}")
        driver.click("#keep")
        driver.wait_for(f"(() => {{ const h = {history}; const last = h[h.length - 1]; return h.length === 3 && "
                        f"last.title === {json.dumps(microphone_title)} && last.until !== last.at; }})()",
                        "keep listening to name the song twice")
        driver.click("#keep")
        driver.wait_for("document.getElementById('status').textContent.includes('Stopped listening') || "
                        "(!document.getElementById('keep').checked && document.getElementById('recording').hidden)",
                        "keep listening to stop")
        shown = driver.script("return [...document.querySelectorAll('#history li span')].map(e => e.textContent)")
        if len(shown) != 3 or not shown[0].startswith(microphone_title) or not shown[1].startswith(file_title):
            fail(f"what played shows {shown}")
        driver.call("POST", "/refresh", {})
        wait_for_list(driver, PAGE, "the page after a reload")
        if driver.script("return [...document.querySelectorAll('#history li span')].map(e => e.textContent)") != shown:
            fail("what played is lost on a reload")
        driver.click("#export")
        address = driver.script("return document.getElementById('export-link').href")
        if not address.startswith("data:text/csv;charset=utf-8,"):
            fail("the CSV is not offered as a download: " + address[:80])
        csv = urllib.parse.unquote(address.split(",", 1)[1])
        rows = csv.split("\r\n")
        if rows[0] != "start,last heard,title,artist,album" or len(rows) != 5 or rows[4] != "" \
                or microphone_title not in rows[3] or file_title not in rows[2]:
            fail(f"the CSV of what played is {csv!r}")
        print(f"browser_test: keep listening named {microphone_title!r} again and again; what played survives a "
              f"reload and exports as CSV ({len(rows) - 2} rows)")

        # A long file: three songs one after another, listed whole in the page.
        mix = f"{work}/mix.wav"
        concatenated([f"{songs}/01.wav", f"{songs}/05.wav", f"{songs}/07.wav"], mix)
        expected = [title_of(listing, f"demo:{n}") for n in (1, 5, 7)]
        driver.type("#file", mix)
        driver.wait_for("document.getElementById('file-name').textContent.startsWith('mix.wav') && "
                        "!document.getElementById('long-file').hidden", "the long file to be read")
        driver.click("#tracklist-file")
        driver.wait_for("document.getElementById('tracklist-status').textContent.startsWith('Done')",
                        "the long file's tracklist")
        if driver.script("const p = document.getElementById('tracklist-progress'); return p.value === p.max && p.max === 9") is not True:
            fail("the progress bar does not reach its end after 9 clips")
        rows = driver.script("return [...document.querySelectorAll('#tracklist tbody tr')].map("
                             "r => [...r.cells].map(c => c.textContent))")
        if [r[2].split(" by ")[0] for r in rows] != expected or rows[0][0] != "0:00" or rows[-1][1] != "1:30":
            fail(f"the mix's tracklist is {rows}, not {expected} over 0:00 to 1:30")
        csv = urllib.parse.unquote(driver.script("return document.getElementById('tracklist-csv').href").split(",", 1)[1])
        cue = urllib.parse.unquote(driver.script("return document.getElementById('tracklist-cue').href").split(",", 1)[1])
        csv_rows = csv.split("\r\n")
        if csv_rows[0] != "start,end,title,artist,album" or len(csv_rows) != 5 \
                or not csv_rows[1].startswith("0.0,") or expected[2] not in csv_rows[3]:
            fail(f"the mix's CSV is {csv!r}")
        if cue.count("  TRACK ") != 3 or "FILE \"mix.wav\" WAVE" not in cue or "    INDEX 01 00:00:00" not in cue \
                or f"TITLE \"{expected[1]}\"" not in cue:
            fail(f"the mix's CUE sheet is {cue!r}")
        print(f"browser_test: a 1:30 mix is listed whole: {[r[0] + '-' + r[1] for r in rows]}, with CSV and CUE")

        # A song outside the catalogue, then silence: told apart.
        for path, said_text, name in ((outside, "not in the catalogue", "13.wav"),
                                      (silence, "Heard nothing", "silence.wav")):
            driver.type("#file", path)
            driver.wait_for(f"document.getElementById('file-name').textContent.startsWith('{name}')",
                            f"{name} to be read")
            driver.click("#send-file")
            driver.wait_for(f"document.getElementById('status').textContent.includes('{said_text}')",
                            f"the page to say '{said_text}' for {name}")
            if driver.script("return document.getElementById('answer').checkVisibility()"):
                fail(f"{name} still shows an answer")
        print("browser_test: a song outside the catalogue and silence are each named as such")

        # A file whose middle, where the page starts, is outside the catalogue
        # and whose last third (1:00 to 1:30) is catalogue song 6: the page
        # tries further places, showing how far it has got, and says where
        # the song was found.
        spread = f"{work}/spread.wav"
        concatenated([f"{work}/other-songs/11.wav", f"{work}/other-songs/12.wav", f"{songs}/06.wav"], spread)
        spread_title = title_of(listing, "demo:6")
        driver.type("#file", spread)
        driver.wait_for("document.getElementById('file-name').textContent.startsWith('spread.wav')",
                        "spread.wav to be read")
        driver.script("window.seenTries = []; new MutationObserver(() => { "
                      "const p = document.getElementById('file-progress'); "
                      "window.seenTries.push([document.getElementById('status').textContent, p.hidden, p.value, p.max]); "
                      "}).observe(document.getElementById('identify-card'), "
                      "{ subtree: true, childList: true, characterData: true, attributes: true });")
        driver.click("#send-file")
        driver.wait_for("document.getElementById('status').textContent.includes('found at') || "
                        "document.getElementById('status').textContent.includes('not in the catalogue')",
                        "an answer for spread.wav")
        status = driver.text("#status")
        place = re.search(r", found at (\d+):(\d\d) in the file$", status or "")
        if not place or driver.text("#answer-title") != spread_title:
            fail(f"spread.wav is answered {status!r}, not {spread_title!r} with where it was found")
        # Either where the song begins, or a place inside it.
        if not 59 <= int(place.group(1)) * 60 + int(place.group(2)) <= 79:
            fail(f"spread.wav's song is said to be found at {place.group(0)}, outside 1:00 to 1:30")
        tries = driver.script("return window.seenTries")
        shown = [t for t in tries if not t[1] and re.match(r"Identifying: place \d+ of \d+ in the file", t[0])]
        if not any(t[0].startswith("Identifying: place 2 of ") and t[2] >= 1 for t in shown) \
                or driver.script("return document.getElementById('file-progress').hidden") is not True:
            fail(f"the page showed no progress through the places of spread.wav, or kept it: {tries}")
        print(f"browser_test: a file whose middle is outside the catalogue is answered {status!r} "
              f"after {max(t[2] for t in tries)} places")

        # Searching as one types, and the hostile song shown as text.
        word = file_title.split()[0]
        driver.type("#search", word)
        driver.wait_for(f"document.getElementById('list-status').textContent.includes('matching') && "
                        f"[...document.querySelectorAll('#songs .title')].some(e => e.textContent === "
                        f"{json.dumps(file_title)})", f"a search for {word} to list {file_title}")
        titles = driver.script("return [...document.querySelectorAll('#songs .title')].map(e => e.textContent)")
        if any(word.lower() not in t.lower() and t != file_title for t in titles) and len(titles) > 8:
            fail(f"the search for {word} lists {titles}")

        def search(text, count, what):
            driver.call("POST", f"/element/{driver.element('#search')}/clear", {})
            driver.type("#search", text)
            driver.wait_for(f"document.getElementById('list-status').textContent.includes({json.dumps(text.strip())})"
                            f" && document.querySelectorAll('#songs li').length === {count}", what)

        search("Hostile", 1, "the search for the hostile song")
        if "1 of 1 matching “Hostile”" not in driver.text("#list-status"):
            fail("the search's count is not shown: " + str(driver.text("#list-status")))
        shown = driver.text("#songs .title")
        if shown != HOSTILE_TITLE:
            fail(f"the hostile title shows as {shown!r}")
        if HOSTILE_ARTIST not in driver.text("#songs .meta"):
            fail("the hostile artist is not shown as text: " + str(driver.text("#songs .meta")))
        if driver.script("return document.querySelectorAll('#songs img:not([src^=\"/art/\"]), #songs b, "
                         "#songs script').length") != 0 or driver.script("return document.title") != "Melodex":
            fail("markup from the catalogue became part of the page")
        print("browser_test: searching works and the hostile title shows as text")
        # Word by word, accents and case folded; a missing artist shows empty.
        search("UBERALL deja", 1, "a search without the accents, words in another order")
        if driver.text("#songs .title") != ACCENTED_TITLE or driver.text("#songs .meta") != "":
            fail(f"the accented song shows as {driver.text('#songs .title')!r} / {driver.text('#songs .meta')!r}")
        # Natural order: Track 2 before Track 10.
        search("track", 12, "the twelve numbered tracks")
        titles = driver.script("return [...document.querySelectorAll('#songs .title')].map(e => e.textContent)")
        if titles != [f"Track {n}" for n in range(1, 13)]:
            fail(f"the tracks are not in natural order: {titles}")
        print("browser_test: search folds case and accents word by word, tracks come in natural order")

        # Play from the list, then a song's own page.
        driver.click("#songs li:nth-child(2) .play")
        driver.wait_for_event("player", "timeupdate", "!element.paused && element.currentTime > 0",
                              "the list's player to play Track 2")
        driver.script("document.getElementById('player').pause()")
        driver.click("#songs li:nth-child(2) .title a")
        driver.wait_for("document.getElementById('song-heading').textContent === 'Track 2' && "
                        "!document.getElementById('song-page').hidden", "the page of Track 2")
        song_id = driver.text("#song-id")
        if driver.script("return location.hash") != f"#song={song_id}":
            fail(f"the song's page is not in the address: {driver.script('return location.href')}")
        if not driver.script(f"return document.getElementById('song-audio').src.endsWith('/api/songs/{song_id}/audio')"
                             " && document.getElementById('browse-card').hidden"):
            fail("the song's page has no player of its song")
        driver.call("POST", "/refresh", {})
        driver.wait_for("document.getElementById('song-heading').textContent === 'Track 2'",
                        "the song's page again after a reload")
        driver.click("#song-back")
        driver.wait_for("!document.getElementById('browse-card').hidden && "
                        f"document.querySelectorAll('#songs li').length === {PAGE}", "the catalogue again")
        print(f"browser_test: a song plays from the list and has its own page (#song={song_id})")

        # The last page from the keyboard: focus goes on from the other button.
        driver.script("document.getElementById('next').focus()")
        driver.press(ENTER)
        driver.wait_for(f"document.getElementById('list-status').textContent.includes('Songs 21 to {total}')",
                        "the last page")
        if driver.script("return document.activeElement.id") != "previous":
            fail("after the last page the keyboard focus is lost: "
                 + str(driver.script("return document.activeElement.id || document.activeElement.tagName")))
        print("browser_test: after the last page the focus is on 'Previous'")

        # On a phone: no layout shift as the page loads, and a tall cover
        # leaves the answer on the screen.
        driver.viewport(390, 844)
        driver.call("POST", "/refresh", {})
        wait_for_list(driver, PAGE, "the list on a phone")
        check_layout_shift(driver, "390 x 844")
        # Whether the list's arrival is painted while its end is on the screen
        # is a matter of timing; what moves it is not: the rows must fill the
        # room the list kept for them, however long a title (the hostile one
        # wraps to several lines where it may).
        room = driver.script("const u = document.getElementById('songs'); "
                             "return [u.getBoundingClientRect().height, parseFloat(getComputedStyle(u).minHeight)]")
        if room[0] > room[1] + 0.5:
            fail(f"on a phone the list's rows take {room[0]:.0f} px of the {room[1]:.0f} px kept for them")
        check_phone(driver, "the list, what played and keep listening")
        driver.type("#file", tall)
        driver.wait_for("!document.getElementById('stretch').hidden", "the tall song's file to be read")
        driver.click("#send-file")
        driver.wait_for(f"document.getElementById('answer-title').textContent === {json.dumps(TALL_TITLE)}",
                        "the tall song identified")
        driver.wait_for_event("answer-cover", "load", "element.complete && element.naturalHeight > 0",
                              "the tall cover to load")
        # Seen from the top of the page, as the page was when the user pressed
        # the button: the answer's title is on the screen.
        reach = driver.script("window.scrollTo(0, 0); "
                              "const c = document.getElementById('answer-cover').getBoundingClientRect(); "
                              "const t = document.getElementById('answer-title').getBoundingClientRect(); "
                              "const i = document.getElementById('answer-cover'); "
                              "return [t.bottom, window.innerHeight, i.naturalHeight / i.naturalWidth, "
                              "c.height / c.width]")
        if reach[2] < 2 or abs(reach[3] - reach[2]) > 0.1:
            fail(f"the tall cover is not shown whole and tall (height/width {reach[2]:.2f} sent, "
                 f"{reach[3]:.2f} shown)")
        if reach[0] > reach[1]:
            fail(f"on a phone the tall cover pushes the answer below the screen (its title ends at {reach[0]:.0f} "
                 f"of {reach[1]} px)")
        print(f"browser_test: on a phone with a tall cover the answer's title ends at {reach[0]:.0f} of {reach[1]} px")
        check_phone(driver, "an answer with a tall cover")
        driver.type("#file", mix)
        driver.wait_for("document.getElementById('file-name').textContent.startsWith('mix.wav') && "
                        "!document.getElementById('long-file').hidden", "the long file to be read on a phone")
        driver.click("#tracklist-file")
        driver.wait_for("document.getElementById('tracklist-status').textContent.startsWith('Done') && "
                        "document.querySelectorAll('#tracklist tbody tr').length === 3",
                        "the long file's tracklist on a phone")
        check_phone(driver, "a long file's tracklist")
        if shots:
            driver.script("document.getElementById('long-file').scrollIntoView()")
            driver.screenshot(f"{shots}/web-phone-tracklist.png", 390, 844)
        driver.click("#songs li:nth-child(1) .title a")
        driver.wait_for("!document.getElementById('song-page').hidden", "a song's page on a phone")
        check_phone(driver, "a song's page")
        driver.click("#song-back")
        driver.wait_for("!document.getElementById('browse-card').hidden", "the catalogue again on a phone")
        if shots:
            driver.screenshot(f"{shots}/web-phone-tall-cover.png", 390, 844)
            driver.viewport(1280, 900)
            driver.call("POST", "/refresh", {})
            wait_for_list(driver, PAGE, "the whole list again")
            driver.screenshot(f"{shots}/web-desktop.png", 1280, 900)
            driver.screenshot(f"{shots}/web-phone.png", 390, 844)
        driver.viewport(390, 844)
        check_duplicates(driver, program, work)
        driver.quit()

        # What went wrong, said plainly: the microphone refused, then the service gone.
        driver.start(browser, base_args + ["--use-fake-device-for-media-stream", "--deny-permission-prompts"])
        driver.call("POST", "/url", {"url": page})
        wait_for_list(driver, PAGE, "the page to load again")
        # From the keyboard alone: the first Tab reaches the button, Enter presses it.
        driver.press(TAB)
        if driver.script("return document.activeElement.id") != "listen":
            fail("the first Tab does not reach 'ID song!'")
        driver.press(ENTER)
        driver.wait_for("document.getElementById('status').textContent.includes('not allowed to use the microphone')"
                        " && document.getElementById('again').checkVisibility()",
                        "the page to say the microphone was refused")
        if driver.script("return document.activeElement.id") != "again":
            fail("after a refused microphone the keyboard focus is not on 'Try again'")
        print("browser_test: a refused microphone is named, with a way to try again that has the focus")
        server.terminate()
        server.wait()
        driver.type("#file", f"{songs}/05.wav")
        driver.wait_for("!document.getElementById('stretch').hidden", "the file to be read without the service")
        driver.click("#send-file")
        driver.wait_for("document.getElementById('status').textContent.includes('could not be reached')"
                        " && document.getElementById('again').checkVisibility()",
                        "the page to say the service is not reached")
        print("browser_test: an unreachable service is named, with a way to try again")
    finally:
        driver.quit()
        chromedriver.terminate()
        chromedriver.wait()
        if server:
            server.terminate()
            server.wait()
    print("browser_test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
