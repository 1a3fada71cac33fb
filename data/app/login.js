// The login form: the station answers a good name and password with a
// session cookie, and the page that was asked for comes back in its place.
"use strict";

document.documentElement.lang = { pol: "pl", ang: "en", nor: "no" }[T.language] || "en";
document.getElementById("loginTitle").textContent = text("loginTitle");
document.getElementById("nameLabel").textContent = text("userName");
document.getElementById("passwordLabel").textContent = text("password");
document.getElementById("submit").textContent = text("logIn");

var form = document.getElementById("login");
var message = document.getElementById("loginMessage");

function say(key) {
  message.textContent = text(key);
  message.hidden = false;
}

form.addEventListener("submit", function (event) {
  event.preventDefault();
  // Basic credentials in UTF-8: the station takes no request bodies.
  var pair = new TextEncoder().encode(document.getElementById("name").value + ":"
    + document.getElementById("password").value);
  var credentials = btoa(Array.from(pair, function (byte) { return String.fromCharCode(byte); }).join(""));
  document.getElementById("submit").disabled = true;
  fetch("api/login", { method: "POST",
    headers: { "X-Requested-With": "vistrel", "Authorization": "Basic " + credentials } })
    .then(function (response) {
      document.getElementById("submit").disabled = false;
      if (response.ok) { location.reload(); return; }
      document.getElementById("password").value = "";
      say(response.status === 429 || response.status === 503 ? "loginWait" : "loginFailed");
    }, function () {
      document.getElementById("submit").disabled = false;
      say("error");
    });
});
document.getElementById("name").focus();
