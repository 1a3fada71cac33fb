"""The browser interface in a real browser: Chromium headless driven by
Selenium against a station with test-pattern cameras. Screenshots go to the
folder given by --screenshots for review."""

import argparse
import base64
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from station import PASSWORD, USER, VIEWER, VIEWER_CAMERAS, VIEWER_PASSWORD, Station

CAMERAS = 4


PROFILES = []


def browser(width, height, basic=True):
    options = webdriver.ChromeOptions()
    PROFILES.append(tempfile.mkdtemp(prefix="vistrel-chromium-"))
    for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + PROFILES[-1],
                     "--window-size=%d,%d" % (width, height)):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    if not basic:
        return driver
    # Every request of the page carries the login, as a browser does once
    # the user typed it.
    token = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": "Basic " + token}})
    return driver


def phone_browser():
    """A browser with a telephone's screen: narrower than a desktop window can be made."""
    driver = browser(500, 800)
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 360, "height": 740, "deviceScaleFactor": 2, "mobile": True})
    return driver


def run_checks(station, checks, check_list):
    """Runs the checks against the started station and exits 1 when one failed."""
    try:
        station.start()
        for check in check_list:
            checks.run(check)
    finally:
        station.stop()
        for profile in PROFILES:
            shutil.rmtree(profile, ignore_errors=True)
    if checks.failures:
        print("station output:\n" + station.output_tail())
        print("%d check(s) failed" % len(checks.failures))
        sys.exit(1)
    station.remove()
    print("all checks passed; screenshots in", checks.screenshots)


