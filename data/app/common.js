// Shared by the interface's pages: texts, the menu, requests that retry.
"use strict";

function text(key) { return (window.T && T[key]) || key; }

function element(tag, attributes, children) {
  var node = document.createElement(tag);
  for (var name in attributes || {}) {
    if (name === "text") node.textContent = attributes[name];
    else if (name === "className") node.className = attributes[name];
    else node.setAttribute(name, attributes[name]);
  }
  (children || []).forEach(function (child) { if (child) node.appendChild(child); });
  return node;
}

function buildMenu(here) {
  var nav = document.querySelector("nav");
  nav.appendChild(element("span", { className: "brand", text: "Vistrel" }));
  [["index.html", "live"], ["events.html", "events"], ["timeline.html", "timeline"], ["status.html", "status"], ["settings.html", "settings"]].forEach(function (item) {
    nav.appendChild(element("a", { href: item[0], className: item[1] === here ? "here" : "", text: text(item[1]) }));
  });
  var logout = element("button", { id: "logout", className: "logout", type: "button", text: text("logOut") });
  logout.addEventListener("click", function () {
    fetch("api/logout", { method: "POST", headers: { "X-Requested-With": "vistrel" } })
      .then(function () { location.href = "./"; }, function () { location.href = "./"; });
  });
  nav.appendChild(logout);
  document.documentElement.lang = { pol: "pl", ang: "en", nor: "no" }[T.language] || "en";
}

// A request of the interface's own: marked so the station answers a lapsed
// login with the login form (a reload) rather than the browser's prompt.
function ask(url, options) {
  options = options || {};
  options.headers = Object.assign({ "X-Requested-With": "vistrel" }, options.headers || {});
  return fetch(url, options).then(function (response) {
    if (response.status === 401) location.reload();
    return response;
  });
}

// The status JSON; calls back with null after an error.
function loadStatus(done) {
  ask("api/status", { cache: "no-store" })
    .then(function (r) { if (!r.ok) throw new Error(r.status); return r.json(); })
    .then(done, function () { done(null); });
}

function cameraName(camera) {
  return camera.name ? camera.name : text("camera") + " " + camera.number;
}

function formatBytes(bytes) {
  if (bytes === null || bytes === undefined) return "–";
  var units = ["B", "KiB", "MiB", "GiB", "TiB"], i = 0;
  while (bytes >= 1024 && i < units.length - 1) { bytes /= 1024; i++; }
  return bytes.toFixed(i ? 1 : 0) + " " + units[i];
}

function formatSeconds(seconds) {
  seconds = Math.round(seconds);
  var h = Math.floor(seconds / 3600), m = Math.floor(seconds % 3600 / 60), s = seconds % 60;
  return (h ? h + ":" + String(m).padStart(2, "0") : m) + ":" + String(s).padStart(2, "0");
}
