// Shared by the launcher's pages. The launcher binds its native functions as
// globals and calls window.goPage and window.loginCallback; in a plain
// browser the functions are missing and the pages say so.
"use strict";

var Lumacast = {
  has: function (name) { return typeof window[name] === "function"; },
  call: function (name) {
    if (!Lumacast.has(name)) return undefined;
    return window[name].apply(window, Array.prototype.slice.call(arguments, 1));
  },
  bytes: function (n) {
    n = Number(n) || 0;
    var units = ["B", "KB", "MB", "GB"], i = 0;
    while (n >= 1024 && i < units.length - 1) { n /= 1024; ++i; }
    return (i === 0 ? n : n.toFixed(1)) + " " + units[i];
  },
  // Calls fn every ms milliseconds until it returns false.
  poll: function (fn, ms) {
    var timer = setInterval(function () { if (fn() === false) clearInterval(timer); }, ms);
    return timer;
  },
  progress: function (done, todo) {
    done = Number(done) || 0; todo = Number(todo) || 0;
    var percent = todo > 0 ? Math.min(100, Math.floor(done * 100 / todo)) : 0;
    document.getElementById("bar").style.width = percent + "%";
    document.getElementById("percent").textContent = percent + "%";
    document.getElementById("bytes").textContent = Lumacast.bytes(done) + " / " + Lumacast.bytes(todo);
  },
};

window.goPage = function (path) { window.location.href = path; };

document.addEventListener("DOMContentLoaded", function () {
  var close = document.getElementById("close");
  if (close) close.addEventListener("click", function () { Lumacast.call("onBtnExitClick"); });
  var config = window.lumacastPageConfig || {};
  if (config.moveRect) Lumacast.call.apply(null, ["SetMoveRect"].concat(config.moveRect));
  else Lumacast.call("SetMoveRect", 0, 0, 1020, 60);
  if (!Lumacast.has("onBtnExitClick")) {
    var note = document.getElementById("note");
    if (note) note.textContent = "请在 Lumacast 安装程序中打开此页面。";
  }
});
