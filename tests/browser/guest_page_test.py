#!/usr/bin/python3
"""The guests' page in a real browser (headless Chromium through
chromium-driver) against the running program on 127.0.0.1.

The program is tests/browser/guest_host: the real windows, engine and
guests' service, songs played into SONAVIK_AUDIO_SINK="fakesink sync=true";
it tells what its player window shows through a line protocol, so the queue
is read from the window's own list.

Usage: guest_page_test.py path/to/guest_host
With SONAVIK_SCREENSHOT=file.png it also saves the page as a phone shows it
(390x844).
"""

import json
import os
import select
import subprocess
import sys
import tempfile
import time
import wave

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

SCRIPT_TITLE = "Tanz <script>window.__xss=1</script> & Co"
TITLES = [
    "Sommerregen",  # the host lines it up and presses Play: it plays throughout
    "Blaue Stunde",
    "Blauer Himmel",
    "Nachtzug nach Wien",
    "Zugvogel",
    SCRIPT_TITLE,
    "Mondlicht",
]
SONG_SECONDS = 240  # longer than the test: the same song plays all along
WAIT = 20  # seconds for anything the page or the program has to do


def write_silence(path, seconds):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(8000)
        out.writeframes(b"\0\0" * 8000 * seconds)


class Host:
    """The program, and the questions the test asks it."""

    def __init__(self, binary, playlist, env):
        self.process = subprocess.Popen(
            [binary, playlist], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            env=env, text=True, bufsize=1)
        self.url = self.answer("URL")

    def answer(self, word):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 1)
            if ready:
                line = self.process.stdout.readline()
                if not line:
                    break
                if line.startswith(word + " "):
                    return line[len(word) + 1:].strip()
        raise AssertionError(f"the program did not answer {word}")

    def ask(self, command, word):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return json.loads(self.answer(word))

    def queue(self):
        return self.ask("queue", "QUEUE")

    def now(self):
        return self.ask("now", "NOW")[0]

    def close(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            self.process.wait(timeout=WAIT)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=390,844",
                     "--no-first-run", "--disable-extensions"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    # A phone's screen: 390x844 CSS pixels, touch, no desktop scaling.
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
    return driver


def wait_for(driver, what, condition):
    try:
        return WebDriverWait(driver, WAIT).until(lambda _: condition())
    except Exception as error:
        raise AssertionError(f"page: {what}") from error


def search(driver, text):
    box = driver.find_element(By.ID, "q")
    box.clear()
    box.send_keys(text)
    return wait_for(driver, f"results for {text!r}", lambda: results_once_settled(driver, text))


def results_once_settled(driver, text):
    """The result rows once the page shows those of `text` (it marks the
    list with the text it searched for)."""
    if driver.find_element(By.ID, "results").get_attribute("data-query") != text:
        return None
    return driver.find_elements(By.CSS_SELECTOR, "#results li") or None


def row_titled(rows, title):
    for row in rows:
        if row.find_element(By.CLASS_NAME, "title").text == title:
            return row
    raise AssertionError(f"no result {title!r}: {[r.text for r in rows]}")


def wish(driver, title):
    rows = driver.find_elements(By.CSS_SELECTOR, "#results li")
    row = row_titled(rows, title)
    row.find_element(By.TAG_NAME, "button").click()
    return wait_for(driver, f"the answer to wishing {title!r}",
                    lambda: (row.find_elements(By.CSS_SELECTOR, ".ok, .no") or [None])[0])


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def main():
    host_binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as home:
        playlist = os.path.join(home, "party.m3u")
        with open(playlist, "w", encoding="utf-8") as out:
            out.write("#EXTM3U\n")
            for number, title in enumerate(TITLES):
                song = os.path.join(home, "Privat", f"song{number}.wav")
                os.makedirs(os.path.dirname(song), exist_ok=True)
                write_silence(song, SONG_SECONDS)
                out.write(f"#EXTINF:{SONG_SECONDS},{title}\n{song}\n")
        env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen",
                   SONAVIK_GUEST_ADDRESS="127.0.0.1", SONAVIK_GUEST_PORT="0",
                   SONAVIK_AUDIO_SINK="fakesink sync=true")
        env.setdefault("XDG_RUNTIME_DIR", home)
        host = Host(host_binary, playlist, env)
        driver = None
        try:
            check(host.url.startswith("http://127.0.0.1:"), f"address {host.url}")
            check(host.now() == "Sommerregen", f"playing: {host.now()!r}")
            driver = browser()
            driver.get(host.url)

            # What plays, as the player window shows it.
            wait_for(driver, "the playing title",
                     lambda: driver.find_element(By.ID, "now").text == host.now())
            check("Privat" not in driver.page_source, "a folder name on the page")

            # A search finds songs, case not counted; wishes go to the queue's end.
            rows = search(driver, "blau")
            check(sorted(r.find_element(By.CLASS_NAME, "title").text for r in rows)
                  == ["Blaue Stunde", "Blauer Himmel"], f"found {[r.text for r in rows]}")
            for place, title in enumerate(["Blaue Stunde", "Blauer Himmel"], start=1):
                answer = wish(driver, title)
                check(answer.text == f"Kommt bald – Platz {place}", f"answer {answer.text!r}")
                check(host.queue()[-1] == title, f"queue {host.queue()}")
            search(driver, "ZUG")
            answer = wish(driver, "Nachtzug nach Wien")
            check(answer.text == "Kommt bald – Platz 3", f"answer {answer.text!r}")
            check(host.queue() == ["Blaue Stunde", "Blauer Himmel", "Nachtzug nach Wien"],
                  f"queue {host.queue()}")

            # The fourth wish of the same browser is refused and changes nothing.
            answer = wish(driver, "Zugvogel")
            check(answer.text == "Du hast schon 3 Wünsche in der Playlist.",
                  f"answer {answer.text!r}")
            check(host.queue() == ["Blaue Stunde", "Blauer Himmel", "Nachtzug nach Wien"],
                  f"queue after the refusal {host.queue()}")
            wait_for(driver, "the guest's own wishes",
                     lambda: len(driver.find_elements(By.CSS_SELECTOR, "#mine li")) == 3)
            wait_for(driver, "the next songs",
                     lambda: [li.text for li in driver.find_elements(By.CSS_SELECTOR, "#next li")]
                     == ["Blaue Stunde", "Blauer Himmel", "Nachtzug nach Wien"])
            if os.environ.get("SONAVIK_SCREENSHOT"):
                driver.save_screenshot(os.environ["SONAVIK_SCREENSHOT"])

            # A title with markup is shown as text and runs nothing.
            rows = search(driver, "script")
            check(row_titled(rows, SCRIPT_TITLE) is not None, "the title with markup")
            check(driver.execute_script("return window.__xss === undefined"),
                  "a title's script ran")
            check(not driver.find_elements(By.CSS_SELECTOR, "#results script"),
                  "a script element in the results")
            print("guest page: 5 checks passed in a real browser")
        finally:
            if driver is not None:
                driver.quit()
            host.close()


if __name__ == "__main__":
    main()
