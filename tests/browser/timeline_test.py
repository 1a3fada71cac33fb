"""The timeline page in Chromium: films of a past day, written beforehand by
the station's writer, drawn where they lie for each camera; a hover shows a
film's thumbnail, a click leads to the player at that instant, an event can
be kept from there, and the page fits a phone."""

import argparse
import json
import os
import subprocess
import urllib.parse

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from browser_test import Checks as PageChecks, browser, phone_browser, run_checks
from station import Station

DAY = "2026-12-21"
# (camera, start, seconds, frames a second, person seen): camera 1 records
# on motion, camera 2 continuously.
FILMS = [
    (1, "08_00_00", 5, 10, False),  # the pre-recording of the next
    (1, "08_00_05", 20, 10, True),
    (1, "14_30_00", 30, 10, False),
    (2, "06_00_00", 600, 1, False),
    (2, "06_10_00", 600, 1, False),
]


def film_name(camera, start):
    return "Kam%d %s %s.avi" % (camera, DAY.replace("-", "_"), start)


class TimelineStation(Station):
    def prepare(self):
        super().prepare()
        self.reg("set", "Kamera 2", "Zapis", "dword", "1")
        folder = self.home + "Films/"
        os.makedirs(folder, exist_ok=True)
        for camera, start, seconds, rate, person in FILMS:
            path = folder + film_name(camera, start)
            subprocess.run([self.build + "/tests/film_writer", path, str(seconds), str(rate)], check=True)
            if person:
                open(path + ".person", "w").close()


