// The preview page: the model of the timeline from the server, the
// timeline drawn to scale on a canvas, the viewer, the transport and its
// keys, playback with WebAudio as the clock, and the reload on change.
// Everything it fetches comes from the server that served it.
"use strict";

(() => {
  const token = document.body.dataset.token;
  const pageId = Math.floor(Math.random() * 2 ** 52);
  const $ = (id) => document.getElementById(id);
  const url = (path, params) => {
    const q = new URLSearchParams(Object.assign({ token }, params));
    return `${path}?${q}`;
  };

  // Drawing constants of the timeline canvas, in CSS pixels.
  const LABEL = 120, RULER = 26, MARGIN = 10, ROW = { video: 58, audio: 50 };
  const COLOR = { video: "#3b6ea8", audio: "#3f8f5a", refused: "#8a3b3b", transition: "#d9a441" };
  const BAND = 5; // the solid band at the bottom of every clip

  const state = {
    model: null,
    version: 0,
    playhead: 0, // seconds, on a frame when there is video
    playing: false,
    speed: 1,
    thumbs: new Map(), // video clip index -> ImageBitmap
    waves: new Map(), // audio clip index -> {min, max}
    shownFrame: -1,
    stats: { latencies: [], drawn: 0, dropped: 0, offsets: [], played: 0, soundClock: false },
    audioChunks: null, // when recording: [{from, to, rate, channels, samples (Int16Array)}]
  };

  // ---- the model -------------------------------------------------------

  const timeline = () => (state.model && state.model.timeline) || null;
  const fps = () => (timeline() && timeline().frame_rate) || 0;
  const duration = () => (timeline() ? timeline().duration : 0);
  const frameCount = () => (timeline() ? timeline().frames : 0);
  const frameOf = (t) => (fps() > 0 ? Math.min(frameCount() - 1, Math.max(0, Math.floor(t * fps() + 0.5))) : 0);
  const snap = (t) => {
    const d = duration();
    t = Math.max(0, Math.min(t, d));
    if (fps() > 0 && frameCount() > 0) return frameOf(t) / fps();
    return t;
  };

  function timecode(t) {
    t = Math.max(0, t);
    const pad = (n, w = 2) => String(n).padStart(w, "0");
    const r = fps();
    if (r > 0) {
      const per = Math.max(1, Math.round(r));
      const frame = Math.floor(t * r + 0.5);
      const s = Math.floor(frame / per);
      return `${pad(Math.floor(s / 3600))}:${pad(Math.floor(s / 60) % 60)}:${pad(s % 60)}:${pad(frame % per)}`;
    }
    const ms = Math.floor(t * 1000 + 0.5);
    return `${pad(Math.floor(ms / 3600000))}:${pad(Math.floor(ms / 60000) % 60)}:${pad(Math.floor(ms / 1000) % 60)}.${pad(ms % 1000, 3)}`;
  }

  async function pollModel() {
    try {
      const r = await fetch(url("model", { v: state.version }));
      if (r.status === 200) applyModel(await r.json());
    } catch (e) {
      setStatus("the server does not answer", true);
    }
    setTimeout(pollModel, 300);
  }

  function applyModel(model) {
    const reloaded = state.model !== null;
    const hadDrawing = state.model && state.model.drawing;
    state.model = model;
    state.version = model.version;
    $("title").textContent = `tavlo preview — ${model.file}`;
    showProblems(model);
    if (!model.timeline) {
      draw();
      return;
    }
    const v = $("viewer");
    if (model.timeline.has_video && (v.width !== model.timeline.width || v.height !== model.timeline.height)) {
      v.width = model.timeline.width;
      v.height = model.timeline.height;
    }
    $("rate").textContent = model.timeline.has_video ? `${+model.timeline.frame_rate.toFixed(3)} fps` : "";
    const tl = $("timeline");
    tl.setAttribute("aria-valuemax", String(duration()));
    if (model.ok || !hadDrawing) {
      state.thumbs.clear();
      state.waves.clear();
      loadClipMedia();
    }
    showPlan(model);
    // The playhead stays where it was, within the new length.
    state.playhead = snap(state.playhead);
    state.shownFrame = -1;
    if (reloaded && state.playing) restartPlayback();
    else showPicture();
    draw();
  }

  function setStatus(text, bad) {
    $("status").textContent = text;
    $("status").classList.toggle("bad", !!bad);
  }

  function showProblems(model) {
    const rows = $("problem-rows");
    rows.textContent = "";
    for (const p of model.problems || []) {
      const tr = document.createElement("tr");
      for (const v of [p.file, p.line || "", p.field, p.message]) {
        const td = document.createElement("td");
        td.textContent = String(v);
        tr.appendChild(td);
      }
      rows.appendChild(tr);
    }
    const bad = (model.problems || []).length > 0;
    $("problems").hidden = !bad;
    setStatus(bad ? `${model.problems.length} problem(s): showing the last good version` : "", bad);
    if (bad && !model.timeline) setStatus(`${model.problems.length} problem(s)`, true);
  }

  function showPlan(model) {
    const rows = $("plan-rows");
    rows.textContent = "";
    const plan = model.plan || {};
    const fmt = (x) => (typeof x === "number" ? x.toFixed(3) : "");
    // The plan counts clips in file order; the drawing names them by track.
    const fields = new Map();
    for (const track of (model.drawing && model.drawing.tracks) || []) {
      for (const c of track.clips) fields.set(`${track.kind}:${c.index}`, c.field);
    }
    for (const kind of ["video", "audio"]) {
      const section = plan[kind];
      if (!section || !section.clips) continue;
      for (const c of section.clips) {
        const notes = [];
        if (c.accepted === false) notes.push(c.refusal || "refused");
        if (c.converts || c.converts_rate) notes.push("converts");
        if (c.changes_speed) notes.push("speed");
        if (c.resizes) notes.push("resized");
        const cells = [fields.get(`${kind}:${c.index}`) || `${kind}.clips[${c.index}]`, c.path, fmt(c.start), fmt(c.end), fmt(c.trim_from), fmt(c.trim_to), fmt(c.output_length), notes.join(", ")];
        const tr = document.createElement("tr");
        for (const v of cells) {
          const td = document.createElement("td");
          td.textContent = v === undefined ? "" : String(v);
          tr.appendChild(td);
        }
        rows.appendChild(tr);
      }
    }
  }

  // Thumbnails and waveforms, one at a time, for the drawing of this version.
  async function loadClipMedia() {
    const version = state.version;
    const tracks = state.model.drawing ? state.model.drawing.tracks : [];
    for (const track of tracks) {
      for (const clip of track.clips) {
        if (state.version !== version) return;
        try {
          if (track.kind === "video" && !state.thumbs.has(clip.index)) {
            const r = await fetch(url("thumb", { clip: clip.index }));
            if (r.ok) state.thumbs.set(clip.index, await createImageBitmap(await r.blob()));
          } else if (track.kind === "audio" && !state.waves.has(clip.index)) {
            const columns = Math.max(1, Math.min(4096, Math.round((clip.to - clip.from) * pxPerSecond())));
            const r = await fetch(url("wave", { clip: clip.index, columns }));
            if (r.ok) state.waves.set(clip.index, await r.json());
          }
        } catch (e) {
          // A clip without its picture or sound is drawn without them.
        }
        if (state.version === version) draw();
      }
    }
  }

  // ---- the timeline canvas --------------------------------------------

  const tlCanvas = $("timeline");

  function pxPerSecond() {
    const width = tlCanvas.clientWidth || 800;
    return (width - LABEL - MARGIN) / Math.max(duration(), 1e-6);
  }
  const xOf = (t) => LABEL + Math.max(0, Math.min(t, duration())) * pxPerSecond();
  const timeOfX = (x) => (x - LABEL) / pxPerSecond();

  // Each track's row, top first, and each clip's rectangle (CSS pixels in the canvas).
  function layout() {
    const rows = [];
    let y = RULER + 4;
    const tracks = state.model && state.model.drawing ? state.model.drawing.tracks : [];
    for (const track of tracks) {
      const h = ROW[track.kind];
      const clips = track.clips.map((c) => ({ field: c.field, kind: track.kind, index: c.index,
        x: xOf(c.from), y: y + 2, w: Math.max(1, xOf(c.to) - xOf(c.from)), h: h - 4, clip: c }));
      rows.push({ track, y, h, clips });
      y += h;
    }
    return { rows, height: y + 6 };
  }

  function draw() {
    const { rows, height } = layout();
    const dpr = window.devicePixelRatio || 1;
    const cssW = tlCanvas.clientWidth || 800;
    tlCanvas.style.height = `${height}px`;
    if (tlCanvas.width !== Math.round(cssW * dpr) || tlCanvas.height !== Math.round(height * dpr)) {
      tlCanvas.width = Math.round(cssW * dpr);
      tlCanvas.height = Math.round(height * dpr);
    }
    const g = tlCanvas.getContext("2d");
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.fillStyle = "#17181a";
    g.fillRect(0, 0, cssW, height);
    g.font = "11px system-ui, sans-serif";
    drawRuler(g, cssW);
    for (const row of rows) drawTrack(g, row);
    // The playhead.
    if (timeline()) {
      const x = Math.round(xOf(state.playhead)) + 0.5;
      g.strokeStyle = "#ff4d4d";
      g.lineWidth = 1;
      g.beginPath();
      g.moveTo(x, 2);
      g.lineTo(x, height);
      g.stroke();
      g.fillStyle = "#ff4d4d";
      g.beginPath();
      g.moveTo(x - 6, 2);
      g.lineTo(x + 6, 2);
      g.lineTo(x, 12);
      g.fill();
    }
    $("timecode").textContent = timecode(state.playhead);
    tlCanvas.setAttribute("aria-valuenow", state.playhead.toFixed(3));
    tlCanvas.setAttribute("aria-valuetext", timecode(state.playhead));
  }

  function drawRuler(g, width) {
    if (!timeline()) return;
    const pps = pxPerSecond();
    let step = 0.01;
    outer: for (let decade = 0.01; decade < 1e6; decade *= 10) {
      for (const m of [1, 2, 5]) {
        if (m * decade * pps >= 90) { step = m * decade; break outer; }
      }
    }
    g.strokeStyle = "#8a8f98";
    g.fillStyle = "#c9ccd1";
    for (let i = 0; i * step <= duration() + 1e-9; i++) {
      const x = Math.round(xOf(i * step)) + 0.5;
      g.beginPath();
      g.moveTo(x, RULER - 8);
      g.lineTo(x, RULER);
      g.stroke();
      if (x + 80 < width) g.fillText(timecode(i * step), x + 3, RULER - 11);
    }
    // Frame ticks where frames are far enough apart to see.
    if (fps() > 0 && pps / fps() >= 4) {
      g.strokeStyle = "#55595f";
      for (let f = 0; f / fps() <= duration(); f++) {
        const x = Math.round(xOf(f / fps())) + 0.5;
        g.beginPath();
        g.moveTo(x, RULER - 3);
        g.lineTo(x, RULER);
        g.stroke();
      }
    }
  }

  function drawTrack(g, row) {
    const { track, y, h } = row;
    g.fillStyle = "#c9ccd1";
    g.fillText(track.field, 6, y + h / 2 + 4);
    g.setLineDash([3, 3]);
    g.strokeStyle = "#3a3d42";
    for (const gap of track.gaps) {
      const x = xOf(gap.from), w = xOf(gap.to) - x;
      if (w >= 1) g.strokeRect(x + 0.5, y + 2.5, w - 1, h - 5);
    }
    g.setLineDash([]);
    for (const r of row.clips) drawClip(g, track, r);
    for (const t of track.transitions) {
      const x = xOf(t.from), w = Math.max(1, xOf(t.to) - x);
      g.fillStyle = COLOR.transition;
      g.globalAlpha = 0.9;
      g.fillRect(x, y + h - 4 - BAND - 12, w, 12);
      g.globalAlpha = 1;
      g.fillStyle = "#1e1f22";
      if (w > 30) g.fillText(t.kind, x + 3, y + h - 4 - BAND - 2);
    }
    drawKeyframes(g, row);
  }

  function drawClip(g, track, r) {
    const c = r.clip;
    const color = c.plays ? COLOR[track.kind] : COLOR.refused;
    g.save();
    g.beginPath();
    g.rect(r.x, r.y, r.w, r.h);
    g.clip();
    g.fillStyle = color;
    g.fillRect(r.x, r.y, r.w, r.h);
    // The body a shade darker than the band, so the band marks the clip's span.
    g.fillStyle = "rgba(0,0,0,0.25)";
    g.fillRect(r.x, r.y + 15, r.w, r.h - 15 - BAND);
    if (track.kind === "video") {
      const img = state.thumbs.get(c.index);
      if (img) {
        const th = r.h - 17 - BAND, tw = Math.round((img.width / img.height) * th);
        g.drawImage(img, r.x + 2, r.y + 15, Math.min(tw, r.w - 4), th);
      }
    } else {
      drawWave(g, r, state.waves.get(c.index));
    }
    // Fades: a ramp from the bottom corner to the top where the fade ends.
    g.fillStyle = "rgba(0,0,0,0.45)";
    if (c.fade_in > 0) {
      const fx = xOf(c.from + c.fade_in);
      g.beginPath();
      g.moveTo(r.x, r.y);
      g.lineTo(fx, r.y);
      g.lineTo(r.x, r.y + r.h);
      g.fill();
    }
    if (c.fade_out > 0) {
      const fx = xOf(c.to - c.fade_out), ex = r.x + r.w;
      g.beginPath();
      g.moveTo(fx, r.y);
      g.lineTo(ex, r.y);
      g.lineTo(ex, r.y + r.h);
      g.fill();
    }
    g.fillStyle = color;
    g.fillRect(r.x, r.y + r.h - BAND, r.w, BAND);
    g.fillStyle = "#ffffff";
    g.fillText(c.name + (c.level !== 100 ? ` (${c.level}%)` : ""), r.x + 4, r.y + 11);
    g.restore();
    g.strokeStyle = "#0d0e10";
    g.strokeRect(r.x + 0.5, r.y + 0.5, r.w - 1, r.h - 1);
  }

  // min/max per pixel column, as the server summed them for the clip's width.
  function drawWave(g, r, wave) {
    if (!wave || !wave.min.length) return;
    const top = r.y + 15, h = r.h - 15 - BAND - 1, mid = top + h / 2;
    g.strokeStyle = "rgba(220,255,225,0.85)";
    g.beginPath();
    const n = wave.min.length;
    for (let i = 0; i < n; i++) {
      const x = r.x + ((i + 0.5) * r.w) / n;
      g.moveTo(x, mid - (wave.max[i] / 32768) * (h / 2));
      g.lineTo(x, mid - (wave.min[i] / 32768) * (h / 2) + 0.5);
    }
    g.stroke();
  }

  // Keyframes of animated settings, as diamonds on their clip's row. The
  // documents have none yet; the drawing lists them when they do.
  function drawKeyframes(g, row) {
    g.fillStyle = "#ffffff";
    for (const k of row.track.keyframes || []) {
      const x = xOf(k.at), y = row.y + row.h / 2;
      g.beginPath();
      g.moveTo(x, y - 4);
      g.lineTo(x + 4, y);
      g.lineTo(x, y + 4);
      g.lineTo(x - 4, y);
      g.fill();
    }
  }

  // ---- the viewer: one request in flight, the latest wanted next --------

  const viewer = $("viewer");
  let pictureSeq = 0, inFlight = false, wanted = null, lastDrawnSeq = 0;

  function showPicture() {
    if (!timeline() || !timeline().has_video || frameCount() === 0) {
      const g = viewer.getContext("2d");
      g.fillStyle = "#000";
      g.fillRect(0, 0, viewer.width, viewer.height);
      return;
    }
    want(frameOf(state.playhead));
  }

  function want(frame) {
    wanted = frame;
    pump();
  }

  async function pump() {
    if (inFlight || wanted === null) return;
    const frame = wanted;
    wanted = null;
    if (frame === state.shownFrame) return;
    inFlight = true;
    const seq = ++pictureSeq;
    const asked = performance.now();
    try {
      const r = await fetch(url("frame", { f: frame, seq, page: pageId }));
      if (r.status === 200) {
        const bitmap = await createImageBitmap(await r.blob());
        // A picture older than one shown is stale: dropped.
        if (seq > lastDrawnSeq) {
          const late = state.playing && frame < frameOf(clock()) - 1;
          if (late) {
            state.stats.dropped++;
          } else {
            viewer.getContext("2d").drawImage(bitmap, 0, 0, viewer.width, viewer.height);
            lastDrawnSeq = seq;
            state.shownFrame = frame;
            state.stats.drawn++;
            noteLatency(performance.now() - asked);
            if (state.playing) noteOffset(frame / fps() - clock());
          }
        }
        bitmap.close();
      }
    } catch (e) {
      // The next request tries again.
    }
    inFlight = false;
    pump();
  }

  function noteLatency(ms) {
    const l = state.stats.latencies;
    l.push(ms);
    if (l.length > 2000) l.shift();
  }
  function noteOffset(s) {
    const o = state.stats.offsets;
    o.push(s);
    if (o.length > 250) o.shift();
  }

  // ---- playback: the sound is the clock --------------------------------

  let audio = null; // AudioContext, made on the first play
  let play = null; // {startPos, startAt (context or performance seconds), sources, nextChunk, usesAudio}
  const CHUNK = 0.5, AHEAD = 1.5;

  // The sound's clock is when a sample is heard: the context's time less
  // the output's latency.
  function now() {
    return play && play.usesAudio ? audio.currentTime - (audio.outputLatency || 0) : performance.now() / 1000;
  }
  function clock() {
    if (!play) return state.playhead;
    return play.startPos + Math.max(0, now() - play.startAt) * state.speed;
  }

  async function startPlayback() {
    if (!timeline()) return;
    if (state.playhead >= duration() - 1e-6) state.playhead = 0;
    const withSound = timeline().has_audio && state.speed === 1 && typeof AudioContext !== "undefined";
    if (withSound && !audio) audio = new AudioContext({ sampleRate: timeline().sample_rate });
    if (withSound && audio.state !== "running") {
      try { await audio.resume(); } catch (e) { /* then without sound */ }
    }
    const usesAudio = withSound && audio.state === "running";
    play = { startPos: state.playhead, startAt: 0, sources: [], nextChunk: state.playhead, usesAudio, version: state.version };
    play.startAt = (usesAudio ? audio.currentTime : performance.now() / 1000) + 0.1;
    // Samples are scheduled in the context's own time, which runs ahead of the clock by the latency.
    play.latency = usesAudio ? audio.outputLatency || 0 : 0;
    state.playing = true;
    state.stats.played = 0;
    state.stats.soundClock = usesAudio;
    $("play").innerHTML = "&#10074;&#10074;";
    $("play").setAttribute("aria-label", "Pause");
    if (usesAudio) feedAudio();
    requestAnimationFrame(tick);
  }

  function stopPlayback() {
    if (!play) return;
    state.playhead = snap(clock());
    for (const s of play.sources) {
      try { s.stop(); } catch (e) { /* already ended */ }
    }
    play = null;
    state.playing = false;
    $("play").innerHTML = "&#9654;";
    $("play").setAttribute("aria-label", "Play");
    showPicture();
    draw();
  }

  function restartPlayback() {
    stopPlayback();
    startPlayback();
  }

  // Chunks of sound fetched and scheduled ahead of the clock, each at the
  // context time of its first sample.
  async function feedAudio() {
    const p = play;
    while (play === p && p.nextChunk < duration() && p.nextChunk < clock() + AHEAD) {
      const from = p.nextChunk, to = Math.min(duration(), from + CHUNK);
      p.nextChunk = to;
      try {
        const r = await fetch(url("audio", { from: from.toFixed(6), to: to.toFixed(6) }));
        if (!r.ok || play !== p) break;
        const rate = +r.headers.get("X-Sample-Rate"), channels = +r.headers.get("X-Channels");
        const samples = new Int16Array(await r.arrayBuffer());
        if (state.audioChunks) state.audioChunks.push({ from: from.toFixed(6), to: to.toFixed(6), rate, channels, samples });
        const frames = samples.length / channels;
        if (frames === 0 || play !== p) continue;
        const buffer = audio.createBuffer(channels, frames, rate);
        for (let c = 0; c < channels; c++) {
          const out = buffer.getChannelData(c);
          for (let i = 0; i < frames; i++) out[i] = samples[i * channels + c] / 32768;
        }
        const source = audio.createBufferSource();
        source.buffer = buffer;
        source.connect(audio.destination);
        // The first sample of the range is S(from) = from x rate, rounded as the server rounds it.
        const startSample = Math.floor(Number(from.toFixed(6)) * rate + 0.5);
        const at = p.startAt + p.latency + (startSample / rate - p.startPos);
        if (at < audio.currentTime) {
          const skip = audio.currentTime - at;
          if (skip < buffer.duration) source.start(audio.currentTime, skip);
        } else {
          source.start(at);
        }
        p.sources.push(source);
        if (p.sources.length > 16) p.sources.shift();
      } catch (e) {
        break;
      }
    }
    if (play === p) setTimeout(feedAudio, 100);
  }

  function tick() {
    if (!play) return;
    const t = clock();
    if (t >= duration()) {
      state.playhead = duration();
      stopPlayback();
      return;
    }
    state.playhead = t;
    const frame = frameOf(t);
    if (frame !== play.lastFrame) {
      state.stats.played++;
      play.lastFrame = frame;
    }
    if (timeline().has_video) want(frame);
    draw();
    showDebug();
    requestAnimationFrame(tick);
  }

  // ---- seeking, scrubbing, keys ----------------------------------------

  function seek(t) {
    const wasPlaying = state.playing;
    if (wasPlaying) stopPlayback();
    state.playhead = snap(t);
    showPicture();
    draw();
    if (wasPlaying) startPlayback();
  }

  function stepFrames(n) {
    if (state.playing) stopPlayback();
    const r = fps();
    if (r > 0) seek((frameOf(state.playhead) + n) / r);
    else seek(state.playhead + n * 0.04);
  }

  let dragging = false;
  tlCanvas.addEventListener("pointerdown", (e) => {
    if (!timeline()) return;
    tlCanvas.focus();
    dragging = true;
    tlCanvas.setPointerCapture(e.pointerId);
    seek(timeOfX(e.offsetX));
  });
  tlCanvas.addEventListener("pointermove", (e) => {
    if (dragging) seek(timeOfX(e.offsetX));
  });
  const endDrag = () => { dragging = false; };
  tlCanvas.addEventListener("pointerup", endDrag);
  tlCanvas.addEventListener("pointercancel", endDrag);

  function togglePlay() {
    if (state.playing) stopPlayback();
    else { state.speed = 1; startPlayback(); }
  }

  document.addEventListener("keydown", (e) => {
    if (e.target && (e.target.tagName === "INPUT" && e.target.type !== "checkbox")) return;
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const onControl = e.target && (e.target.tagName === "BUTTON" || e.target.tagName === "INPUT");
    switch (e.key) {
      case " ":
        if (onControl) return; // the control's own click
        togglePlay();
        break;
      case "ArrowLeft": stepFrames(-1); break;
      case "ArrowRight": stepFrames(1); break;
      case "Home": seek(0); break;
      case "End": seek(duration()); break;
      case "k": case "K": if (state.playing) stopPlayback(); break;
      case "l": case "L":
        // Forward, faster at each press (sound at 1x only).
        if (state.playing && state.speed > 0) { state.speed = Math.min(8, state.speed * 2); restartPlayback(); }
        else { state.speed = 1; if (!state.playing) startPlayback(); }
        break;
      case "j": case "J":
        // Backward: the picture steps back in time, without sound.
        if (state.playing) stopPlayback();
        playBackward();
        break;
      default: return;
    }
    e.preventDefault();
  });

  let backward = null;
  function playBackward() {
    if (backward) { backward.speed = Math.min(8, backward.speed * 2); return; }
    backward = { speed: 1, from: state.playhead, at: performance.now() / 1000 };
    const step = () => {
      if (!backward) return;
      const t = backward.from - (performance.now() / 1000 - backward.at) * backward.speed;
      state.playhead = snap(Math.max(0, t));
      showPicture();
      draw();
      if (t <= 0 || state.playing) { backward = null; return; }
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }
  // Any other key ends playing backward.
  document.addEventListener("keydown", (e) => { if (e.key !== "j" && e.key !== "J") backward = null; }, true);

  $("play").addEventListener("click", togglePlay);
  $("step-back").addEventListener("click", () => stepFrames(-1));
  $("step-forward").addEventListener("click", () => stepFrames(1));
  $("fit").addEventListener("change", () => viewer.classList.toggle("fit", $("fit").checked));
  viewer.classList.toggle("fit", $("fit").checked);
  $("show-debug").addEventListener("change", () => { $("debug").hidden = !$("show-debug").checked; showDebug(); });
  window.addEventListener("resize", draw);

  // ---- figures ---------------------------------------------------------

  function percentile(values, p) {
    if (!values.length) return NaN;
    const s = [...values].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.floor(p * s.length))];
  }

  function figures() {
    const st = state.stats;
    const offsets = st.offsets;
    const mean = offsets.length ? offsets.reduce((a, b) => a + b, 0) / offsets.length : NaN;
    return {
      latency_median_ms: percentile(st.latencies, 0.5),
      latency_p95_ms: percentile(st.latencies, 0.95),
      pictures_drawn: st.drawn,
      pictures_dropped: st.dropped,
      frames_played: st.played,
      av_offset_ms: mean * 1000,
      audio_clock: !!st.soundClock,
    };
  }

  function showDebug() {
    if ($("debug").hidden) return;
    const f = figures();
    $("debug").textContent =
      `picture - sound: ${isNaN(f.av_offset_ms) ? "-" : f.av_offset_ms.toFixed(1) + " ms"}\n` +
      `latency: median ${isNaN(f.latency_median_ms) ? "-" : f.latency_median_ms.toFixed(1)} ms, ` +
      `p95 ${isNaN(f.latency_p95_ms) ? "-" : f.latency_p95_ms.toFixed(1)} ms\n` +
      `frames played ${f.frames_played}, drawn ${f.pictures_drawn}, dropped ${f.pictures_dropped}\n` +
      `clock: ${f.audio_clock ? "sound" : "system"}`;
  }

  // For scripts and tests: the model, the clip rectangles in page pixels,
  // the figures, and the sound chunks as received when recording.
  window.tavloPreview = {
    state,
    clipRects() {
      const box = tlCanvas.getBoundingClientRect();
      const out = [];
      for (const row of layout().rows) {
        for (const r of row.clips) {
          out.push({ field: r.field, kind: r.kind, from: r.clip.from, to: r.clip.to,
            x: box.left + r.x, y: box.top + r.y, w: r.w, h: r.h, band: BAND });
        }
      }
      return out;
    },
    xOfTime: (t) => tlCanvas.getBoundingClientRect().left + xOf(t),
    figures,
    seek,
    recordAudio() { state.audioChunks = []; },
  };

  pollModel();
})();
