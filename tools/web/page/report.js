// The history report: its data is the JSON in #report-data, written by the
// report generator; this draws it. Every text from the data goes in through
// textContent, never as markup.
"use strict";

const vorlanReport = (window.vorlanReport = { ready: false, error: null });

(() => {
  const MAX_EVENT_ROWS = 500;
  const data = JSON.parse(document.getElementById("report-data").textContent);
  const meta = data.meta;
  const clock = VorlanPlots.makeClock(meta.offsets);

  const element = (tag, text, className) => {
    const e = document.createElement(tag);
    if (text != null) e.textContent = text;
    if (className) e.className = className;
    return e;
  };

  // Events: times stored as distances from the one before.
  const events = [];
  for (let i = 0, at = 0; i < data.event_at.length; ++i) {
    at += data.event_at[i];
    events.push({ at, kind: meta.events.kinds[data.event_kind[i]], text: meta.events.texts[data.event_text[i]] });
  }

  function heading() {
    document.title = meta.title;
    document.getElementById("title").textContent = meta.title;
    const facts = document.getElementById("facts");
    const zone = clock.zoneText(meta.first != null ? meta.first : Date.now());
    const lines = [];
    if (meta.records) {
      lines.push(`${meta.records.toLocaleString("en")} records from ${clock.text(meta.first)} to ` +
                 `${clock.text(meta.last)} (times in ${zone}), ${events.length.toLocaleString("en")} events.`);
      lines.push(meta.bucket_ms
        ? `${meta.points.toLocaleString("en")} points per series: each pair of points is the first ` +
          `and last, or the lowest and highest, of ${meta.bucket_text}; alarms mark every span in ` +
          `which they were set at all. Ask for a shorter range to see every record.`
        : "Every record is a point of its own.");
    } else {
      lines.push(`No records in this range; ${events.length.toLocaleString("en")} events.`);
    }
    const asked = [meta.range.from || "the first record", meta.range.to || "the last"];
    lines.push(`Asked for: from ${asked[0]} to ${asked[1]}. Store: ${meta.source}. ` +
               `Made ${meta.generated}.`);
    for (const line of lines) facts.append(element("p", line));
  }

  // Each local day of the range as `history summary --daily` gives it: the
  // counters' advance, outages, time on load, alarms, battery, rounds.
  function dayTable() {
    const head = document.querySelector("#days thead tr");
    for (const h of meta.days.header) head.append(element("th", h));
    const body = document.querySelector("#days tbody");
    for (const cells of meta.days.rows) {
      const row = document.createElement("tr");
      row.dataset.day = cells[0];
      cells.forEach((c, i) => row.append(element("td", c, i > 0 && i < cells.length - 1 ? "number" : null)));
      body.append(row);
    }
    document.getElementById("day-note").textContent = meta.days.rows.length
      ? "Days in the host's local zone; the counters' figures are their advance over the day."
      : "No records in this range.";
  }

  function alarmTable(board) {
    const body = document.querySelector("#alarms tbody");
    if (!meta.alarms.length) {
      document.getElementById("alarm-note").textContent = "No alarm was set in this range.";
      return;
    }
    for (const alarm of meta.alarms) {
      const row = document.createElement("tr");
      row.dataset.alarm = alarm.label;
      row.append(element("td", alarm.label), element("td", String(alarm.periods), "number"),
                 element("td", alarm.set_text, "number"));
      const cell = document.createElement("td");
      if (alarm.set_at_first) cell.append(element("span", "set already at the first record; ", "note"));
      for (const [from, to, length] of alarm.list) {
        const link = element("button", to != null
          ? `${clock.text(from)} → ${clock.clock(to)} (${length})`
          : `${clock.text(from)} → still set at the last record`, "period");
        link.dataset.from = from;
        if (to != null) link.dataset.to = to;
        // A period shown with as much again on either side.
        link.addEventListener("click", () => {
          const end = to != null ? to : meta.last;
          const margin = Math.max(end - from, 10000);
          board.setRange(from - margin, end + margin);
        });
        cell.append(link);
      }
      if (alarm.periods > alarm.list.length)
        cell.append(element("span", `and ${alarm.periods - alarm.list.length} more`, "note"));
      row.append(cell);
      body.append(row);
    }
  }

  // The service countdown as the range left it, the services recorded in it,
  // and each exercise run or missed exercise.
  function dutySection() {
    const duty = meta.duty;
    if (!duty) return;
    document.getElementById("duty-section").hidden = false;
    const facts = document.getElementById("duty-facts");
    if (duty.service) {
      const text = duty.service.text;
      if (text) facts.append(element("p", `${text.charAt(0).toUpperCase()}${text.slice(1)}.`, `service ${duty.service.state}`));
      for (const s of duty.service.recorded)
        facts.append(element("p", `Service recorded ${s.time} at ${s.runningHours} running time: ${s.note}.`));
    }
    const exercise = duty.exercise;
    if (!exercise) {
      document.getElementById("exercises").hidden = true;
      return;
    }
    if (exercise.plan) facts.append(element("p", `Exercise planned ${exercise.plan}.`));
    const body = document.querySelector("#exercises tbody");
    for (const run of exercise.runs) {
      const row = document.createElement("tr");
      row.className = run.kind;
      const missed = run.kind === "exercise_missed";
      const load = run.load_mean_kw != null ? `${run.load_mean_kw.toFixed(1)}, ${run.load_peak_kw}` : "";
      row.append(element("td", clock.text(run.at_ms), "time"),
                 element("td", missed ? "missed" : "run"),
                 element("td", run.length_text || "", "number"),
                 element("td", load, "number"),
                 element("td", run.reached_normal == null ? "" : run.reached_normal ? "yes" : "no"),
                 element("td", run.note || ""));
      body.append(row);
    }
    if (!exercise.runs.length) facts.append(element("p", "No exercise run in this range.", "note"));
  }

  // The events of the range the charts show, the first MAX_EVENT_ROWS of them.
  function eventTable(min, max) {
    const body = document.querySelector("#events tbody");
    body.replaceChildren();
    const shown = min == null ? events : events.filter((e) => e.at >= min && e.at <= max);
    for (const e of shown.slice(0, MAX_EVENT_ROWS)) {
      const row = document.createElement("tr");
      row.className = "event " + e.kind;
      row.dataset.at = e.at;
      row.append(element("td", clock.text(e.at), "time"), element("td", e.text));
      body.append(row);
    }
    const note = document.getElementById("event-note");
    note.textContent = !events.length ? "No events in this range."
      : shown.length > MAX_EVENT_ROWS
        ? `${shown.length.toLocaleString("en")} events in the range shown; the first ` +
          `${MAX_EVENT_ROWS} are listed. Zoom in to list the others.`
        : `${shown.length.toLocaleString("en")} of ${events.length.toLocaleString("en")} events, ` +
          "those in the range shown.";
  }

  // The range shown is kept in the address (#range=from-to, ms), so a link
  // or a reload opens it again.
  function rangeFromAddress() {
    const m = /^#range=(-?\d+)-(-?\d+)$/.exec(location.hash);
    return m ? [Number(m[1]), Number(m[2])] : null;
  }

  function showRange(min, max) {
    document.getElementById("shown").textContent = min == null ? ""
      : `Shown: ${clock.text(Math.round(min))} to ${clock.text(Math.round(max))}`;
    eventTable(min, max);
    try {
      history.replaceState(null, "", `#range=${Math.round(min)}-${Math.round(max)}`);
    } catch (e) {
      // Some browsers keep a file's address as it is; the range still shows.
    }
  }

  try {
    heading();
    const container = document.getElementById("panels");
    const width = () => Math.max(600, container.clientWidth);
    const board = VorlanPlots.createBoard(container, {
      panels: meta.panels, x: data.x, columns: data.columns, clock, width: width(),
      syncKey: "vorlan-report", perPoint: meta.bucket_ms ? `per ${meta.bucket_text}` : "per round",
    });
    board.onRange(showRange);
    dayTable();
    alarmTable(board);
    dutySection();
    document.getElementById("whole").addEventListener("click", () => board.whole());
    window.addEventListener("resize", () => board.setWidth(width()));
    const asked = rangeFromAddress();
    if (asked) board.setRange(asked[0], asked[1]);
    if (board.range) showRange(board.range.min, board.range.max); else eventTable(null, null);

    vorlanReport.board = board;
    vorlanReport.events = events;
    vorlanReport.summary = () => ({
      records: meta.records,
      points: meta.points,
      range: board.range,
      panels: VorlanPlots.describe(board),
      alarms: meta.alarms.map((a) => ({ label: a.label, periods: a.periods, list: a.list })),
      eventRows: document.querySelectorAll("#events tbody tr").length,
      exerciseRows: document.querySelectorAll("#exercises tbody tr").length,
    });
    vorlanReport.ready = true;
  } catch (e) {
    vorlanReport.error = String(e && e.stack || e);
    document.getElementById("failure").textContent = "The report could not be drawn: " + e;
  }
})();
