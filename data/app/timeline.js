// The day's films of every camera on one time axis, a row per camera:
// continuous films low in the row, events above them, person events apart
// from motion. A film's thumbnail shows on hover; a click plays from the
// instant under the pointer; the film under the pointer can be kept.
"use strict";

var DAY_SECONDS = 86400;
var dayInput = document.getElementById("day");
var rows = document.getElementById("rows");
var chosen = document.getElementById("chosen");
var peek = document.getElementById("peek");
var message = document.getElementById("timelineMessage");
var zoom = 1;
var answer = null;
var selected = null; // the film a touch chose, so that a second touch plays it
var refreshTimer = null;

function pad(n) { return String(n).padStart(2, "0"); }

// Calendar arithmetic in UTC: the films' times are the station's wall
// clock, whatever the zone of the browser.
function dayParts(day) {
  var p = day.split("-").map(Number);
  return Date.UTC(p[0], p[1] - 1, p[2]);
}
function dayText(millis) {
  var d = new Date(millis);
  return d.getUTCFullYear() + "-" + pad(d.getUTCMonth() + 1) + "-" + pad(d.getUTCDate());
}
function shiftDay(day, days) { return day ? dayText(dayParts(day) + days * DAY_SECONDS * 1000) : day; }
// "YYYY-MM-DDTHH:MM:SS" of a moment given in seconds from the day's midnight.
function instantText(day, seconds) {
  var d = new Date(dayParts(day) + Math.floor(seconds) * 1000);
  return dayText(d.getTime()) + "T" + pad(d.getUTCHours()) + ":" + pad(d.getUTCMinutes()) + ":" + pad(d.getUTCSeconds());
}
function clockText(seconds) { return instantText(answer.day, seconds).slice(11); }

function filmUrl(path, name) { return path + "?name=" + encodeURIComponent(name); }

function playUrl(camera, day, seconds) {
  return "play.html?camera=" + camera + "&at=" + encodeURIComponent(instantText(day, seconds));
}

function eventKindText(film) {
  if (film.eventKind === "person") return text("eventPerson");
  if (film.eventKind === "motion") return text("eventMotion");
  return "";
}

function kindText(film) {
  var kind = text({ "event": "kindEvent", "continuous": "kindContinuous", "pre-recording": "kindPre" }[film.kind] || film.kind);
  var event = eventKindText(film);
  return event ? kind + " · " + event : kind;
}

function filmClass(film) {
  var names = ["film-bar", film.kind === "continuous" ? "continuous" : film.kind === "pre-recording" ? "pre" : "event"];
  if (film.eventKind) names.push(film.eventKind);
  if (film.kept) names.push("kept");
  if (film.open) names.push("open");
  return names.join(" ");
}

// The instant under the pointer, kept inside the film: a short event is
// drawn wider than it lasts.
function instantAt(bar, film, clientX) {
  var track = bar.parentNode.getBoundingClientRect();
  var seconds = (clientX - track.left) / track.width * DAY_SECONDS;
  return Math.min(Math.max(seconds, film.fromSeconds), Math.max(film.fromSeconds, film.toSeconds - 1));
}

function showPeek(film, event) {
  document.getElementById("peekText").textContent = clockText(Math.max(0, film.fromSeconds)) + " · " + kindText(film)
    + (film.open ? " · " + text("recordingNow") : " · " + formatSeconds(film.lengthSeconds));
  var image = document.getElementById("peekImage");
  if (film.open) image.hidden = true;
  else {
    image.hidden = false;
    var source = filmUrl("thumb", film.name);
    if (image.getAttribute("src") !== source) image.src = source;
  }
  peek.hidden = false;
  var x = Math.min(event.clientX + 12, window.innerWidth - peek.offsetWidth - 4);
  var y = event.clientY + 16 + peek.offsetHeight > window.innerHeight ? event.clientY - peek.offsetHeight - 8 : event.clientY + 16;
  peek.style.left = Math.max(4, x) + "px";
  peek.style.top = Math.max(4, y) + "px";
}

// An event film keeps its pre-recording with it, as on the events page.
function setKept(film, kept) {
  var names = [film.name];
  if (film.preRecording) names.push(film.preRecording);
  if (film.eventFilm) names.push(film.eventFilm);
  Promise.all(names.map(function (name) {
    return ask(filmUrl(kept ? "api/keep" : "api/unkeep", name), { method: "POST" })
      .then(function (r) { if (!r.ok) throw new Error(r.status); });
  })).then(function () { load(film.name); }, function () { alert(text("error")); load(film.name); });
}

