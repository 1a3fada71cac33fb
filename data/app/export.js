// Export of a span: the cameras, a start and an end make a clip per camera,
// written by the station; the list follows each one to its download.
"use strict";

var form = document.getElementById("exportForm");
var camerasBox = document.getElementById("cameras");
var fromInput = document.getElementById("from");
var toInput = document.getElementById("to");
var message = document.getElementById("exportMessage");
var list = document.getElementById("exports");
var cameraNames = {};
var refresh = null;

// The station takes "YYYY-MM-DD HH:MM:SS"; the input gives "YYYY-MM-DDTHH:MM[:SS]".
function stationTime(value) {
  var time = value.replace("T", " ");
  return time.length === 16 ? time + ":00" : time.slice(0, 19);
}

function inputTime(date) {
  function two(n) { return String(n).padStart(2, "0"); }
  return date.getFullYear() + "-" + two(date.getMonth() + 1) + "-" + two(date.getDate()) + "T" +
    two(date.getHours()) + ":" + two(date.getMinutes()) + ":" + two(date.getSeconds());
}

function say(words, isError) {
  message.textContent = words;
  message.className = "message" + (isError ? " error" : "");
  message.hidden = !words;
}

function chosenCameras() {
  return Array.prototype.filter.call(camerasBox.querySelectorAll("input"), function (box) { return box.checked; })
    .map(function (box) { return Number(box.value); });
}

// The station's words for a refusal, in its language where the page has them.
function answerError(response) {
  return response.json().then(function (body) {
    if (body.fault && T[body.fault]) return text(body.fault).replace("%1", body.camera);
    return body.error || String(response.status);
  }, function () { return String(response.status); });
}

function submit(event) {
  event.preventDefault();
  var cameras = chosenCameras();
  if (cameras.length === 0) return say(text("chooseCamera"), true);
  var body = { cameras: cameras, from: stationTime(fromInput.value), to: stationTime(toInput.value) };
  ask("api/export", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) })
    .then(function (response) {
      if (response.ok) { say(""); return loadExports(); }
      return answerError(response).then(function (why) { say(why, true); });
    }, function () { say(text("error"), true); });
}

function stateText(job) {
  return text({ queued: "exportQueued", running: "exportRunning", done: "exportDone", failed: "exportFailed" }[job.state]);
}

function change(what, job) {
  if (what === "delete" && !confirm(text("confirmDeleteExport") + " " + job.name + "?")) return;
  ask("api/export/" + what + "?name=" + encodeURIComponent(job.name), { method: "POST" })
    .then(function (response) {
      if (!response.ok) return answerError(response).then(function (why) { say(why, true); });
    }, function () { say(text("error"), true); })
    .then(loadExports);
}

function exportItem(job) {
  var progress = element("progress", { max: "100", value: String(job.progress) });
  var facts = element("div", { className: "facts" }, [
    element("strong", { text: (cameraNames[job.camera] || text("camera") + " " + job.camera) }),
    document.createTextNode(" " + job.from + " – " + job.to.slice(11) + " "),
    element("span", { className: "kind state", text: stateText(job) }),
    document.createTextNode(job.state === "done" ? " " + formatBytes(job.bytes) : ""),
    element("br"),
    job.state === "done" ? null : progress,
    job.error ? element("small", { className: "error", text: " " + job.error }) : null,
  ]);
  var item = element("li", { className: "film export-job", "data-name": job.name, "data-state": job.state,
    "data-progress": String(job.progress) }, [facts]);
  if (job.state === "done") {
    item.appendChild(element("a", { className: "download", href: "export?name=" + encodeURIComponent(job.name),
      download: job.name, text: text("download") }));
    var keep = element("button", { type: "button", className: job.kept ? "kept" : "keep", text: text(job.kept ? "unkeep" : "keep") });
    keep.addEventListener("click", function () { change(job.kept ? "unkeep" : "keep", job); });
    item.appendChild(keep);
  }
  var remove = element("button", { type: "button", className: "danger", text: text("delete") });
  remove.addEventListener("click", function () { change("delete", job); });
  item.appendChild(remove);
  return item;
}

function loadExports() {
  clearTimeout(refresh);
  return ask("api/exports", { cache: "no-store" }).then(function (r) { return r.json(); }).then(function (answer) {
    list.textContent = "";
    if (answer.exports.length === 0) list.appendChild(element("li", { className: "message", text: text("noExports") }));
    answer.exports.forEach(function (job) { list.appendChild(exportItem(job)); });
    var busy = answer.exports.some(function (job) { return job.state === "queued" || job.state === "running"; });
    refresh = setTimeout(loadExports, busy ? 1000 : 10000);
  }, function () { refresh = setTimeout(loadExports, 3000); });
}

function start() {
  buildMenu("events");
  document.getElementById("camerasLabel").textContent = text("cameras");
  document.getElementById("fromLabel").textContent = text("from");
  document.getElementById("toLabel").textContent = text("to");
  document.getElementById("start").textContent = text("exportStart");
  document.getElementById("exportHint").textContent = text("exportHint");
  // The last ten minutes, unless the events page said which camera and day.
  var now = new Date();
  fromInput.value = inputTime(new Date(now.getTime() - 600000));
  toInput.value = inputTime(now);
  var wanted = new URLSearchParams(location.hash.slice(1));
  if (wanted.get("day")) {
    fromInput.value = wanted.get("day") + "T00:00:00";
    toInput.value = wanted.get("day") + "T23:59:59";
  }
  Promise.all([
    ask("api/films", { cache: "no-store" }).then(function (r) { return r.json(); }),
    new Promise(function (resolve) { loadStatus(resolve); }),
  ]).then(function (answers) {
    var numbers = Object.keys(answers[0].days).map(Number);
    ((answers[1] && answers[1].cameras) || []).forEach(function (camera) {
      cameraNames[camera.number] = cameraName(camera);
      if (numbers.indexOf(camera.number) < 0) numbers.push(camera.number);
    });
    numbers.sort(function (a, b) { return a - b; });
    numbers.forEach(function (n) {
      var box = element("input", { type: "checkbox", value: String(n), id: "camera" + n });
      if (String(n) === wanted.get("camera")) box.checked = true;
      camerasBox.appendChild(element("label", {}, [box, document.createTextNode(" " + (cameraNames[n] || text("camera") + " " + n))]));
    });
    form.addEventListener("submit", submit);
    loadExports();
  }, function () { setTimeout(start, 3000); });
}

start();
