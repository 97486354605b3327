// Time-aligned plots of a genset's history, drawn with uPlot: one chart per
// panel of the plot table, all on one time axis. Dragging across any chart
// zooms every chart to that range; a double click goes back to all of it.
// Shared by the history report and the live console.
"use strict";

const VorlanPlots = (() => {
  const HOUR = 3600000, MINUTE = 60000, SECOND = 1000, DAY = 24 * HOUR;
  // Every chart's axes take the same room, so that the plotting areas line
  // up and one time is one column of pixels down the page.
  const LEFT_AXIS = 120, RIGHT_AXIS = 64;

  const pad = (n, width = 2) => String(n).padStart(width, "0");

  // Times as the machine that wrote the page shows them: `offsets` holds
  // [utc ms, offset s] pairs, the first for the start and one per change.
  function makeClock(offsets) {
    const list = offsets && offsets.length ? offsets : [[0, 0]];
    function offsetMs(ms) {
      let lo = 0, hi = list.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (list[mid][0] <= ms) lo = mid; else hi = mid - 1;
      }
      return list[lo][1] * 1000;
    }
    function wall(ms) {
      return new Date(ms + offsetMs(ms));
    }
    function date(ms) {
      const d = wall(ms);
      return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
    }
    function clock(ms, withMs) {
      const d = wall(ms);
      const text = `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;
      return withMs ? `${text}.${pad(d.getUTCMilliseconds(), 3)}` : text;
    }
    // "2024-03-07 09:05:50", with milliseconds only where there are some.
    function text(ms) {
      return `${date(ms)} ${clock(ms, wall(ms).getUTCMilliseconds() !== 0)}`;
    }
    function zoneText(ms) {
      const minutes = Math.round(offsetMs(ms) / MINUTE);
      const sign = minutes < 0 ? "-" : "+";
      const abs = Math.abs(minutes);
      return `UTC${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
    }
    // uPlot lays its time ticks out on a Date's local fields: hand it one
    // whose local fields are this zone's wall clock.
    function tzDate(ms) {
      const d = wall(ms);
      return new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), d.getUTCHours(),
                      d.getUTCMinutes(), d.getUTCSeconds(), d.getUTCMilliseconds());
    }
    // Tick labels: the time to the tick spacing, the date under the first
    // tick and under each that starts a new day.
    function axisValues(u, splits, axisIdx, space, incr) {
      let previousDate = null;
      return splits.map((ms) => {
        const day = date(ms);
        const dateLine = day !== previousDate ? "\n" + day.slice(5) : "";
        previousDate = day;
        if (incr >= DAY) return day.slice(5);
        if (incr >= MINUTE) return clock(ms).slice(0, 5) + dateLine;
        return clock(ms, incr < SECOND) + dateLine;
      });
    }
    return { text, date, clock, zoneText, tzDate, axisValues, offsetMs };
  }

  const nullable = (column, f) => column.map((v) => (v == null ? null : f(v)));

  // A point with a gap on both sides has no line to show it: draw it as a dot.
  const lonePoints = {
    show: true, size: 4,
    filter: (u, seriesIdx) => {
      const data = u.data[seriesIdx], lone = [];
      for (let i = 0; i < data.length; ++i)
        if (data[i] != null && (i === 0 || data[i - 1] == null) && (i === data.length - 1 || data[i + 1] == null))
          lone.push(i);
      return lone;
    },
  };

  function seriesValue(unit) {
    return (u, v) => (v == null ? "–" : unit ? `${+v.toFixed(3)} ${unit}` : `${+v.toFixed(3)}`);
  }

  function axisLabel(series, axis) {
    const units = [...new Set(series.filter((s) => s.axis === axis && s.unit).map((s) => s.unit))];
    return units.join(", ");
  }

  // Measurements, on the left axis and maybe a right one.
  function lineOptions(panel, columns) {
    const data = [], series = [];
    for (const s of panel.series) {
      data.push(nullable(columns[s.column], (v) => v / s.scale));
      series.push({
        label: s.label, scale: s.axis, stroke: s.color, width: 1.5, dash: s.dash ? [6, 4] : undefined,
        value: seriesValue(s.unit), points: lonePoints,
      });
    }
    const axes = [{ scale: "left", label: axisLabel(panel.series, "left") }];
    if (panel.series.some((s) => s.axis === "right"))
      axes.push({ scale: "right", side: 1, label: axisLabel(panel.series, "right"), grid: { show: false } });
    return { data, series, axes, scales: { left: {}, right: {} }, height: panel.id === "voltages" ? 240 : 170 };
  }

  // One enumerated register as a staircase: each value it took gets a level
  // of its own, in the order of the values, labelled with its text.
  function stepOptions(panel, columns) {
    const s = panel.series[0];
    const values = Object.keys(s.texts).map(Number).sort((a, b) => a - b);
    const level = new Map(values.map((v, i) => [v, i]));
    const texts = values.map((v) => s.texts[String(v)]);
    const levels = values.map((v, i) => i);
    return {
      data: [nullable(columns[s.column], (v) => level.get(v))],
      series: [{
        label: s.label, scale: "state", stroke: s.color, width: 2, fill: "rgba(80,80,80,0.08)",
        fillTo: -0.5, paths: uPlot.paths.stepped({ align: 1 }), points: { show: false },
        value: (u, v) => (v == null ? "–" : texts[v]),
      }],
      axes: [{ scale: "state", splits: () => levels, values: () => texts, gap: 4,
               grid: { stroke: "rgba(0,0,0,0.05)" } }],
      scales: { state: { range: () => [-0.5, Math.max(values.length, 1) - 0.5] } },
      height: 40 + 22 * Math.max(values.length, 2),
    };
  }

  // Alarm lanes, the first at the top: a set period fills its lane.
  function laneOptions(panel, columns) {
    const n = panel.series.length;
    const [clearText, setText] = panel.alarm_texts;
    const data = [], series = [];
    panel.series.forEach((s, i) => {
      const base = n - 1 - i;
      data.push(nullable(columns[s.column], (v) => (v ? base + 0.8 : base)));
      series.push({
        label: s.label, scale: "lanes", stroke: "#d62728", width: 1, fill: "rgba(214,39,40,0.45)",
        fillTo: base, paths: uPlot.paths.stepped({ align: 1 }), points: { show: false },
        value: (u, v) => (v == null ? "–" : v - base > 0.5 ? setText : clearText),
      });
    });
    const splits = panel.series.map((s, i) => n - 1 - i + 0.4);
    const names = panel.series.map((s) => s.label);
    return {
      data, series,
      axes: [{ scale: "lanes", splits: () => splits, values: () => names, gap: 4,
               grid: { show: false }, ticks: { show: false } }],
      scales: { lanes: { range: () => [0, n] } },
      height: 36 + 26 * n,
    };
  }

  // The line's figures of each round (or, cut down, the counts of each bucket
  // and the extremes of its round times): counts as steps, round times as a line.
  function countOptions(panel, columns, perPoint) {
    const data = [], series = [];
    for (const s of panel.series) {
      data.push(nullable(columns[s.column], (v) => v / s.scale));
      const right = s.axis === "right";
      series.push({
        label: s.label, scale: s.axis, stroke: s.color, width: right ? 1 : 1.5,
        fill: right ? undefined : s.color + "55", points: lonePoints,
        paths: right ? undefined : uPlot.paths.stepped({ align: 1 }), value: seriesValue(s.unit),
      });
    }
    return {
      data, series,
      axes: [{ scale: "left", label: perPoint },
             { scale: "right", side: 1, label: axisLabel(panel.series, "right"), grid: { show: false } }],
      scales: { left: { range: (u, min, max) => [0, Math.max(1, max || 0) * 1.1] }, right: {} },
      height: 150,
    };
  }

  const builders = { lines: lineOptions, steps: stepOptions, lanes: laneOptions, counts: countOptions };

  // Charts for `panels` in `container`, over the times `x` (ms) and the
  // chart data `columns`. Returns the board: its charts, and the range they show.
  // `perPoint` says what one point of a count stands for ("per round").
  function createBoard(container, { panels, x, columns, clock, width, syncKey, perPoint }) {
    const board = { plots: [], range: null, listeners: [] };
    const notify = () => board.listeners.forEach((f) => f(board.range.min, board.range.max));

    // Every chart follows the one whose range changed; the echoes of that
    // change find their range already set and stop.
    function followScale(u, key) {
      if (key !== "x") return;
      const { min, max } = u.scales.x;
      if (board.range && board.range.min === min && board.range.max === max) return;
      board.range = { min, max };
      for (const p of board.plots)
        if (p.u !== u && (p.u.scales.x.min !== min || p.u.scales.x.max !== max))
          p.u.setScale("x", { min, max });
      notify();
    }

    for (const panel of panels) {
      const section = document.createElement("section");
      section.className = "panel";
      section.id = "panel-" + panel.id;
      const heading = document.createElement("h2");
      heading.textContent = panel.title;
      section.append(heading);
      container.append(section);
      if (!panel.series.length) {
        const note = document.createElement("p");
        note.className = "note";
        note.textContent = "Nothing to draw in this range.";
        section.append(note);
      }
      if (panel.clear && panel.clear.length) {
        const note = document.createElement("p");
        note.className = "note clear";
        note.textContent = `Clear throughout (${panel.clear.length}): ${panel.clear.join(", ")}`;
        section.append(note);
      }
      if (!panel.series.length) continue;
      const made = builders[panel.kind](panel, columns, perPoint || "per round");
      const [left, right] = made.axes;
      // Each side's room is the same on every chart, labelled or not; a chart
      // without a right axis keeps its room empty.
      Object.assign(left, { size: LEFT_AXIS, label: left.label || "" });
      const rightAxis = Object.assign(right || {
        side: 1, scale: left.scale, splits: () => [], values: () => [],
        ticks: { show: false }, grid: { show: false },
      }, { size: RIGHT_AXIS });
      rightAxis.label = rightAxis.label || "";
      const opts = {
        width, height: made.height, ms: 1, tzDate: clock.tzDate,
        // No room that depends on the labels: the axes' own keeps the charts aligned.
        padding: [10, 0, 0, 0],
        scales: Object.assign({ x: { time: true } }, made.scales),
        series: [{ label: "Time", value: (u, v) => (v == null ? "–" : clock.text(v)) }, ...made.series],
        axes: [{ values: clock.axisValues, size: 46, space: 70 }, left, rightAxis],
        cursor: { sync: { key: syncKey, setSeries: false }, drag: { x: true, y: false } },
        legend: { live: true },
        hooks: { setScale: [followScale] },
      };
      const u = new uPlot(opts, [x, ...made.data], section);
      board.plots.push({ id: panel.id, kind: panel.kind, u });
    }
    if (board.plots.length) {
      const { min, max } = board.plots[0].u.scales.x;
      board.range = { min, max };
    }

    board.onRange = (f) => board.listeners.push(f);
    // Shows [min, max] in every chart at once.
    board.setRange = (min, max) => {
      if (!(max > min)) return;
      for (const p of board.plots) p.u.setScale("x", { min, max });
    };
    board.whole = () => {
      if (x.length) board.setRange(x[0], x[x.length - 1]);
    };
    board.setWidth = (w) => board.plots.forEach((p) => p.u.setSize({ width: w, height: p.u.height }));
    return board;
  }

  // What the charts hold and show, for a reader of the page that cannot see
  // the canvas (a test, a screen reader's summary).
  function describe(board) {
    return board.plots.map((p) => ({
      id: p.id,
      kind: p.kind,
      x: { min: p.u.scales.x.min, max: p.u.scales.x.max },
      series: p.u.series.slice(1).map((s, i) => {
        let points = 0, min = null, max = null;
        for (const v of p.u.data[i + 1]) {
          if (v == null) continue;
          ++points;
          min = min == null || v < min ? v : min;
          max = max == null || v > max ? v : max;
        }
        return { label: s.label, points, min, max };
      }),
    }));
  }

  return { makeClock, createBoard, describe };
})();