class Checks:
    def __init__(self, station, screenshots):
        self.station = station
        self.screenshots = screenshots
        self.failures = []

    def save(self, driver_or_element, name):
        path = os.path.join(self.screenshots, name + ".png")
        png = (driver_or_element.get_screenshot_as_png() if hasattr(driver_or_element, "get_screenshot_as_png")
               else driver_or_element.screenshot_as_png)
        with open(path, "wb") as f:
            f.write(png)
        return png

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
            print("FAIL:", message, flush=True)

    def run(self, check):
        print("--", check.__name__, flush=True)
        try:
            check()
        except Exception:
            self.failures.append(check.__name__ + ": " + traceback.format_exc())
            print(traceback.format_exc(), flush=True)

    def open(self, driver, page):
        driver.get(self.station.url("app/" + page))

    def live_grid_moves(self):
        driver = browser(1280, 900)
        try:
            self.open(driver, "")
            WebDriverWait(driver, 30).until(lambda d: len([i for i in d.find_elements(By.CSS_SELECTOR, ".tile img")
                                                           if d.execute_script("return arguments[0].naturalWidth", i) > 0]) == CAMERAS)
            tiles = driver.find_elements(By.CSS_SELECTOR, ".tile")
            self.expect(len(tiles) == CAMERAS, "the grid shows every running camera")
            first = [self.save(t, "grid-camera%s-a" % t.get_attribute("data-camera")) for t in tiles]
            self.save(driver, "grid-a")
            second = first
            # A loaded machine may deliver the next frame late, not never.
            end = time.monotonic() + 20
            while any(a == b for a, b in zip(first, second)) and time.monotonic() < end:
                time.sleep(0.5)
                second = [self.save(t, "grid-camera%s-b" % t.get_attribute("data-camera")) for t in tiles]
            self.save(driver, "grid-b")
            for tile, a, b in zip(tiles, first, second):
                self.expect(a != b, "camera %s's picture changes in the grid" % tile.get_attribute("data-camera"))
            # A click leads to the camera large, live.
            tiles[0].click()
            WebDriverWait(driver, 20).until(lambda d: d.execute_script(
                "var i = document.getElementById('large'); return i && i.naturalWidth > 0"))
            self.save(driver, "large")
        finally:
            driver.quit()

    def two_viewers_keep_moving(self):
        viewers = [browser(800, 700), browser(800, 700)]
        try:
            for viewer in viewers:
                self.open(viewer, "#camera=1")
            for viewer in viewers:
                WebDriverWait(viewer, 30).until(lambda d: d.execute_script(
                    "var i = document.getElementById('large'); return i && i.naturalWidth > 0"))
            last = [self.save(viewer.find_element(By.ID, "large"), "viewer%d-00" % (n + 1))
                    for n, viewer in enumerate(viewers)]
            # For half a minute each viewer's picture keeps changing. A loaded
            # machine may bring the next frame late, not never: each change
            # is awaited, a viewer that stalls for 20 s fails.
            began = time.monotonic()
            step = 1
            while time.monotonic() < began + 30:
                for n, viewer in enumerate(viewers):
                    name = "viewer%d-%02d" % (n + 1, step)
                    try:
                        WebDriverWait(viewer, 20, poll_frequency=0.2).until(
                            lambda d: self.save(d.find_element(By.ID, "large"), name) != last[n])
                    except TimeoutException:
                        self.expect(False, "viewer %d still moves after %d s" % (n + 1, time.monotonic() - began))
                    last[n] = self.save(viewer.find_element(By.ID, "large"), name)
                step += 1
        finally:
            for viewer in viewers:
                viewer.quit()

    def phone_has_no_horizontal_scrolling(self):
        driver = phone_browser()
        try:
            for page, ready in (("", ".tile img"), ("events.html", "#films li"), ("export.html", "#exports li"),
                                ("status.html", "#cameras tr"),
                                ("settings.html", "#cameras tr"), ("settings.html#camera/1", "form.settings .field")):
                self.open(driver, page)
                WebDriverWait(driver, 30).until(lambda d: d.find_elements(By.CSS_SELECTOR, ready)
                                                and d.execute_script("return document.readyState") == "complete")
                wide = driver.execute_script("return document.documentElement.scrollWidth")
                seen = driver.execute_script("return document.documentElement.clientWidth")
                self.save(driver, "phone-" + (page.split(".")[0] or "grid") + ("-form" if "#" in page else ""))
                self.expect(wide <= seen, "%s fits a phone's width (%d > %d)" % (page or "the grid", wide, seen))
        finally:
            driver.quit()

    def events_list_films_and_play_one(self):
        # A closed film of camera 1 exists once a motion burst and its
        # after-recording have ended; asked of the station, which knows which
        # film it still writes, instead of guessed from the files' count. The
        # deadline only bounds a broken station: a loaded machine takes longer.
        self.station.wait_until(lambda: self.station.closed_films(1), 300, "a closed film of camera 1")
        driver = browser(1280, 900)
        try:
            self.open(driver, "events.html")
            driver.execute_script("var s = document.getElementById('camera'); s.value = '1'; "
                                  "s.dispatchEvent(new Event('change'));")
            WebDriverWait(driver, 30).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#films [data-name] a.play"))
            listed = set(e.get_attribute("data-name") for e in driver.find_elements(By.CSS_SELECTOR, "#films [data-name]"))
            on_disk = [f for f in self.station.films() if f.startswith("Cam1")]
            # The newest film may have been opened after the page asked.
            self.expect(len(set(on_disk) - listed) <= 1, "the events page lists camera 1's films: %s of %s"
                        % (sorted(listed), on_disk))
            names = [e.get_attribute("data-name") for e in driver.find_elements(By.CSS_SELECTOR, "#films > li")]
            self.expect(names == sorted(names, reverse=True), "films newest first")
            self.save(driver, "events")
            # The player opens at the film and plays on.
            driver.find_element(By.CSS_SELECTOR, "#films a.play").click()
            WebDriverWait(driver, 20).until(lambda d: d.execute_script(
                "var i = document.getElementById('picture'); return i && i.naturalWidth > 0"))
            a = self.save(driver.find_element(By.ID, "picture"), "playback-a")
            b = a
            end = time.monotonic() + 20
            while a == b and time.monotonic() < end:
                time.sleep(0.5)
                b = self.save(driver.find_element(By.ID, "picture"), "playback-b")
            self.expect(a != b, "the film plays in the player")
        finally:
            driver.quit()

    def export_form_makes_a_clip_that_plays(self):
        # A closed film of camera 1 gives a span the station surely has;
        # its pictures are re-encoded to H.264, which the browser plays.
        self.station.wait_until(lambda: self.station.closed_films(1), 300, "a closed film of camera 1")
        film = next(f for f in self.station.api_films(1) if not f["open"] and f["lengthSeconds"] >= 2)
        start = datetime.datetime.strptime(film["day"] + " " + film["time"], "%Y-%m-%d %H:%M:%S")
        seconds = min(4, int(film["lengthSeconds"]))
        end = start + datetime.timedelta(seconds=seconds)
        driver = browser(1280, 900)
        try:
            self.open(driver, "events.html")
            WebDriverWait(driver, 30).until(lambda d: d.find_element(By.ID, "exportLink").text)
            self.open(driver, "export.html#camera=1&day=" + film["day"])
            WebDriverWait(driver, 30).until(lambda d: d.find_elements(By.ID, "camera1"))
            self.expect(driver.find_element(By.ID, "camera1").is_selected(), "the camera the events page showed is chosen")
            driver.execute_script("document.getElementById('from').value = arguments[0];"
                                  "document.getElementById('to').value = arguments[1];",
                                  start.strftime("%Y-%m-%dT%H:%M:%S"), end.strftime("%Y-%m-%dT%H:%M:%S"))
            driver.find_element(By.ID, "start").click()
            done = "#exports li[data-state=done] a.download"
            WebDriverWait(driver, 120).until(lambda d: d.find_elements(By.CSS_SELECTOR, done))
            self.save(driver, "export")
            href = driver.find_element(By.CSS_SELECTOR, done).get_attribute("href")
            # The download itself, in a <video> as a player would take it.
            state = driver.execute_async_script("""
                var done = arguments[arguments.length - 1];
                var video = document.createElement("video");
                video.muted = true;
                video.addEventListener("loadeddata", function () {
                  done({ ready: video.readyState, duration: video.duration });
                });
                video.addEventListener("error", function () { done({ error: video.error && video.error.code }); });
                video.src = arguments[0];
                document.body.appendChild(video);
            """, href)
            self.expect(state.get("ready", 0) >= 2, "the clip plays in the browser: %s" % state)
            self.expect(abs(state.get("duration", 0) - seconds) <= 1.0 / self.station.fps + 0.01,
                        "the clip lasts the span (%d s): %s" % (seconds, state))
        finally:
            driver.quit()

    def pre_recording_shown_inside_its_event_film(self):
        # The list as the station gives it, with a pre-recording and its
        # event film: the page shows the pre-recording only inside the
        # event film's entry, whatever films the station holds now.
        driver = browser(1280, 900)
        try:
            self.open(driver, "events.html")
            WebDriverWait(driver, 30).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#films li"))
            film = {"camera": 1, "day": "2026-12-21", "lengthSeconds": 5.0, "bytes": 1000, "open": False,
                    "kept": False, "preRecording": None, "eventFilm": None}
            pre = dict(film, name="Cam1 2026_12_21 10_00_00.avi", time="10:00:00", kind="pre-recording",
                       eventFilm="Cam1 2026_12_21 10_00_05.avi")
            event = dict(film, name="Cam1 2026_12_21 10_00_05.avi", time="10:00:05", kind="event",
                         preRecording=pre["name"])
            alone = dict(film, name="Cam1 2026_12_21 09_00_00.avi", time="09:00:00", kind="event")
            driver.execute_script("showFilms(arguments[0])", [event, alone, pre])
            entries = [e.get_attribute("data-name") for e in driver.find_elements(By.CSS_SELECTOR, "#films > li")]
            self.expect(entries == [event["name"], alone["name"]], "one entry per event film: %s" % entries)
            inside = driver.find_elements(By.CSS_SELECTOR, '#films > li[data-name="%s"] .pre' % event["name"])
            self.expect([e.get_attribute("data-name") for e in inside] == [pre["name"]],
                        "the pre-recording is inside its event film's entry")
            self.expect(not driver.find_elements(By.CSS_SELECTOR, '#films > li[data-name="%s"] .pre' % alone["name"]),
                        "an event film without one shows none")
            self.save(driver, "events-pre-recording")
        finally:
            driver.quit()

    def login_form_leads_to_the_grid_and_logout_back(self):
        driver = browser(1280, 900, basic=False)
        try:
            self.open(driver, "")
            WebDriverWait(driver, 30).until(lambda d: d.find_elements(By.ID, "login")
                                            and d.find_element(By.ID, "loginTitle").text)
            self.save(driver, "login-form")
            self.expect(not driver.find_elements(By.CSS_SELECTOR, ".tile"), "no grid before the login")
            self.expect(driver.find_element(By.ID, "submit").text in ("Zaloguj", "Log in", "Logg inn"),
                        "the form speaks the station's language: %r" % driver.find_element(By.ID, "submit").text)
            driver.find_element(By.ID, "name").send_keys(VIEWER)
            driver.find_element(By.ID, "password").send_keys("wrong-password")
            driver.find_element(By.ID, "submit").click()
            WebDriverWait(driver, 20).until(lambda d: d.find_element(By.ID, "loginMessage").is_displayed())
            self.save(driver, "login-refused")
            driver.find_element(By.ID, "password").send_keys(VIEWER_PASSWORD)
            driver.find_element(By.ID, "submit").click()
            # The viewer's grid: its own cameras only.
            shown = [int(n) for n in VIEWER_CAMERAS.split(",")]
            WebDriverWait(driver, 30).until(lambda d: len([i for i in d.find_elements(By.CSS_SELECTOR, ".tile img")
                                                           if d.execute_script("return arguments[0].naturalWidth", i) > 0]) == len(shown))
            tiles = sorted(int(t.get_attribute("data-camera")) for t in driver.find_elements(By.CSS_SELECTOR, ".tile"))
            self.expect(tiles == shown, "the viewer's grid shows cameras %s: %s" % (shown, tiles))
            self.save(driver, "login-grid")
            cookies = [c for c in driver.get_cookies() if c["name"] == "vistrel_session"]
            self.expect(len(cookies) == 1 and cookies[0].get("httpOnly") and cookies[0].get("sameSite") == "Strict",
                        "the session cookie is HttpOnly and SameSite=Strict: %s" % cookies)
            self.expect("vistrel_session" not in driver.execute_script("return document.cookie"),
                        "scripts cannot read the session cookie")
            driver.find_element(By.ID, "logout").click()
            WebDriverWait(driver, 20).until(lambda d: d.find_elements(By.ID, "login"))
            self.save(driver, "logged-out")
            self.open(driver, "status.html")
            WebDriverWait(driver, 20).until(lambda d: d.find_elements(By.ID, "login"))
            self.expect(not driver.find_elements(By.CSS_SELECTOR, "#cameras"), "after logout the pages ask again")
        finally:
            driver.quit()

    def settings_pages_change_a_camera(self):
        driver = browser(1280, 900)
        try:
            self.open(driver, "settings.html")
            WebDriverWait(driver, 30).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#cameras tr")) == CAMERAS + 1)
            self.save(driver, "settings-cameras")
            driver.find_element(By.CSS_SELECTOR, "a[href='#camera/2']").click()
            WebDriverWait(driver, 30).until(lambda d: d.find_elements(By.ID, "field-Zapis"))
            zapis = driver.find_element(By.ID, "field-Zapis")
            zapis.clear()
            zapis.send_keys("1")
            password = driver.find_element(By.ID, "field-Stream password")
            self.expect(password.get_attribute("value") == "", "a password is never sent to the browser")
            self.save(driver, "settings-camera")
            driver.find_element(By.CSS_SELECTOR, "form.settings button[type=submit]").click()
            WebDriverWait(driver, 30).until(lambda d: d.find_element(By.CSS_SELECTOR, "form.settings p.message").text)
            stored = json.loads(self.station.get("app/api/cameras/2/settings"))
            self.expect(stored["Zapis"] == 1, "the page stored the recording mode: %s" % stored["Zapis"])
            # The camera was restarted alone and runs again.
            self.station.wait_until(lambda: self.station.running_cameras() >= CAMERAS, 60, "the cameras to run again")
        finally:
            driver.quit()

    def mask_drawn_by_dragging_is_stored(self):
        driver = browser(1280, 900)
        try:
            self.open(driver, "settings.html#camera/2")
            WebDriverWait(driver, 30).until(lambda d: d.find_elements(By.ID, "field-DR-maska"))
            grid = driver.find_element(By.ID, "field-DR-maska")
            driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", grid)
            box = driver.execute_script("var r = arguments[0].getBoundingClientRect(); return [r.width, r.height]", grid)
            # From a quarter of the way in to the middle, offsets from the centre.
            start = (-box[0] / 4, -box[1] / 4)
            ActionChains(driver).move_to_element_with_offset(grid, *start).click_and_hold() \
                .move_to_element_with_offset(grid, -box[0] / 8, -box[1] / 8) \
                .move_to_element_with_offset(grid, 1, 1).release().perform()
            self.save(driver, "settings-mask")
            driver.find_element(By.CSS_SELECTOR, "form.settings button[type=submit]").click()
            WebDriverWait(driver, 30).until(lambda d: d.find_element(By.CSS_SELECTOR, "form.settings p.message").text)
            mask = json.loads(self.station.get("app/api/cameras/2/settings"))["DR-maska"]
            self.expect(len(mask) == 625, "the mask is stored as 625 cells: %r" % mask[:40])

            def masked(row, column):
                return len(mask) == 625 and mask[row * 25 + column] == "1"
            # A quarter of the way in: row and column 6; the middle: 12.
            self.expect(all(masked(n, n) for n in range(6, 13)), "every cell the drag crossed is masked")
            self.expect(not masked(0, 0) and not masked(24, 24), "cells outside the drag are watched")
        finally:
            driver.quit()

    def rtsp_camera_added_tested_and_recording(self):
        folder = tempfile.mkdtemp(prefix="vistrel-rtsp-")
        port_file = os.path.join(folder, "port")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "rtsp_server.py")
        server = subprocess.Popen([sys.executable, script, port_file, "h264", "320", "240", "10", "kamera", "dobre",
                                   "--second", "160", "90"])
        driver = browser(1280, 900)
        try:
            self.station.wait_until(lambda: os.path.exists(port_file) and open(port_file).read().strip(), 30,
                                    "the RTSP server to listen")
            url = "rtsp://127.0.0.1:%s/cam" % open(port_file).read().strip()
            self.open(driver, "settings.html")
            WebDriverWait(driver, 30).until(lambda d: d.find_elements(By.XPATH, "//a[starts-with(@href, '#camera/')]"
                                                                                "[not(ancestor::table)]"))
            add = driver.find_element(By.XPATH, "//a[starts-with(@href, '#camera/')][not(ancestor::table)]")
            number = int(add.get_attribute("href").rsplit("/", 1)[1])
            add.click()
            WebDriverWait(driver, 30).until(lambda d: d.find_elements(By.ID, "test-source"))
            # A new camera starts with settings that record.
            for name, value in (("Zapis", "2"), ("DR-czułość", "4")):
                shown = driver.find_element(By.ID, "field-" + name).get_attribute("value")
                self.expect(shown == value, "a new camera's %s is %s: %r" % (name, value, shown))
            active = driver.find_element(By.ID, "field-Active")
            if not active.is_selected():
                active.click()
            driver.find_element(By.ID, "field-Stream URL").send_keys(url)
            driver.find_element(By.ID, "field-Stream user").send_keys("kamera")
            password = driver.find_element(By.ID, "field-Stream password")
            password.send_keys("zle")
            driver.find_element(By.ID, "test-source").click()
            WebDriverWait(driver, 20).until(lambda d: "error" in d.find_element(By.ID, "source-test").get_attribute("class"))
            self.expect("password" in driver.find_element(By.ID, "source-test").text,
                        "a wrong password is named: %r" % driver.find_element(By.ID, "source-test").text)
            self.save(driver, "settings-test-refused")
            password.clear()
            password.send_keys("dobre")
            driver.find_element(By.ID, "test-source").click()
            WebDriverWait(driver, 20).until(lambda d: d.execute_script(
                "var i = document.querySelector('#source-test.ok img'); return i && i.naturalWidth > 0"))
            self.expect("320×240" in driver.find_element(By.ID, "source-test").text, "the test shows the size")
            self.save(driver, "settings-test-picture")
            # A detection stream is tried after the main one, with the same login; its other aspect is named.
            detect_field = driver.find_element(By.ID, "field-Detect stream URL")
            detect_field.send_keys(url + "2")
            driver.find_element(By.ID, "test-source").click()
            WebDriverWait(driver, 40).until(lambda d: d.execute_script(
                "var i = document.querySelector('#detect-test.ok img'); return i && i.naturalWidth > 0"))
            detected = driver.find_element(By.ID, "detect-test").text
            self.expect("160×90" in detected, "the detection stream's size is shown: %r" % detected)
            self.expect(driver.find_elements(By.CSS_SELECTOR, "#detect-test .source-aspect"),
                        "the detection stream's other aspect is named")
            self.save(driver, "settings-test-detect-stream")
            detect_field.clear()
            zapis = driver.find_element(By.ID, "field-Zapis")
            zapis.clear()
            zapis.send_keys("1")
            driver.find_element(By.CSS_SELECTOR, "form.settings button[type=submit]").click()
            WebDriverWait(driver, 30).until(lambda d: d.find_element(By.CSS_SELECTOR, "form.settings p.message").text)
            stored = json.loads(self.station.get("app/api/cameras/%d/settings" % number))
            self.expect(stored["Stream URL"] == url and stored["Stream password"] is True,
                        "the camera is stored with its source: %s" % stored["Stream URL"])
            self.station.wait_until(lambda: any(f.startswith("Cam%d" % number) for f in self.station.films()), 90,
                                    "a film of the RTSP camera")
        finally:
            driver.quit()
            server.kill()
            server.wait()
            shutil.rmtree(folder, ignore_errors=True)

    def status_shows_every_camera(self):
        driver = browser(1280, 900)
        try:
            self.open(driver, "status.html")
            WebDriverWait(driver, 30).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#cameras tr[data-camera]")) == CAMERAS)
            rows = driver.find_elements(By.CSS_SELECTOR, "#cameras tr[data-camera]")
            self.expect(sorted(int(r.get_attribute("data-camera")) for r in rows) == list(range(1, CAMERAS + 1)),
                        "status lists cameras 1 to %d" % CAMERAS)
            self.expect(all(r.get_attribute("data-state") == "running" for r in rows), "every camera runs")
            self.save(driver, "status")
        finally:
            driver.quit()

    def player_seeks_pauses_and_goes_to_the_next_event(self):
        def seconds(clock):
            h, m, s = clock.split(":")
            return int(h) * 3600 + int(m) * 60 + float(s)

        def closed_events():
            films = [f for f in self.station.api_films(1) if not f["open"]]
            return sorted((f for f in films if f["kind"] == "event"), key=lambda f: (f["day"], f["time"]))

        # Three closed event films: one to open at, one to seek into, one to jump to.
        self.station.wait_until(lambda: len(closed_events()) >= 3, 300, "three closed event films of camera 1")
        day = closed_events()[0]["day"]
        films = sorted((f for f in self.station.api_films(1) if not f["open"] and f["day"] == day),
                       key=lambda f: f["time"])
        events = [f for f in closed_events() if f["day"] == day]
        # Where an event begins: its pre-recording when it has one.
        begins = {f["name"]: f for f in films}

        def event_start(film):
            pre = begins.get(film["preRecording"] or "")
            return seconds((pre or film)["time"])

        def shown(d):
            instant = d.find_element(By.ID, "position").get_attribute("data-instant") or ""
            return instant[:10] == day and seconds(instant[11:]) or None

        driver = browser(1280, 900)
        try:
            opened = seconds(events[0]["time"]) + 1
            self.open(driver, "play.html?camera=1&at=%sT%s" % (day, time.strftime("%H:%M:%S", time.gmtime(opened))))
            WebDriverWait(driver, 30).until(lambda d: d.execute_script(
                "return document.getElementById('picture').naturalWidth > 0") and shown(d) and shown(d) >= opened - 0.2)
            self.expect(shown(driver) < opened + 5, "the player opens at the instant asked for: %s" % shown(driver))
            WebDriverWait(driver, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#bar .film.event"))
            self.save(driver, "player-opened")

            # A click on the bar where the second event's film lies.
            bar = driver.find_element(By.ID, "bar")
            width = bar.size["width"]
            target = event_start(events[1]) + 1
            x = target / 86400 * width
            ActionChains(driver).move_to_element_with_offset(bar, x - width / 2, 0).click().perform()
            WebDriverWait(driver, 10).until(lambda d: "at=" in d.current_url
                                            and abs(seconds(d.current_url.split("T")[-1]) - target) < 86400 / width * 2)
            clicked = seconds(driver.current_url.split("T")[-1])
            # The picture on show then, or the next film's first when the click fell between films.
            on_show = [f for f in films if seconds(f["time"]) + f["lengthSeconds"] > clicked][0]
            expected = max(clicked, seconds(on_show["time"]))
            try:
                WebDriverWait(driver, 20).until(lambda d: shown(d) and abs(shown(d) - expected) < 3)
            except TimeoutException:
                self.expect(False, "the bar seeks to %s (clicked %s): shows %s" % (expected, clicked, shown(driver)))
            self.save(driver, "player-seeked")

            # Paused: the position holds while the station would have played on.
            driver.find_element(By.ID, "playPause").click()
            WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, "playPause").get_attribute("data-playing") == "0")
            paused = shown(driver)
            end = time.monotonic() + 3
            while time.monotonic() < end:
                self.expect(shown(driver) == paused, "the position holds while paused")
                time.sleep(0.25)

            # The next event: the first to begin after the position, pre-recording included.
            following = sorted(s for s in (event_start(f) for f in events) if s > paused + 0.5)
            driver.find_element(By.ID, "nextEvent").click()
            self.expect(following, "an event follows the one sought into")
            if following:
                try:
                    WebDriverWait(driver, 20).until(lambda d: shown(d) and abs(shown(d) - following[0]) < 1.5)
                except TimeoutException:
                    self.expect(False, "next event goes to %s: shows %s" % (following[0], shown(driver)))
                self.expect(driver.find_element(By.ID, "playPause").get_attribute("data-playing") == "0",
                            "a paused player stays paused at the event")
                self.save(driver, "player-next-event")
                # And back: at an event's start, the previous event is the one before it.
                before = [s for s in (event_start(f) for f in events) if s < following[0] - 3]
                driver.find_element(By.ID, "previousEvent").click()
                if before:
                    try:
                        WebDriverWait(driver, 20).until(lambda d: shown(d) and abs(shown(d) - before[-1]) < 1.5)
                    except TimeoutException:
                        self.expect(False, "previous event goes to %s: shows %s" % (before[-1], shown(driver)))
        finally:
            driver.quit()

    def player_fits_a_phone(self):
        driver = phone_browser()
        try:
            self.open(driver, "play.html?camera=1")
            WebDriverWait(driver, 30).until(lambda d: d.execute_script(
                "return document.getElementById('picture').naturalWidth > 0"))
            self.save(driver, "phone-play")
            wide = driver.execute_script("return document.documentElement.scrollWidth")
            seen = driver.execute_script("return document.documentElement.clientWidth")
            self.expect(wide <= seen, "the player fits a phone's width (%d > %d)" % (wide, seen))
            buttons = driver.execute_script("return Array.prototype.map.call(document.querySelectorAll("
                                            "'.controls button'), function (b) { return b.offsetHeight; })")
            self.expect(buttons and all(h >= 40 for h in buttons), "the player's buttons suit a finger: %s" % buttons)
        finally:
            driver.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--screenshots", required=True)
    arguments = parser.parse_args()
    os.makedirs(arguments.screenshots, exist_ok=True)
    station = Station(arguments.build, cameras=CAMERAS,
                      output=os.path.join(arguments.screenshots, "station-output.txt"))
    checks = Checks(station, arguments.screenshots)
    run_checks(station, checks, (checks.login_form_leads_to_the_grid_and_logout_back, checks.live_grid_moves,
                                 checks.status_shows_every_camera, checks.two_viewers_keep_moving,
                                 checks.player_seeks_pauses_and_goes_to_the_next_event, checks.player_fits_a_phone,
                                 checks.phone_has_no_horizontal_scrolling, checks.events_list_films_and_play_one,
                                 checks.export_form_makes_a_clip_that_plays,
                                 checks.pre_recording_shown_inside_its_event_film,
                                 checks.settings_pages_change_a_camera, checks.mask_drawn_by_dragging_is_stored,
                                 checks.rtsp_camera_added_tested_and_recording))


if __name__ == "__main__":
    main()