function showChosen(film, row) {
  if (!chosen.hidden && chosen.getAttribute("data-name") === film.name && chosen.getAttribute("data-kept") === String(film.kept))
    return;
  chosen.textContent = "";
  chosen.setAttribute("data-kept", String(film.kept));
  chosen.hidden = false;
  chosen.setAttribute("data-name", film.name);
  var image = element("img", { alt: "" });
  if (!film.open) image.src = filmUrl("thumb", film.name);
  var play = element("a", { className: "button play", href: playUrl(row.number, answer.day, film.fromSeconds), text: text("play") });
  var keep = element("button", { type: "button", className: film.kept ? "kept" : "keep", text: text(film.kept ? "unkeep" : "keep") });
  keep.addEventListener("click", function () { setKept(film, !film.kept); });
  chosen.appendChild(image);
  chosen.appendChild(element("div", { className: "facts" }, [
    element("strong", { text: (row.name || text("camera") + " " + row.number) + " · " + film.day + " " + film.time }),
    element("br"),
    element("span", { className: "kind " + (film.eventKind || ""), text: kindText(film) }),
    document.createTextNode(" " + (film.open ? text("recordingNow") : formatSeconds(film.lengthSeconds))),
  ]));
  chosen.appendChild(play);
  chosen.appendChild(keep);
}

function drawBar(film, row, track) {
  var from = Math.max(0, film.fromSeconds), to = Math.min(DAY_SECONDS, Math.max(film.toSeconds, film.fromSeconds));
  var bar = element("div", { className: filmClass(film), "data-name": film.name, "data-camera": row.number,
    "aria-label": film.time + " " + kindText(film), tabindex: "0", role: "link" });
  bar.style.left = (from / DAY_SECONDS * 100) + "%";
  bar.style.width = ((to - from) / DAY_SECONDS * 100) + "%";
  var touched = false;
  bar.addEventListener("pointerdown", function (e) { touched = e.pointerType !== "mouse"; });
  bar.addEventListener("mousemove", function (e) {
    // A touch sends a mouse move too, but nothing hovers after it.
    if (!touched) showPeek(film, e);
    showChosen(film, row);
  });
  bar.addEventListener("focus", function () { showChosen(film, row); });
  bar.addEventListener("keydown", function (e) {
    if (e.key === "Enter") location.href = playUrl(row.number, answer.day, film.fromSeconds);
  });
  bar.addEventListener("mouseleave", function () { peek.hidden = true; });
  bar.addEventListener("click", function (e) {
    // A touch has no hover: the first one shows the film, the next plays it.
    if (touched && selected !== film.name) {
      selected = film.name;
      showChosen(film, row);
      return;
    }
    location.href = playUrl(row.number, answer.day, instantAt(bar, film, e.clientX));
  });
  track.appendChild(bar);
}

// Hour labels as dense as the track's width lets them stand apart.
function drawScale(labelWidth) {
  var scale = element("div", { className: "scale" });
  var hourWidth = (rows.clientWidth - labelWidth) / 24;
  var step = [1, 2, 3, 6].filter(function (s) { return s * hourWidth >= 40; })[0] || 12;
  // Midnight needs no label: the row starts there.
  for (var hour = step; hour < 24; hour += step) {
    var tick = element("span", { text: pad(hour) + ":00" });
    tick.style.left = (hour / 24 * 100) + "%";
    scale.appendChild(tick);
  }
  return scale;
}

