// The live console: asks its host for the latest view a few times a second
// and redraws when a new one is in. Every text from the host goes in through
// textContent, never as markup.
"use strict";

// What the page drew, for a reader that cannot see it (a test): `draws`
// counts completed rounds drawn, `views` every view; `firstShown` holds when
// (page clock, ms) each state of the line was first shown.
const vorlanLive = (window.vorlanLive = {
  round: 0, view: 0, draws: 0, views: 0, plotted: {}, error: null, line: null, zone: "",
  firstShown: {}, xTicks: null, tiles: [], slave: null,
});

(() => {
  const POLL_MS = 400;
  const element = (tag, text, className) => {
    const e = document.createElement(tag);
    if (text != null) e.textContent = text;
    if (className) e.className = className;
    return e;
  };
  const row = (...cells) => {
    const tr = document.createElement("tr");
    for (const cell of cells) tr.append(typeof cell === "string" ? element("td", cell) : cell);
    return tr;
  };
  const fail = (text) => {
    vorlanLive.error = text;
    document.getElementById("failure").textContent = text;
  };

  // The token may come in the address (#token=...); it is kept in the form
  // and taken out of the address bar.
  const hashToken = new URLSearchParams(location.hash.slice(1)).get("token");
  if (hashToken) {
    document.getElementById("write-token").value = hashToken;
    history.replaceState(null, "", location.pathname);
  }

  function snapshotTable(cells) {
    const body = document.querySelector("#snapshot tbody");
    const rows = [];
    for (const cell of cells) {
      const value = element("td", cell.unit ? `${cell.value} ${cell.unit}` : cell.value, "number");
      const tr = row(element("td", cell.alarm ? "!" : "", "mark"), cell.name, value);
      tr.dataset.name = cell.name;
      tr.dataset.value = cell.value;
      // Set faults red, set warnings amber, status flags as plain states; the
      // mains gone stands out above all.
      tr.classList.add(cell.kind || "value");
      if (cell.alarm) tr.classList.add("alarm");
      if (cell.headline) tr.classList.add("headline");
      rows.push(tr);
    }
    body.replaceChildren(...rows);
  }

  function valuesTable(values) {
    document.querySelector("#values tbody").replaceChildren(...values.map((v) => {
      const tr = row(v.name, v.refused != null ? v.refused : v.text);
      tr.dataset.name = v.name;
      return tr;
    }));
  }

  function eventsTable(events) {
    document.getElementById("event-note").hidden = events.length > 0;
    document.querySelector("#events tbody").replaceChildren(
      ...events.map((e) => { const tr = row(e.text); tr.className = e.kind; return tr; }));
  }

  function statsTable(stats) {
    const exceptions = (t) => Object.entries(t.exceptions).map(([c, n]) => `${c}:${n}`).join(" ") || "-";
    // None until a request is answered (a dead controller's never are).
    const latency = (l) => (l ? `${l.min} ${l.median} ${l.max}` : "-");
    document.querySelector("#stats tbody").replaceChildren(...stats.requests.map((t) => row(
      t.request, String(t.sent), String(t.answered), String(t.timeouts), String(t.badCrc),
      String(t.wrongSlave), String(t.wrongFunction), String(t.wrongLength), exceptions(t),
      String(t.lineErrors), String(t.staleBytes), latency(t.latencyMs))));
    const r = stats.rounds;
    document.getElementById("rounds").textContent =
      `Rounds: ${r.completed} completed, ${r.broken} broken; time ${latency(r.durationMs)} ms` +
      (r.lastCompleted ? `; last completed ${r.lastCompleted}` : "");
  }

  // One uPlot chart per panel of lines, made on the first trend and fed
  // after; their time axis reads as the host's clock, whatever the browser's
  // zone, as the history report's does.
  const charts = {};
  let clock = VorlanPlots.makeClock([]);
  const plotWidth = () => document.getElementById("panels").clientWidth || 300;
  function axisValues(u, splits, axisIdx, space, incr) {
    const texts = clock.axisValues(u, splits, axisIdx, space, incr);
    vorlanLive.xTicks = { splits: splits.slice(), texts: texts.slice() };
    return texts;
  }
  function plots(trend) {
    const container = document.getElementById("panels");
    const width = plotWidth();
    const x = trend.times;
    for (const panel of trend.panels) {
      const columns = panel.series.map((s) => trend.series[s.key] || []);
      const data = [x, ...columns];
      vorlanLive.plotted[panel.id] = Math.min(...columns.map((c) => c.filter((v) => v != null).length));
      if (charts[panel.id]) {
        charts[panel.id].setData(data);
        continue;
      }
      const box = element("div", null, "panel");
      box.id = `panel-${panel.id}`;
      box.append(element("h2", panel.title));
      container.append(box);
      const unitOf = (axis) => panel.series.filter((s) => s.axis === axis).map((s) => s.unit)
        .filter((u, i, all) => u && all.indexOf(u) === i).join(", ");
      const right = panel.series.some((s) => s.axis === "right");
      charts[panel.id] = new uPlot({
        width, height: 170, ms: 1, tzDate: (ms) => clock.tzDate(ms),
        scales: { x: { time: true } },
        series: [{ label: "Time", value: (u, v) => (v == null ? "–" : clock.text(v)) },
                 ...panel.series.map((s) => ({
          label: s.unit ? `${s.key} (${s.unit})` : s.key, stroke: s.color,
          dash: s.dashed ? [6, 4] : undefined, scale: s.axis === "right" ? "right" : "y",
        }))],
        axes: [{ values: axisValues, label: `Time (${vorlanLive.zone})`, space: 100 },
               { scale: "y", label: unitOf("left") },
               ...(right ? [{ scale: "right", side: 1, label: unitOf("right"), grid: { show: false } }] : [])],
      }, data, box);
    }
  }
  // The plots follow the window both ways.
  window.addEventListener("resize", () => {
    const width = plotWidth();
    for (const chart of Object.values(charts)) chart.setSize({ width, height: chart.height });
  });

  // The header says the line's state and the age of what the page shows, as
  // the host decided them; values too old to pass for live are greyed.
  function header(live) {
    const line = live.line;
    const lineText = document.getElementById("line");
    lineText.textContent = `${line.text}.`;
    lineText.className = `line ${line.state}`;
    document.getElementById("shown").textContent = `${line.shown}; times in ${vorlanLive.zone}.`;
    document.getElementById("round").textContent = live.round > 0
      ? `Round ${live.round}, completed ${live.completedAt}; latest round ${live.latestRound}: ${live.latestEnd}.`
      : `No round has completed; latest round ${live.latestRound}: ${live.latestEnd}.`;
    document.body.classList.toggle("stale", line.stale);
    duty(live.duty || {});
    if (!(line.state in vorlanLive.firstShown)) vorlanLive.firstShown[line.state] = Date.now();
    vorlanLive.line = line;
  }

  // The service countdown and the exercise schedule, when the host has them.
  function duty(d) {
    const sentence = (text) => `${text.charAt(0).toUpperCase()}${text.slice(1)}.`;
    const service = document.getElementById("service");
    service.hidden = !d.service;
    if (d.service) {
      service.textContent = sentence(d.service.text);
      service.className = `service ${d.service.state}`;
    }
    const exercise = document.getElementById("exercise");
    exercise.hidden = !d.exercise || !d.exercise.text;
    if (!exercise.hidden) exercise.textContent = sentence(d.exercise.text);
  }

  // With several controllers on the line, a tile for each; the chosen one
  // (a click, or ?slave=N in the address) is drawn below. With one, no tiles,
  // and the page asks as it always did.
  const asked = new URLSearchParams(location.search).get("slave");
  let chosen = asked != null && /^[0-9]+$/.test(asked) ? Number(asked) : null;
  const withSlave = (path) => (vorlanLive.tiles.length > 1 && chosen != null ? `${path}?slave=${chosen}` : path);

  function choose(slave) {
    if (slave === chosen) return;
    chosen = slave;
    vorlanLive.slave = slave;
    history.replaceState(null, "", `${location.pathname}?slave=${slave}`);
    // Whatever was drawn was another controller's.
    vorlanLive.view = 0;
    vorlanLive.round = 0;
    for (const id of Object.keys(charts)) { charts[id].destroy(); delete charts[id]; }
    document.getElementById("panels").replaceChildren();
    snapshotTable([]);
    valuesTable([]);
  }

  function tiles(list) {
    vorlanLive.tiles = list;
    const nav = document.getElementById("controllers");
    nav.hidden = list.length < 2;
    if (nav.hidden) return;
    if (chosen == null || !list.some((t) => t.slave === chosen)) chosen = list[0].slave;
    vorlanLive.slave = chosen;
    nav.replaceChildren(...list.map((t) => {
      const tile = element("button", `Slave ${t.slave}`, `${t.state}${t.slave === chosen ? " chosen" : ""}`);
      tile.type = "button";
      tile.dataset.slave = t.slave;
      tile.dataset.state = t.state;
      tile.append(element("span", t.text), element("span", t.shown || "Nothing to show yet"));
      tile.addEventListener("click", () => { choose(t.slave); tiles(vorlanLive.tiles); });
      return tile;
    }));
  }

  async function fetchJson(path) {
    const response = await fetch(path, { cache: "no-store" });
    if (!response.ok) throw new Error(`${path}: ${response.status} ${await response.text()}`);
    return { json: await response.json(), response };
  }

  // Every view the host makes (each round's end, each event, and each
  // second between rounds) is drawn; the trend only when a round completed.
  async function poll() {
    try {
      const { json: list } = await fetchJson("/api/controllers");
      tiles(list.controllers);
      const asking = chosen;
      const { json: live, response } = await fetchJson(withSlave("/api/live"));
      // The console's writes go to the first controller: the form is shown with its view only.
      const others = vorlanLive.tiles.length > 1 && chosen !== vorlanLive.tiles[0].slave;
      document.getElementById("write-section").hidden =
        response.headers.get("X-Writable") !== "1" || others;
      // A view that was on its way during a click is another controller's.
      if (asking === chosen && live.view !== vorlanLive.view) {
        clock = VorlanPlots.makeClock(live.offsets);
        vorlanLive.zone = clock.zoneText(Date.now());
        if (live.round !== vorlanLive.round) {
          const { json: trend } = await fetchJson(withSlave("/api/trend"));
          snapshotTable(live.table);
          valuesTable(live.values);
          plots(trend);
          vorlanLive.round = live.round;
          vorlanLive.draws += 1;
        }
        eventsTable(live.events);
        statsTable(live.stats);
        header(live);
        vorlanLive.view = live.view;
        vorlanLive.views += 1;
      }
      fail("");
      vorlanLive.error = null;
    } catch (e) {
      fail(`No view from the host: ${e.message}`);
    }
    setTimeout(poll, POLL_MS);
  }

  document.getElementById("write").addEventListener("submit", async (event) => {
    event.preventDefault();
    const outcome = document.getElementById("write-outcome");
    outcome.textContent = "writing…";
    const body = new URLSearchParams({
      register: document.getElementById("write-register").value,
      value: document.getElementById("write-value").value,
    });
    try {
      const response = await fetch("/api/write", {
        method: "POST", body,
        headers: { "X-Write-Token": document.getElementById("write-token").value },
      });
      outcome.textContent = (await response.text()).trim();
    } catch (e) {
      outcome.textContent = `the write did not reach the host: ${e.message}`;
    }
  });

  poll();
})();