class Checks(PageChecks):
    def open_day(self, driver):
        driver.get(self.station.url("app/timeline.html#day=" + DAY))
        WebDriverWait(driver, 30).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".film-bar[data-name]")) == len(FILMS))

    def bar(self, driver, camera, start):
        return driver.find_element(By.CSS_SELECTOR, ".film-bar[data-name='%s']" % film_name(camera, start))

    def films_drawn_where_they_lie(self):
        driver = browser(1280, 900)
        try:
            self.open_day(driver)
            self.save(driver, "timeline")
            rows = [r.get_attribute("data-camera") for r in driver.find_elements(By.CSS_SELECTOR, ".row[data-camera]")]
            self.expect(rows[:2] == ["1", "2"], "a row per camera, in order: %s" % rows)
            for camera, start, seconds, _, person in FILMS:
                bar = self.bar(driver, camera, start)
                self.expect(bar.find_element(By.XPATH, "./ancestor::div[@data-camera]").get_attribute("data-camera")
                            == str(camera), "%s in camera %d's row" % (start, camera))
                track = driver.execute_script("return arguments[0].parentNode.getBoundingClientRect()", bar)
                left = driver.execute_script("return arguments[0].getBoundingClientRect().left", bar)
                hours, minutes, _ = (int(part) for part in start.split("_"))
                expected = track["left"] + track["width"] * (hours * 60 + minutes) / 1440
                self.expect(abs(left - expected) < 2, "%s drawn at its time (%.1f, not %.1f)" % (start, left, expected))
                classes = bar.get_attribute("class").split()
                kind = "continuous" if camera == 2 else ("pre" if start == "08_00_00" else "event")
                self.expect(kind in classes, "%s is drawn as %s: %s" % (start, kind, classes))
                self.expect(("person" in classes) == (person or start == "08_00_00"),
                            "%s is marked as a person event or not: %s" % (start, classes))
            # A hover shows the film's thumbnail.
            ActionChains(driver).move_to_element(self.bar(driver, 1, "08_00_05")).perform()
            WebDriverWait(driver, 20).until(lambda d: d.execute_script(
                "var i = document.getElementById('peekImage'); return !document.getElementById('peek').hidden"
                " && i.complete && i.naturalWidth > 0"))
            self.expect("thumb?name=" in driver.find_element(By.ID, "peekImage").get_attribute("src"),
                        "the hover shows the film's thumbnail")
            self.save(driver, "timeline-hover")
        finally:
            driver.quit()

    def click_plays_from_that_instant(self):
        for camera, start, seconds in ((1, "14_30_00", 30), (2, "06_00_00", 600)):
            driver = browser(1280, 900)
            try:
                self.open_day(driver)
                ActionChains(driver).move_to_element(self.bar(driver, camera, start)).click().perform()
                WebDriverWait(driver, 20).until(lambda d: "play.html" in d.current_url)
                query = urllib.parse.parse_qs(urllib.parse.urlparse(driver.current_url).query)
                self.expect(query.get("camera") == [str(camera)], "the player is asked for camera %d: %s" % (camera, query))
                at = query.get("at", [""])[0]
                first = "%sT%s" % (DAY, start.replace("_", ":"))
                hours, minutes, secs = (int(part) for part in start.split("_"))
                total = hours * 3600 + minutes * 60 + secs + seconds - 1
                last = "%sT%02d:%02d:%02d" % (DAY, total // 3600, total // 60 % 60, total % 60)
                self.expect(first <= at <= last, "camera %d plays from inside the film: %s not in %s…%s"
                            % (camera, at, first, last))
            finally:
                driver.quit()

    def event_kept_from_the_timeline(self):
        driver = browser(1280, 900)
        try:
            self.open_day(driver)
            ActionChains(driver).move_to_element(self.bar(driver, 1, "14_30_00")).perform()
            WebDriverWait(driver, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#chosen button.keep"))
            ActionChains(driver).move_to_element(driver.find_element(By.CSS_SELECTOR, "#chosen button.keep")).click().perform()
            # Asked in one step: the page draws its rows anew once the mark is set.
            WebDriverWait(driver, 20).until(lambda d: d.execute_script(
                "var b = document.querySelector(\".film-bar[data-name='\" + arguments[0] + \"']\");"
                " return b && b.classList.contains('kept')", film_name(1, "14_30_00")))
            films = json.loads(self.station.get("app/api/films?camera=1&day=" + DAY))["films"]
            kept = [f["name"] for f in films if f["kept"]]
            self.expect(kept == [film_name(1, "14_30_00")], "the station keeps the film: %s" % kept)
            kinds = {f["name"]: f["eventKind"] for f in films}
            self.expect(kinds.get(film_name(1, "08_00_05")) == "person" and kinds.get(film_name(1, "14_30_00")) == "motion",
                        "the events list tells each event's kind: %s" % kinds)
            self.save(driver, "timeline-kept")
        finally:
            driver.quit()

    def events_list_tells_the_kind(self):
        driver = browser(1280, 900)
        try:
            driver.get(self.station.url("app/events.html"))
            WebDriverWait(driver, 30).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#camera option[value='1']"))
            driver.execute_script("var s = document.getElementById('camera'); s.value = '1';"
                                  " s.dispatchEvent(new Event('change'));")
            WebDriverWait(driver, 30).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#day option[value='%s']" % DAY))
            driver.execute_script("var s = document.getElementById('day'); s.value = arguments[0];"
                                  " s.dispatchEvent(new Event('change'));", DAY)
            WebDriverWait(driver, 30).until(lambda d: d.find_elements(
                By.CSS_SELECTOR, "#films li[data-name='%s']" % film_name(1, "08_00_05")))
            kinds = driver.execute_script(
                "var out = {}; document.querySelectorAll('#films [data-name]').forEach(function (item) {"
                " var kind = item.querySelector(':scope > .facts .event-kind, :scope > .event-kind');"
                " out[item.getAttribute('data-name')] = kind ? kind.textContent : null; }); return out;")
            self.expect(kinds.get(film_name(1, "08_00_05")) == "person" and kinds.get(film_name(1, "14_30_00")) == "motion",
                        "the events page tells each event's kind: %s" % kinds)
            driver.save_screenshot(os.path.join(self.screenshots, "events-kinds.png"))
        finally:
            driver.quit()

    def phone_has_no_horizontal_scrolling(self):
        driver = phone_browser()
        try:
            self.open_day(driver)
            driver.find_element(By.ID, "zoomIn").click()
            wide = driver.execute_script("return document.documentElement.scrollWidth")
            seen = driver.execute_script("return document.documentElement.clientWidth")
            self.save(driver, "timeline-phone")
            self.expect(wide <= seen, "the timeline fits a phone's width (%d > %d)" % (wide, seen))
        finally:
            driver.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--screenshots", required=True)
    arguments = parser.parse_args()
    os.makedirs(arguments.screenshots, exist_ok=True)
    station = TimelineStation(arguments.build, cameras=2,
                              output=os.path.join(arguments.screenshots, "station-output.txt"))
    checks = Checks(station, arguments.screenshots)
    run_checks(station, checks, (checks.films_drawn_where_they_lie, checks.click_plays_from_that_instant,
                                 checks.event_kept_from_the_timeline, checks.events_list_tells_the_kind,
                                 checks.phone_has_no_horizontal_scrolling))


if __name__ == "__main__":
    main()
