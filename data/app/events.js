// Events and films: per camera and day, newest first, each with its
// thumbnail, a link to the player, download and delete.
"use strict";

var cameraSelect = document.getElementById("camera");
var daySelect = document.getElementById("day");
var list = document.getElementById("films");
var cameraNames = {};
var days = {};

function kindText(kind) {
  return text({ "event": "kindEvent", "continuous": "kindContinuous", "pre-recording": "kindPre" }[kind] || kind);
}

function filmUrl(path, name) { return path + "?name=" + encodeURIComponent(name); }

function remove(film) {
  if (!confirm(text("confirmDelete") + " " + film.name + "?")) return;
  ask(filmUrl("api/delete", film.name), { method: "POST" })
    .then(function (r) { if (!r.ok) throw new Error(r.status); }).then(loadFilms, function () {
      alert(text("error"));
      loadFilms();
    });
}

// Kept films outlive every clean-up; an event film keeps its pre-recording with it.
function setKept(film, kept) {
  var names = [film.name].concat(film.preRecording ? [film.preRecording] : []);
  Promise.all(names.map(function (name) {
    return ask(filmUrl(kept ? "api/keep" : "api/unkeep", name), { method: "POST" })
      .then(function (r) { if (!r.ok) throw new Error(r.status); });
  })).then(loadFilms, function () {
    alert(text("error"));
    loadFilms();
  });
}

function actions(film) {
  var keepButton = element("button", { text: text(film.kept ? "unkeep" : "keep"), className: film.kept ? "kept" : "keep" });
  keepButton.addEventListener("click", function () { setKept(film, !film.kept); });
  // The player goes on past the film's end into the camera's next ones.
  var buttons = [keepButton, element("a", { href: filmUrl("play.html", film.name), className: "play", text: text("play") })];
  if (!film.open) {
    buttons.push(element("a", { href: filmUrl("film", film.name), download: film.name, text: text("download") }));
    var deleteButton = element("button", { text: text("delete"), className: "danger" });
    deleteButton.addEventListener("click", function () { remove(film); });
    buttons.push(deleteButton);
  }
  return buttons;
}

function facts(film) {
  var event = film.eventKind && element("span", { className: "kind event-kind " + film.eventKind,
    text: text(film.eventKind === "person" ? "eventPerson" : "eventMotion") });
  return [
    element("strong", { text: film.time }), document.createTextNode(" "),
    element("span", { className: "kind", text: film.open ? text("recordingNow") : kindText(film.kind) }),
    event && document.createTextNode(" "), event,
    document.createTextNode(" " + (film.open ? "" : formatSeconds(film.lengthSeconds) + " · ") + formatBytes(film.bytes)),
  ];
}

function showFilms(films) {
  list.textContent = "";
  var byName = {};
  films.forEach(function (film) { byName[film.name] = film; });
  // A pre-recording is shown with the event film it leads to.
  var shown = films.filter(function (film) { return !(film.eventFilm && byName[film.eventFilm]); });
  if (shown.length === 0) list.appendChild(element("li", { className: "message", text: text("noFilms") }));
  shown.forEach(function (film) {
    var thumbnail = element("img", { alt: "", loading: "lazy" });
    if (!film.open) thumbnail.src = filmUrl("thumb", film.name);
    var item = element("li", { className: "film", "data-name": film.name }, [thumbnail,
      element("div", { className: "facts" }, facts(film).concat([element("br"),
        element("small", { text: cameraNames[film.camera] || film.name })]))].concat(actions(film)));
    var pre = film.preRecording && byName[film.preRecording];
    if (pre)
      item.appendChild(element("div", { className: "pre", "data-name": pre.name }, facts(pre).concat(actions(pre))));
    list.appendChild(item);
  });
}

function loadFilms() {
  // The export page opens on the camera and day shown here.
  document.getElementById("exportLink").href = "export.html#camera=" + encodeURIComponent(cameraSelect.value) +
    "&day=" + encodeURIComponent(daySelect.value);
  var query = "api/films?camera=" + encodeURIComponent(cameraSelect.value) + "&day=" + encodeURIComponent(daySelect.value);
  ask(query, { cache: "no-store" }).then(function (r) { return r.json(); }).then(function (answer) {
    days = answer.days;
    showFilms(answer.films);
  }, function () {
    list.textContent = "";
    list.appendChild(element("li", { className: "message error", text: text("error") }));
    setTimeout(loadFilms, 3000);
  });
}

function fillDays() {
  var chosen = daySelect.value;
  daySelect.textContent = "";
  (days[cameraSelect.value] || []).forEach(function (day) {
    daySelect.appendChild(element("option", { value: day, text: day }));
  });
  if ((days[cameraSelect.value] || []).indexOf(chosen) >= 0) daySelect.value = chosen;
}

function start() {
  buildMenu("events");
  document.getElementById("cameraLabel").textContent = text("camera");
  document.getElementById("dayLabel").textContent = text("day");
  document.getElementById("exportLink").textContent = text("exportSpan");
  Promise.all([
    ask("api/films", { cache: "no-store" }).then(function (r) { return r.json(); }),
    new Promise(function (resolve) { loadStatus(resolve); }),
  ]).then(function (answers) {
    days = answers[0].days;
    var numbers = Object.keys(days).map(Number);
    ((answers[1] && answers[1].cameras) || []).forEach(function (camera) {
      cameraNames[camera.number] = cameraName(camera);
      if (numbers.indexOf(camera.number) < 0) numbers.push(camera.number);
    });
    numbers.sort(function (a, b) { return a - b; });
    numbers.forEach(function (n) {
      cameraSelect.appendChild(element("option", { value: n, text: cameraNames[n] || text("camera") + " " + n }));
    });
    var withFilms = numbers.filter(function (n) { return days[n]; })[0];
    if (withFilms) cameraSelect.value = withFilms;
    fillDays();
    cameraSelect.addEventListener("change", function () { fillDays(); loadFilms(); });
    daySelect.addEventListener("change", loadFilms);
    loadFilms();
  }, function () { setTimeout(start, 3000); });
}

start();