function draw() {
  rows.textContent = "";
  rows.style.width = (zoom * 100) + "%";
  var cameras = answer.cameras;
  message.hidden = cameras.length > 0;
  message.textContent = cameras.length ? "" : text("noFilms");
  var labelWidth = window.matchMedia("(max-width: 640px)").matches ? 64 : 110;
  rows.appendChild(element("div", { className: "row head" }, [element("div", { className: "label" }), drawScale(labelWidth)]));
  cameras.forEach(function (row) {
    var track = element("div", { className: "track" });
    for (var hour = 1; hour < 24; hour++) {
      var line = element("i", { className: hour % 6 ? "hour" : "hour quarter" });
      line.style.left = (hour / 24 * 100) + "%";
      track.appendChild(line);
    }
    // Continuous films first, so events are drawn over them.
    row.films.filter(function (f) { return f.kind === "continuous"; }).forEach(function (f) { drawBar(f, row, track); });
    row.films.filter(function (f) { return f.kind !== "continuous"; }).forEach(function (f) { drawBar(f, row, track); });
    if (answer.nowSeconds >= 0 && answer.nowSeconds <= DAY_SECONDS) {
      var now = element("i", { className: "now" });
      now.style.left = (answer.nowSeconds / DAY_SECONDS * 100) + "%";
      track.appendChild(now);
    }
    if (!row.films.length) track.appendChild(element("span", { className: "empty", text: text("noFilms") }));
    rows.appendChild(element("div", { className: "row", "data-camera": row.number }, [
      element("div", { className: "label", text: row.name || text("camera") + " " + row.number }), track]));
  });
}

function load(keepChosen) {
  clearTimeout(refreshTimer);
  var day = dayInput.value;
  var cameras = new URLSearchParams(location.hash.slice(1)).get("camera");
  // No day yet: the station's today.
  var query = "api/timeline?" + (day ? "day=" + encodeURIComponent(day) + "&" : "")
    + (cameras ? "camera=" + encodeURIComponent(cameras) : "");
  ask(query, { cache: "no-store" }).then(function (r) { if (!r.ok) throw new Error(r.status); return r.json(); })
    .then(function (data) {
      answer = data;
      dayInput.value = answer.day;
      message.className = "message";
      draw();
      var still = keepChosen && document.querySelector(".film-bar[data-name=\"" + CSS.escape(keepChosen) + "\"]");
      if (still) {
        var row = answer.cameras.filter(function (c) { return c.number === Number(still.getAttribute("data-camera")); })[0];
        var film = row && row.films.filter(function (f) { return f.name === keepChosen; })[0];
        if (film) showChosen(film, row);
      } else chosen.hidden = true;
      // Today's films grow and new ones come.
      if (answer.nowSeconds >= 0 && answer.nowSeconds <= DAY_SECONDS)
        refreshTimer = setTimeout(function () { load(chosen.hidden ? null : chosen.getAttribute("data-name")); }, 30000);
    }, function () {
      message.hidden = false;
      message.className = "message error";
      message.textContent = text("error");
      refreshTimer = setTimeout(function () { load(keepChosen); }, 3000);
    });
}

function setDay(day) {
  if (!day) return;
  dayInput.value = day;
  var hash = new URLSearchParams(location.hash.slice(1));
  hash.set("day", day);
  history.replaceState(null, "", "#" + hash.toString());
  load();
}

function start() {
  buildMenu("timeline");
  document.getElementById("dayLabel").textContent = text("day");
  document.getElementById("dayBefore").title = text("dayBefore");
  document.getElementById("dayAfter").title = text("dayAfter");
  document.getElementById("zoomIn").title = text("zoomIn");
  document.getElementById("zoomOut").title = text("zoomOut");
  var legend = document.getElementById("legend");
  [["continuous", "kindContinuous"], ["event motion", "eventMotion"], ["event person", "eventPerson"], ["pre", "kindPre"],
   ["kept", "keptFilms"]].forEach(function (item) {
    legend.appendChild(element("li", {}, [element("i", { className: "film-bar " + item[0] }), document.createTextNode(text(item[1]))]));
  });
  var hashDay = new URLSearchParams(location.hash.slice(1)).get("day");
  if (/^\d{4}-\d{2}-\d{2}$/.test(hashDay || "")) dayInput.value = hashDay;
  dayInput.addEventListener("change", function () { if (dayInput.value) setDay(dayInput.value); });
  document.getElementById("dayBefore").addEventListener("click", function () { setDay(shiftDay(dayInput.value, -1)); });
  document.getElementById("dayAfter").addEventListener("click", function () { setDay(shiftDay(dayInput.value, 1)); });
  document.getElementById("zoomIn").addEventListener("click", function () { zoom = Math.min(32, zoom * 2); draw(); });
  document.getElementById("zoomOut").addEventListener("click", function () { zoom = Math.max(1, zoom / 2); draw(); });
  window.addEventListener("resize", function () { if (answer) draw(); });
  load();
}

start();
