#pragma once

#include <string_view>

namespace zorvan::sistem::kok {

// A self-contained page: its charts are drawn on canvases by the script
// below, so it works on networks without internet access.
inline constexpr std::string_view kMetricsPage = R"html(<!DOCTYPE html>
<html lang="tr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<title>Zorvan Metrikler</title>
<style>
  body { font-family: system-ui, sans-serif; margin: 1.5rem; background: #f6f7f9; color: #1d2733; }
  h1 { font-size: 1.4rem; margin: 0 0 1rem; }
  .grid { display: grid; grid-template-columns: repeat(auto-fit, minmax(320px, 1fr)); gap: 1rem; }
  .card { background: #fff; border-radius: 8px; padding: .8rem 1rem; box-shadow: 0 1px 3px rgba(0,0,0,.12); }
  .card h2 { font-size: .95rem; margin: 0 0 .3rem; font-weight: 600; }
  .now { font-size: .85rem; color: #556; margin-bottom: .3rem; }
  canvas { width: 100%; height: 140px; display: block; }
  #status { font-size: .8rem; color: #778; margin-top: 1rem; }
</style>
</head>
<body>
<h1>Zorvan Metrikler</h1>
<div class="grid">
  <div class="card"><h2>İşlem CPU (%)</h2><div class="now" id="now-pcpu">-</div><canvas id="pcpu"></canvas></div>
  <div class="card"><h2>İşlem RAM (MB)</h2><div class="now" id="now-pram">-</div><canvas id="pram"></canvas></div>
  <div class="card"><h2>İşlem Bağlantıları</h2><div class="now" id="now-pconns">-</div><canvas id="pconns"></canvas></div>
  <div class="card"><h2>Sistem CPU (%)</h2><div class="now" id="now-ocpu">-</div><canvas id="ocpu"></canvas></div>
  <div class="card"><h2>Sistem RAM (MB)</h2><div class="now" id="now-oram">-</div><canvas id="oram"></canvas></div>
  <div class="card"><h2>Sistem Yükü</h2><div class="now" id="now-load">-</div><canvas id="load"></canvas></div>
</div>
<div id="status">Bekleniyor…</div>
<script>
"use strict";
const KEEP = 60;
const series = {};
const MB = 1024 * 1024;

function push(name, value) {
  const s = series[name] || (series[name] = []);
  s.push(value);
  if (s.length > KEEP) s.shift();
  document.getElementById("now-" + name).textContent = value.toFixed(2);
  draw(name);
}

function draw(name) {
  const canvas = document.getElementById(name);
  const ratio = window.devicePixelRatio || 1;
  const w = canvas.clientWidth, h = canvas.clientHeight;
  canvas.width = w * ratio; canvas.height = h * ratio;
  const g = canvas.getContext("2d");
  g.scale(ratio, ratio);
  g.clearRect(0, 0, w, h);
  const data = series[name] || [];
  const max = Math.max(1, ...data) * 1.1;
  g.strokeStyle = "#e3e6ea"; g.lineWidth = 1;
  for (let i = 1; i < 4; i++) { const y = h * i / 4; g.beginPath(); g.moveTo(0, y); g.lineTo(w, y); g.stroke(); }
  g.fillStyle = "#778"; g.font = "10px sans-serif"; g.fillText(max.toFixed(1), 2, 10);
  if (data.length < 2) return;
  g.strokeStyle = "#2f6fde"; g.lineWidth = 2; g.beginPath();
  data.forEach((v, i) => {
    const x = w * i / (KEEP - 1), y = h - (v / max) * h;
    i ? g.lineTo(x, y) : g.moveTo(x, y);
  });
  g.stroke();
  canvas.dataset.points = String(data.length);
}

async function poll() {
  try {
    const r = await fetch(location.pathname, { headers: { Accept: "application/json" }, cache: "no-store" });
    const m = await r.json();
    push("pcpu", m.pid.cpu); push("pram", m.pid.ram / MB); push("pconns", m.pid.conns);
    push("ocpu", m.os.cpu); push("oram", m.os.ram / MB); push("load", m.os.load_avg);
    document.getElementById("status").textContent =
      "Son güncelleme: " + new Date().toLocaleTimeString() + " · Toplam RAM " + (m.os.total_ram / MB).toFixed(0) + " MB";
  } catch (e) {
    document.getElementById("status").textContent = "Hata: " + e;
  }
}
poll();
setInterval(poll, 3000);
</script>
</body>
</html>
)html";

}  // namespace zorvan::sistem::kok
