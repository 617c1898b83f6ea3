// The built-in dashboard: every card polls its own route, one request at a
// time, and keeps its chart history in the page (10 minutes, bounded).
"use strict";
(function () {
  const TEXT = {
    en: {
      title: "Host dashboard", langHint: "Switch the page language", langButton: "中文",
      system: "System", hostname: "Host name", distro: "Distribution", kernel: "Kernel",
      uptime: "Uptime", processes: "Processes", packages: "Packages",
      packageManager: "Package manager", topProcesses: "Busiest processes", pid: "PID", name: "Name", cpuShare: "CPU",
      memShare: "Memory", logs: "Recent system log", cpu: "Processor", busy: "busy",
      model: "Model", cores: "Cores", load: "Load (1, 5, 15 min)", temperature: "Temperature",
      memory: "Memory", used: "used", storage: "Filesystems", network: "Network",
      interface: "Interface", address: "Address", rx: "Receive", tx: "Transmit",
      docker: "Containers", notAvailable: "not available", version: "Version", asOf: "as of {t}",
      running: "Running", stopped: "Exited", images: "Images", latency: "External latency",
      waiting: "waiting for the answer…", lastUpdate: "Last answer", gpu: "GPU",
      gpuMemory: "Memory", utilization: "Utilization", status: "Status",
      unreachable: "The service cannot be reached. Last good answer: {t}. Retrying…",
      never: "never", of: "of", core: "Core {n}", noLogs: "no log lines",
      timedOut: "timed out", timeoutTitle: "no connection within the time limit",
      chartCpu: "Processor busy share, last 10 minutes; now {v}",
      chartMemory: "Memory used share, last 10 minutes; now {v}",
      chartNetwork: "Receive and transmit rates per interface, last 10 minutes; now {v}",
      days: "d", hours: "h", minutes: "m", httpError: "HTTP {s}",
      unavailable: "Not read: {list}", sep: "; ", paren: "{s} ({r})",
      rTimeout: "timed out", rExit: "exited with status {n}", rSignal: "killed by signal {n}",
      rBudget: "not started, time spent", rStopping: "service stopping",
      rStart: "could not start ({e})", rMissing: "missing", rEmpty: "empty",
      rUnparsed: "not understood", rUnreadable: "unreadable ({e})",
      sources: {
        "proc-stat": "processor counters", "proc-cpuinfo": "processor model",
        "proc-loadavg": "load", "proc-meminfo": "memory counters", "proc-mounts": "mount list",
        "statfs": "filesystem sizes", "sys-class-net": "interfaces", "ip": "addresses (ip)",
        "nvidia-smi": "GPU figures (nvidia-smi)", "docker-version": "version",
        "docker-ps": "running containers", "docker-ps-exited": "exited containers",
        "docker-images": "images", "dpkg": "packages (dpkg)", "rpm": "packages (rpm)",
        "pacman": "packages (pacman)", "ps": "busiest processes (ps)",
        "journalctl": "system log (journalctl)", "proc-diskstats": "disk counters",
        "proc": "process list", "os-release": "distribution", "proc-version": "kernel",
        "proc-uptime": "uptime",
      },
    },
    zh: {
      title: "主机监控面板", langHint: "切换页面语言", langButton: "English",
      system: "系统", hostname: "主机名", distro: "发行版", kernel: "内核",
      uptime: "运行时间", processes: "进程数", packages: "软件包",
      packageManager: "包管理器", topProcesses: "最忙的进程", pid: "进程号", name: "名称", cpuShare: "处理器占用",
      memShare: "内存占用", logs: "最近的系统日志", cpu: "处理器", busy: "繁忙",
      model: "型号", cores: "核心数", load: "负载（1、5、15 分钟）", temperature: "温度",
      memory: "内存", used: "已用", storage: "文件系统", network: "网络",
      interface: "接口", address: "地址", rx: "接收", tx: "发送",
      docker: "容器", notAvailable: "不可用", version: "版本", asOf: "更新于 {t}",
      running: "运行中", stopped: "已退出", images: "镜像", latency: "外部延迟",
      waiting: "正在等待响应…", lastUpdate: "最近一次响应", gpu: "GPU",
      gpuMemory: "显存", utilization: "利用率", status: "状态",
      unreachable: "无法连接到服务。最近一次成功响应：{t}。正在重试…",
      never: "从未", of: "/", core: "核心 {n}", noLogs: "没有日志",
      timedOut: "超时", timeoutTitle: "在时限内未能建立连接",
      chartCpu: "处理器繁忙比例，最近 10 分钟；当前 {v}",
      chartMemory: "内存使用比例，最近 10 分钟；当前 {v}",
      chartNetwork: "各接口的接收与发送速率，最近 10 分钟；当前 {v}",
      days: "天", hours: "小时", minutes: "分", httpError: "HTTP {s}",
      unavailable: "未能读取：{list}", sep: "；", paren: "{s}（{r}）",
      rTimeout: "超时", rExit: "退出状态 {n}", rSignal: "被信号 {n} 终止",
      rBudget: "时间已用尽，未启动", rStopping: "服务正在停止",
      rStart: "无法启动（{e}）", rMissing: "不存在", rEmpty: "为空",
      rUnparsed: "无法解析", rUnreadable: "无法读取（{e}）",
      sources: {
        "proc-stat": "处理器计数", "proc-cpuinfo": "处理器型号", "proc-loadavg": "负载",
        "proc-meminfo": "内存计数", "proc-mounts": "挂载列表", "statfs": "文件系统容量",
        "sys-class-net": "网络接口", "ip": "地址（ip）", "nvidia-smi": "GPU 数据（nvidia-smi）",
        "docker-version": "版本", "docker-ps": "运行中的容器", "docker-ps-exited": "已退出的容器",
        "docker-images": "镜像", "dpkg": "软件包（dpkg）", "rpm": "软件包（rpm）",
        "pacman": "软件包（pacman）", "ps": "最忙的进程（ps）", "journalctl": "系统日志（journalctl）",
        "proc-diskstats": "磁盘计数", "proc": "进程列表", "os-release": "发行版",
        "proc-version": "内核", "proc-uptime": "运行时间",
      },
    },
  };
  const HISTORY_MS = 10 * 60 * 1000;
  const byId = (id) => document.getElementById(id);
  let lang = localStorage.getItem("hostmon-lang") ||
    ((navigator.languages || [navigator.language]).some((l) => /^zh\b/i.test(l)) ? "zh" : "en");
  const t = (key, vars) => {
    let s = (TEXT[lang] && TEXT[lang][key]) || TEXT.en[key] || key;
    for (const k in vars || {}) s = s.replace("{" + k + "}", vars[k]);
    return s;
  };

  // Figures as a person reads them.
  const UNITS = ["B", "KiB", "MiB", "GiB", "TiB", "PiB"];
  function bytes(n) {
    let i = 0;
    while (Math.abs(n) >= 1024 && i < UNITS.length - 1) { n /= 1024; i++; }
    return (i === 0 ? String(Math.round(n)) : n.toFixed(1)) + " " + UNITS[i];
  }
  const rate = (n) => bytes(n) + "/s";
  const pct = (n) => Number(n).toFixed(1) + " %";
  function duration(seconds) {
    const d = Math.floor(seconds / 86400), h = Math.floor(seconds % 86400 / 3600),
      m = Math.floor(seconds % 3600 / 60);
    return (d ? d + " " + t("days") + " " : "") + h + " " + t("hours") + " " + m + " " + t("minutes");
  }
  const level = (p) => (p >= 90 ? "bad" : p >= 70 ? "warn" : "ok");
  const clock = (d) => (d ? d.toLocaleTimeString(lang === "zh" ? "zh-CN" : "en-US") : t("never"));
  function el(tag, attrs, text) {
    const e = document.createElement(tag);
    for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function bar(label, detail, share) {
    const li = el("li");
    const head = el("div", { class: "label" });
    head.append(el("span", {}, label), el("span", { class: "level-" + level(share) }, detail));
    const track = el("div", { class: "bar", role: "meter", "aria-valuemin": "0",
      "aria-valuemax": "100", "aria-valuenow": String(share), "aria-label": label });
    const fill = el("span", { class: level(share) === "ok" ? "" : level(share) });
    fill.style.width = Math.max(0, Math.min(100, share)) + "%";
    track.append(fill);
    li.append(head, track);
    return li;
  }

  // Rolling charts: points older than 10 minutes are dropped, and never
  // more than 10 minutes' worth of polls are kept, so a tab left open for a
  // week holds what it held after 10 minutes.
  const charts = {};
  function css(name) { return getComputedStyle(document.documentElement).getPropertyValue(name).trim(); }
  function makeChart(id, max, unit, suggestedMax) {
    if (!window.Chart) return null;
    const canvas = byId(id);
    const chart = new window.Chart(canvas, {
      type: "line",
      data: { labels: [], datasets: [] },
      options: {
        animation: false, responsive: true, maintainAspectRatio: false, parsing: false,
        normalized: true, events: [],
        plugins: { legend: { display: false }, tooltip: { enabled: false } },
        elements: { point: { radius: 0 }, line: { borderWidth: 2, tension: 0.2 } },
        scales: {
          x: { type: "linear", display: false },
          y: { min: 0, max: max, suggestedMax: suggestedMax, grid: { color: css("--line") },
               ticks: { color: css("--muted"), maxTicksLimit: 4, callback: unit } },
        },
      },
    });
    chart.$limit = 0;
    charts[id] = chart;
    return chart;
  }
  function pushPoint(chart, interval, values, label) {
    if (!chart) return;
    const now = Date.now();
    chart.$limit = Math.ceil(HISTORY_MS / interval);
    values.forEach((v, i) => {
      let ds = chart.data.datasets[i];
      if (!ds) {
        const colors = [css("--accent"), css("--accent2"), css("--ok"), css("--warn")];
        ds = { data: [], borderColor: colors[i % colors.length], label: "" };
        chart.data.datasets[i] = ds;
      }
      ds.data.push({ x: now, y: v });
      while (ds.data.length > chart.$limit || (ds.data.length && ds.data[0].x < now - HISTORY_MS)) {
        ds.data.shift();
      }
    });
    chart.data.datasets.length = values.length;
    chart.update("none");
    const points = chart.data.datasets.length ? chart.data.datasets[0].data.length : 0;
    chart.canvas.setAttribute("data-points", String(points));
    chart.canvas.setAttribute("aria-label", label);
  }

  // Trouble is shown: a banner while the service cannot be reached, an
  // error text in a card whose route answers with one.
  let lastGood = null;
  let unreachable = false;
  function showBanner() {
    const b = byId("banner");
    b.textContent = t("unreachable", { t: clock(lastGood) });
    b.classList.toggle("hidden", !unreachable);
  }
  // What an answer could not read, from its X-Degraded field
  // ("source=reason, source=reason"): {source: reason}.
  function degradedSources(field) {
    const out = {};
    for (const part of (field || "").split(",")) {
      const eq = part.indexOf("=");
      if (eq > 0) out[part.slice(0, eq).trim()] = part.slice(eq + 1).trim();
    }
    return out;
  }
  function reasonText(r) {
    const m = /^(exit|signal|start)-(.+)$/.exec(r);
    if (m) return t({ exit: "rExit", signal: "rSignal", start: "rStart" }[m[1]], { n: m[2], e: m[2] });
    const words = { timeout: "rTimeout", budget: "rBudget", stopping: "rStopping", ENOENT: "rMissing",
      empty: "rEmpty", unparsed: "rUnparsed" };
    return words[r] ? t(words[r]) : t("rUnreadable", { e: r });
  }
  function degradedText(bad) {
    const names = TEXT[lang].sources;
    return Object.keys(bad).map((s) => t("paren", { s: names[s] || s, r: reasonText(bad[s]) }))
      .join(t("sep"));
  }
  // The note under a card's title naming what its answer lacks.
  function cardNote(container, bad) {
    let p = container.querySelector(".degraded");
    if (!p) {
      p = el("p", { class: "degraded", role: "status" });
      const title = container.querySelector("h2");
      if (title) title.after(p); else container.prepend(p);
    }
    const text = Object.keys(bad).length ? t("unavailable", { list: degradedText(bad) }) : "";
    p.textContent = text;
    p.classList.toggle("hidden", !text);
  }
  function cardError(card, text) {
    const p = byId(card).querySelector(".error");
    if (!p) return;
    p.textContent = text || "";
    p.classList.toggle("hidden", !text);
  }

  // Each card polls its route: the next request only after the previous
  // answer, paused while the tab is hidden.
  const pollers = [];
  function poller(route, interval, card, render, slow) {
    const p = { route, interval, card, render, slow, timer: null, busy: false, count: 0 };
    p.run = async function () {
      clearTimeout(p.timer);
      p.timer = null;
      if (p.busy || document.hidden) return;
      p.busy = true;
      const waiting = slow && byId(card).querySelector(".waiting");
      const showWait = waiting && setTimeout(() => waiting.classList.remove("hidden"), 1000);
      try {
        const r = await fetch(route, { cache: "no-store" });
        let body = null;
        try { body = await r.json(); } catch (e) { body = null; }
        unreachable = false;
        lastGood = new Date();
        byId("last-good").textContent = clock(lastGood);
        const bad = degradedSources(r.headers.get("X-Degraded"));
        if (!r.ok || !body || body.error !== undefined) {
          cardError(card, (body && body.error) || t("httpError", { s: r.status }));
        } else {
          cardError(card, "");
          render(body.data, bad);
        }
        // The GPU cards are drawn afresh with their own notes.
        if (byId(card).classList.contains("card")) cardNote(byId(card), r.ok ? bad : {});
        p.count++;
        byId(card).setAttribute("data-polls", String(p.count));
      } catch (e) {
        unreachable = true;
      } finally {
        if (showWait) clearTimeout(showWait);
        if (waiting) waiting.classList.add("hidden");
        showBanner();
        p.busy = false;
        if (!document.hidden) p.timer = setTimeout(p.run, interval);
      }
    };
    pollers.push(p);
    return p;
  }
  document.addEventListener("visibilitychange", () => {
    for (const p of pollers) {
      if (document.hidden) { clearTimeout(p.timer); p.timer = null; } else if (!p.busy) p.run();
    }
  });

  // The cards.
  let cpuChart, memChart, netChart;
  // A figure whose source was not read is shown as "–" and drawn as a gap.
  const unread = (bad, sources, v) => (sources.some((s) => bad[s] !== undefined) ? null : v);
  const shown = (v, f) => (v === null ? "–" : f ? f(v) : v);
  // A busy or used share in its card, coloured by level when it was read.
  function showShare(id, v) {
    const u = byId(id);
    u.textContent = shown(v, pct);
    u.className = v === null ? "" : "level-" + level(v);
  }
  function renderSystem(d, bad) {
    byId("host-name").textContent = d.hostname;
    byId("sys-hostname").textContent = d.hostname;
    byId("sys-distro").textContent = d.os.distro;
    byId("sys-kernel").textContent = d.os.kernel;
    byId("sys-uptime").textContent = duration(d.uptimeSeconds);
    byId("sys-processes").textContent = d.processCount;
    byId("sys-packages").textContent = shown(unread(bad, ["dpkg", "rpm", "pacman"], d.packageCount));
    byId("sys-package-manager").textContent = d.packageManager;
    const body = byId("sys-top").tBodies[0];
    body.replaceChildren(...d.topProcesses.map((p) => {
      const tr = el("tr");
      tr.append(el("td", { class: "num" }, p.pid), el("td", { title: p.command }, p.name),
        el("td", { class: "num" }, pct(p.cpu)), el("td", { class: "num" }, bytes(p.memoryMB * 1048576)));
      return tr;
    }));
    const logs = d.systemLogs || [];
    byId("sys-logs").replaceChildren(...(logs.length ? logs.map((l) => el("li", {}, l))
      : [el("li", { class: "sub" }, t("noLogs"))]));
  }
  function renderCpu(d, bad) {
    const usage = unread(bad, ["proc-stat"], d.usagePercent);
    showShare("cpu-usage", usage);
    byId("cpu-model").textContent = d.model || "–";
    byId("cpu-cores").textContent = d.cores;
    byId("cpu-load").textContent = (d.loadAverages || []).map((v) => v.toFixed(2)).join(", ") || "–";
    byId("cpu-temp").textContent = d.temperature ? d.temperature.toFixed(1) + " °C" : "–";
    byId("cpu-cores-bars").replaceChildren(...(d.perCoreUsage || []).map((c) =>
      bar(t("core", { n: c.core }), pct(c.percent), c.percent)));
    pushPoint(cpuChart, 2000, [usage], t("chartCpu", { v: shown(usage, pct) }));
  }
  function renderMemory(d, bad) {
    const used = unread(bad, ["proc-meminfo"], d.usedPercent);
    showShare("mem-used", used);
    byId("mem-detail").textContent = bytes(d.usedBytes) + " " + t("of") + " " + bytes(d.totalBytes);
    pushPoint(memChart, 2000, [used], t("chartMemory", { v: shown(used, pct) }));
  }
  function renderStorage(d) {
    byId("storage-bars").replaceChildren(...d.map((s) =>
      bar(s.mount, bytes(s.usedBytes) + " " + t("of") + " " + bytes(s.totalBytes) + " · " +
        pct(s.usedPercent), s.usedPercent)));
  }
  function renderNetwork(d, bad) {
    byId("net-table").tBodies[0].replaceChildren(...d.map((n) => {
      const tr = el("tr");
      tr.append(el("td", {}, n.name), el("td", {}, n.ipAddress || "–"),
        el("td", { class: "num" }, rate(n.rxSpeed)), el("td", { class: "num" }, rate(n.txSpeed)));
      return tr;
    }));
    const values = [];
    const words = [];
    for (const n of d) {
      values.push(n.rxSpeed, n.txSpeed);
      words.push(n.name + " ↓" + rate(n.rxSpeed) + " ↑" + rate(n.txSpeed));
    }
    // No interface list read: a gap in every line drawn so far.
    if (bad["sys-class-net"] !== undefined && netChart) {
      pushPoint(netChart, 2000, netChart.data.datasets.map(() => null), t("chartNetwork", { v: "–" }));
      return;
    }
    pushPoint(netChart, 2000, values, t("chartNetwork", { v: words.join("; ") }));
  }
  function renderDocker(d, bad) {
    byId("docker-absent").classList.toggle("hidden", d.available);
    byId("docker-facts").classList.toggle("hidden", !d.available);
    byId("docker-version").textContent = d.version || "–";
    byId("docker-running").textContent = shown(unread(bad, ["docker-ps"], d.running));
    byId("docker-stopped").textContent = shown(unread(bad, ["docker-ps-exited"], d.stopped));
    byId("docker-images").textContent = shown(unread(bad, ["docker-images"], d.imageCount));
    byId("docker-age").textContent = t("asOf", { t: clock(new Date()) });
  }
  function renderGpu(d, bad) {
    const gpus = d.filter((g) => g.status !== "not_available");
    byId("gpu-cards").replaceChildren(...gpus.map((g, i) => {
      const s = el("section", { class: "card gpu", "aria-labelledby": "h-gpu-" + i });
      s.append(el("h2", { id: "h-gpu-" + i }, t("gpu") + " " + i + ": " + g.name));
      const dl = el("dl", { class: "facts" });
      const share = g.memoryTotalMB ? g.memoryUsedMB / g.memoryTotalMB * 100 : 0;
      const rows = [[t("gpuMemory"), bytes(g.memoryUsedMB * 1048576) + " " + t("of") + " " +
        bytes(g.memoryTotalMB * 1048576) + " · " + pct(share)],
      [t("utilization"), pct(g.utilizationPercent)],
      [t("temperature"), g.temperature ? g.temperature + " °C" : "–"], [t("status"), g.status]];
      for (const [k, v] of rows) dl.append(el("dt", {}, k), el("dd", {}, v));
      s.append(dl);
      cardNote(s, bad);
      return s;
    }));
  }
  function renderLatency(d) {
    const list = byId("latency-list");
    list.replaceChildren();
    for (const host of Object.keys(d.external).sort()) {
      const v = d.external[host];
      // The route's word for a failed probe is the same in every language;
      // the page shows it in the reader's.
      const timedOut = !/ms$/.test(v);
      list.append(el("dt", {}, host), el("dd", timedOut ? { class: "timeout", title: t("timeoutTitle") } : {},
        timedOut ? t("timedOut") : v));
    }
  }

  function applyLanguage() {
    document.documentElement.lang = lang === "zh" ? "zh-CN" : "en";
    for (const e of document.querySelectorAll("[data-i18n]")) e.textContent = t(e.getAttribute("data-i18n"));
    byId("lang").textContent = t("langButton");
    byId("last-good").textContent = clock(lastGood);
    showBanner();
  }
  byId("lang").addEventListener("click", () => {
    lang = lang === "zh" ? "en" : "zh";
    localStorage.setItem("hostmon-lang", lang);
    applyLanguage();
    for (const p of pollers) if (!p.busy) p.run();  // figures re-rendered in the new words
  });

  window.addEventListener("DOMContentLoaded", () => {
    cpuChart = makeChart("chart-cpu", 100, (v) => v + "%");
    memChart = makeChart("chart-memory", 100, (v) => v + "%");
    netChart = makeChart("chart-network", undefined, (v) => bytes(v) + "/s", 1024);
    applyLanguage();
    poller("/api/metrics/cpu", 2000, "card-cpu", renderCpu);
    poller("/api/metrics/memory", 2000, "card-memory", renderMemory);
    poller("/api/metrics/network", 2000, "card-network", renderNetwork);
    // The summary runs the package manager, ps and the journal: its interval
    // is the one lengthened to keep an open dashboard within 2 % of a core.
    poller("/api/metrics/system", 60000, "card-system", renderSystem);
    poller("/api/metrics/storage", 15000, "card-storage", renderStorage);
    // Each docker answer starts the CLI four times (about 1.2 % of a core
    // every 15 s): polled half as often, with the answer's time shown.
    poller("/api/metrics/docker", 30000, "card-docker", renderDocker);
    poller("/api/metrics/gpu", 15000, "gpu-cards", renderGpu);
    poller("/api/metrics/latency", 60000, "card-latency", renderLatency, true);
    for (const p of pollers) p.run();
  });
  // For the browser tests and a curious console.
  window.hostmonDashboard = { charts, pollers, pushPoint };
})();
