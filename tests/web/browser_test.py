#!/usr/bin/env python3
"""The service's web page in a real browser (headless Chromium driven through
chromedriver's WebDriver HTTP API): identify from the microphone (Chromium's
fake capture device playing a demo song), from a chosen file, a song outside
the catalogue, searching the list, and a song whose tags hold markup shown
as text. Waits are conditions watched inside the page, never fixed delays.

usage: browser_test.py PROGRAM WORKDIR [SCREENSHOT_DIR]
Exit status 0 passed, 1 failed, 77 skipped (no chromium or chromedriver).
"""
import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import urllib.error
import urllib.request

SKIPPED = 77
TAB, ENTER = "\ue004", "\ue007"  # WebDriver's key codes
WAIT_SECONDS = 120  # generous: a loaded two-core machine records 11 s and renders slowly
HOSTILE_TITLE = '<img src=x onerror="document.title=\'pwned\'"><script>document.title=\'pwned\'</script>Hostile Song'
HOSTILE_ARTIST = '<b>Bold Artist</b>'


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
            return process, line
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

    def text(self, css):
        return self.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)

    def screenshot(self, path, width, height):
        self.call("POST", "/window/rect", {"width": width, "height": height})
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
    # Everything here talks to loopback: on a machine behind a proxy neither
    # this script's requests nor the browser's may go to it.
    for name in ("no_proxy", "NO_PROXY"):
        os.environ[name] = ",".join(filter(None, ["127.0.0.1,localhost,::1", os.environ.get(name)]))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    catalogue, songs, other = f"{work}/catalogue", f"{work}/songs", f"{work}/other"
    # Eight demo songs in the catalogue; the tenth of a second, larger set is
    # the same synthesiser's and not in it.
    run(program, "demo", "--catalogue", catalogue, "--songs", "8", "--wav", songs)
    run(program, "demo", "--catalogue", other, "--songs", "10", "--wav", f"{work}/other-songs")
    hostile = f"{work}/hostile.wav"
    with_info_tags(f"{work}/other-songs/09.wav", hostile, HOSTILE_TITLE, HOSTILE_ARTIST)
    run(program, "index", "--catalogue", catalogue, hostile)
    listing = run(program, "list", "--catalogue", catalogue)
    if HOSTILE_TITLE not in listing:
        fail("the hostile tags were not read: " + listing)
    microphone_title, file_title = title_of(listing, "demo:3"), title_of(listing, "demo:5")

    server, line = start_and_read([program, "serve", "--catalogue", catalogue, "--listen", "127.0.0.1:0",
                                   "--threads", "2"], "stderr", "listening on")
    page = "http://" + line.split("listening on ")[1].split()[0] + "/"
    driver_port = free_port()
    chromedriver, _ = start_and_read([driver_program, f"--port={driver_port}"], "stdout", "started successfully")
    driver = WebDriver(driver_port)
    try:
        driver.start(browser, ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                               "--window-size=1280,900", "--use-fake-ui-for-media-stream",
                               "--use-fake-device-for-media-stream",
                               f"--use-file-for-fake-audio-capture={songs}/03.wav"])
        driver.call("POST", "/url", {"url": page})
        driver.wait_for("document.querySelectorAll('#songs li').length === 9", "the catalogue's nine songs listed")
        # Load time, once the browser has started (its first page includes its own start).
        driver.call("POST", "/refresh", {})
        driver.wait_for("document.querySelectorAll('#songs li').length === 9", "the list after a reload")
        timing = driver.script("const n = performance.getEntriesByType('navigation')[0]; "
                               "return [n.domContentLoadedEventEnd, n.loadEventEnd]")
        print(f"browser_test: page ready in {timing[0]:.0f} ms, loaded in {timing[1]:.0f} ms")
        if "9 songs" not in driver.text("#stats"):
            fail("the catalogue's count is not shown: " + str(driver.text("#stats")))

        # The microphone: the fake device plays demo song 3.
        driver.click("#listen")
        driver.wait_for("document.getElementById('countdown').textContent !== '11' && "
                        "!document.getElementById('recording').hidden", "the countdown to run")
        driver.wait_for("document.getElementById('again').checkVisibility()", "an answer to the recording")
        if not driver.script("return document.getElementById('answer-title').checkVisibility()"):
            fail("the answer is not shown: " + str(driver.text("#status")))
        if driver.text("#answer-title") != microphone_title:
            fail(f"from the microphone: expected {microphone_title!r}, the page shows "
                 f"{driver.text('#answer-title')!r} / {driver.text('#status')!r}")
        print(f"browser_test: microphone identified {microphone_title!r}")
        if shots:
            driver.screenshot(f"{shots}/web-desktop-answer.png", 1280, 900)
            driver.screenshot(f"{shots}/web-phone-answer.png", 390, 844)
            driver.call("POST", "/window/rect", {"width": 1280, "height": 900})

        # A file: demo song 5, 30 s long; the page sends 11 s of it.
        driver.click("#again")
        driver.type("#file", f"{songs}/05.wav")
        driver.wait_for("!document.getElementById('stretch').hidden", "the file to be read")
        driver.click("#send-file")
        driver.wait_for(f"document.getElementById('answer-title').textContent === {json.dumps(file_title)} && "
                        "document.getElementById('answer').checkVisibility()", f"the file identified as {file_title}")
        print(f"browser_test: file identified {file_title!r}")

        # A song outside the catalogue.
        driver.type("#file", f"{work}/other-songs/10.wav")
        driver.wait_for("document.getElementById('file-name').textContent.startsWith('10.wav')",
                        "the second file to be read")
        driver.click("#send-file")
        driver.wait_for("document.getElementById('status').textContent.includes('not in the catalogue')",
                        "the page to say the song is not in the catalogue")
        if driver.script("return document.getElementById('answer').checkVisibility()"):
            fail("a song outside the catalogue still shows an answer")
        print("browser_test: a song outside the catalogue is named as such")

        # Searching as one types, and the hostile song shown as text.
        word = file_title.split()[0]
        driver.type("#search", word)
        driver.wait_for(f"document.getElementById('list-status').textContent.includes('matching') && "
                        f"[...document.querySelectorAll('#songs .title')].some(e => e.textContent === "
                        f"{json.dumps(file_title)})", f"a search for {word} to list {file_title}")
        titles = driver.script("return [...document.querySelectorAll('#songs .title')].map(e => e.textContent)")
        if any(word.lower() not in t.lower() and t != file_title for t in titles) and len(titles) > 8:
            fail(f"the search for {word} lists {titles}")
        driver.call("POST", f"/element/{driver.element('#search')}/clear", {})
        driver.type("#search", "Hostile")
        driver.wait_for("document.querySelectorAll('#songs li').length === 1 && "
                        "document.getElementById('list-status').textContent.includes('1 of 1 matching “Hostile”')",
                        "the search for the hostile song")
        shown = driver.text("#songs .title")
        if shown != HOSTILE_TITLE:
            fail(f"the hostile title shows as {shown!r}")
        if HOSTILE_ARTIST not in driver.text("#songs .meta"):
            fail("the hostile artist is not shown as text: " + str(driver.text("#songs .meta")))
        if driver.script("return document.querySelectorAll('#songs img:not([src^=\"/art/\"]), #songs b, "
                         "#songs script').length") != 0 or driver.script("return document.title") != "Melodex":
            fail("markup from the catalogue became part of the page")
        print("browser_test: searching works and the hostile title shows as text")
        if shots:
            driver.call("POST", f"/element/{driver.element('#search')}/clear", {})
            driver.type("#search", " ")
            driver.wait_for("document.querySelectorAll('#songs li').length === 9", "the whole list again")
            driver.screenshot(f"{shots}/web-desktop.png", 1280, 900)
            driver.screenshot(f"{shots}/web-phone.png", 390, 844)
        driver.quit()

        # What went wrong, said plainly: the microphone refused, then the service gone.
        driver.start(browser, ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                               "--use-fake-device-for-media-stream", "--deny-permission-prompts"])
        driver.call("POST", "/url", {"url": page})
        driver.wait_for("document.querySelectorAll('#songs li').length === 9", "the page to load again")
        # From the keyboard alone: the first Tab reaches the button, Enter presses it.
        driver.press(TAB)
        if driver.script("return document.activeElement.id") != "listen":
            fail("the first Tab does not reach 'ID song!'")
        driver.press(ENTER)
        driver.wait_for("document.getElementById('status').textContent.includes('not allowed to use the microphone')"
                        " && document.getElementById('again').checkVisibility()",
                        "the page to say the microphone was refused")
        print("browser_test: a refused microphone is named, with a way to try again")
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
        server.terminate()
        chromedriver.wait()
        server.wait()
    print("browser_test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
