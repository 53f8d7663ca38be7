// Lidward control page. Talks to the core only through the shell's command bridge and events.
'use strict';

const MAKER_HOME_URL = 'https://www.tesmarin.com/';
const EXAMPLE_RECIPIENT = 'owner@example.com';
const EXAMPLE_SENDER = 'sender@example.com';
const MANUAL_PAGE = 'Lidward_使用说明.html';

const SENSITIVITY_LABELS = { 1: '极低', 2: '低', 3: '中', 4: '高', 5: '极高' };
const MODE_HINTS = {
  lenient: '宽守：窗口时间内输错不触发，超时后再动才触发',
  strict: '严防：窗口时间内输错则立即触发警报',
};
const ARM_TEXT = '🛡️ 立即布防';
const NO_PASSWORD_TEXT = '留空=无密码';
const PASSWORD_KEPT_TEXT = '已设置（布防中隐藏）';
const TEST_EMAIL_TEXT = '📨 发送测试邮件';
const CHECKING_TEXT = '🔎 正在检查准备情况…';
const LINUX_LOCK_CAPTION = '触发后锁定屏幕';
// The eye shows what a click will do.
const EYE = {
  masked: { icon: '👁', label: '显示密码' },
  shown: { icon: '🙈', label: '隐藏密码' },
};
// While armed the guard reads the digit and letter keys only, each as a digit or lowercase letter.
const BLIND_TYPABLE = /^[a-z0-9]*$/;
const STATE_ICONS = { ok: '✅', warning: '⚠️', off: '⏸️', queued: '⏳', failed: '❌', alarm: '🚨' };
const STEP_NAMES = { trigger: '触发原因', photo: '拍照', email: '邮件', lock: '锁屏' };
const STEP_STATES = { ok: '完成', queued: '排队等待发送', off: '未开启', failed: '失败' };
// The alarm's steps, each told once it has come to an end; the status line follows them.
const ALARM_STEPS = ['photo', 'email', 'lock'];
const ALARM_BUSY_TEXT = '正在拍照并锁定系统...';
// After a wrong password the dialog takes no other for this long (the core pauses too).
const WRONG_PASSWORD_PAUSE_MS = 1000;
// A header press becomes a window move only after the held pointer has gone this far.
const DRAG_START_PX = 3;

let isArmed = false;
// The password as the settings hold it; never known while the guard is armed with one.
let currentPassword = '';
// Whether a disarm needs a password: the core's word (get_config), or the field's while editing.
let passwordSet = false;
// The shown password is a blank stand-in for one the core keeps: saving it would erase it.
let passwordHidden = false;
let currentDisarmMode = 1;
// The open disarm dialog was asked for by 退出 or the close button: the program ends after it.
let quitAfterDisarm = false;
// Only the answer to the latest get_config is shown: an older one may predate an arm or disarm.
let configRequest = 0;

// ---- shell bridge ----------------------------------------------------------------------------

function shellPublic() {
  const s = window.__SHELL__;
  return s && typeof s === 'object' ? s : null;
}

function shellInvokeFn() {
  const pub = shellPublic();
  if (pub && pub.core && typeof pub.core.invoke === 'function') {
    return (cmd, args) => pub.core.invoke(cmd, args);
  }
  const internals = window.__SHELL_INTERNALS__;
  if (internals && typeof internals.invoke === 'function') {
    return (cmd, args) => internals.invoke(cmd, args);
  }
  return null;
}

function hasBridge() {
  return shellInvokeFn() !== null;
}

function hasListener() {
  const pub = shellPublic();
  return !!(pub && pub.event && typeof pub.event.listen === 'function');
}

// Always a promise: a missing bridge or a bridge that throws becomes a rejection.
function invoke(cmd, args) {
  const fn = shellInvokeFn();
  if (!fn) return Promise.reject(new Error('shell bridge not available'));
  try {
    return Promise.resolve(fn(cmd, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

function listen(name, handler) {
  if (!hasListener()) return Promise.reject(new Error('shell events not available'));
  try {
    return Promise.resolve(shellPublic().event.listen(name, handler));
  } catch (e) {
    return Promise.reject(e);
  }
}

function platformInfo(key) {
  const pub = shellPublic();
  const value = pub && pub.platform && typeof pub.platform === 'object' ? pub.platform[key] : '';
  return typeof value === 'string' ? value : '';
}

// Only the shell knows the folder; without it the core picks its own.
function defaultPhotoFolder() {
  return platformInfo('defaultPhotoFolder');
}

// A refusal in words: the core rejects with its text, a failing bridge with an Error.
function reasonText(e) {
  const text = typeof e === 'string' ? e : (e && typeof e.message === 'string' ? e.message : '');
  return text.trim() !== '' ? text : '未知错误';
}

// The core's refusal is the owner's text on its first line and, beneath, the raw words (an OS or
// a mail server's) for the small print.
function reasonParts(e) {
  const whole = reasonText(e);
  const cut = whole.indexOf('\n');
  if (cut < 0) return { text: whole, detail: '' };
  return { text: whole.slice(0, cut).trim() || '未知错误', detail: whole.slice(cut + 1).trim() };
}

// ---- elements --------------------------------------------------------------------------------

const $ = (id) => document.getElementById(id);
const el = {};
[
  'headerBrandIcon', 'statusCard', 'statusIcon', 'statusLabel', 'statusDesc', 'btnArm', 'btnDisarm',
  'sensitivity', 'sensitivityVal', 'disarmPassword', 'togglePasswordVis', 'disarmModeRow',
  'modeBtn1', 'modeBtn2', 'modeHint', 'modeHintText', 'pwWindowRow', 'pwWindowSecs',
  'pwWindowLabel', 'lockWindows', 'alarmSound', 'photoLocal', 'savePathRow', 'photoSavePath',
  'photoEmail', 'emailRow', 'emailAddr', 'smtpRow', 'smtpHelpBtn', 'smtpHelpContent', 'smtpUser',
  'smtpPassRow', 'smtpPass', 'autoActivate', 'disarmModal', 'disarmPasswordInput', 'disarmError',
  'disarmConfirm', 'disarmCancel', 'lockOverlay', 'intruderPhoto', 'settingsLockedHint',
  'disarmQuitHint', 'appVersion', 'armWarnings', 'armError', 'readiness', 'readinessSummary',
  'readinessRecheck', 'readinessList', 'outbox', 'outboxCount', 'outboxError', 'outboxNext',
  'outboxRetry', 'outboxDrop', 'passwordBlindHint', 'lockCaption', 'smtpHostRow', 'smtpHost',
  'smtpPortRow', 'smtpPort', 'testEmailRow', 'btnTestEmail', 'testEmailResult', 'manualLink',
  'alarmSteps', 'trayMissing', 'photoFallback', 'awaySummary', 'awayTitle', 'awayDismiss',
  'awayList', 'awayMore', 'awayFolder', 'awayError', 'btnChooseFolder', 'photoSavePathError',
  'lockSub', 'lockIcon', 'disarmTitle', 'alarmOnLidClose', 'alarmOnUnplug',
].forEach((id) => { el[id] = $(id); });

function show(node, visible) {
  node.classList.toggle('hidden', !visible);
}

function isShown(node) {
  return !node.classList.contains('hidden');
}

function isNonBlank(text) {
  return text.trim() !== '';
}

function setLine(node, text, prefix) {
  const has = typeof text === 'string' && isNonBlank(text);
  node.textContent = has ? prefix + text : '';
  show(node, has);
}

function detailNode(detail) {
  const small = document.createElement('div');
  small.className = 'state-detail';
  small.textContent = detail;
  return small;
}

// One line of a state list: its icon, its text and, smaller, the detail.
function stateLine(state, text, detail) {
  const li = document.createElement('li');
  li.className = 'state-line state-' + (STATE_ICONS[state] ? state : 'warning');
  const icon = document.createElement('span');
  icon.className = 'state-icon';
  icon.textContent = STATE_ICONS[state] || STATE_ICONS.warning;
  const words = document.createElement('span');
  words.className = 'state-text';
  words.textContent = text;
  li.append(icon, words);
  if (typeof detail === 'string' && isNonBlank(detail)) li.append(detailNode(detail));
  return li;
}

// ---- settings controls -----------------------------------------------------------------------

function sensitivityLabel(value) {
  return SENSITIVITY_LABELS[value] || '中';
}

function setModeUi(mode) {
  el.modeBtn1.classList.toggle('active', mode === 1);
  el.modeBtn2.classList.toggle('active', mode === 2);
  el.modeHintText.textContent = mode === 1 ? MODE_HINTS.lenient : MODE_HINTS.strict;
}

// Armed with a password, nothing about the guard can be changed from here.
function isLocked() {
  return isArmed && passwordSet;
}

function settingsControls() {
  return document.querySelectorAll('.settings-section input, .settings-section button.mode-btn, '
    + '#togglePasswordVis, #btnTestEmail, #btnChooseFolder');
}

function setPasswordMasked(masked) {
  const look = masked ? EYE.masked : EYE.shown;
  el.disarmPassword.type = masked ? 'password' : 'text';
  el.togglePasswordVis.textContent = look.icon;
  el.togglePasswordVis.title = look.label;
  el.togglePasswordVis.setAttribute('aria-label', look.label);
  el.togglePasswordVis.setAttribute('aria-pressed', String(!masked));
}

function applyLock() {
  const locked = isLocked();
  settingsControls().forEach((c) => { c.disabled = locked; });
  // Queued alarm mails are the owner's evidence: not to be thrown away by whoever holds the laptop.
  el.outboxDrop.disabled = locked;
  show(el.settingsLockedHint, locked);
  el.disarmPassword.placeholder = locked ? PASSWORD_KEPT_TEXT : NO_PASSWORD_TEXT;
  if (locked) {
    // Whatever the page knew of the password goes: the eye button must have nothing to reveal.
    currentPassword = '';
    el.disarmPassword.value = '';
    setPasswordMasked(true);
    passwordHidden = true;
  }
  applyPasswordRows();
}

function applyPasswordRows() {
  // Locked, the field is empty but the rows still show the guard's settings in force.
  const text = el.disarmPassword.value;
  const visible = isNonBlank(text) || isLocked();
  show(el.disarmModeRow, visible);
  show(el.modeHint, visible);
  show(el.pwWindowRow, visible);
  show(el.passwordBlindHint, !isLocked() && !BLIND_TYPABLE.test(text));
}

function applyEmailRows() {
  const on = el.photoEmail.checked;
  [el.emailRow, el.smtpRow, el.smtpPassRow, el.smtpHostRow, el.smtpPortRow, el.testEmailRow]
    .forEach((row) => show(row, on));
  if (!on) show(el.testEmailResult, false);
}

function applySavePathRow() {
  show(el.savePathRow, el.photoLocal.checked);
}

function setHelpOpen(open) {
  show(el.smtpHelpContent, open);
  el.smtpHelpBtn.textContent = open ? '✕' : '❓';
}

// The photo folder as the core last took it, and one it refused: the other settings go on being
// saved with the folder in force while the field still shows what was refused.
let savedPath = null;
let refusedPath = null;

function typedPath() {
  return el.photoSavePath.value === '' ? defaultPhotoFolder() : el.photoSavePath.value;
}

function pathToSave() {
  const typed = typedPath();
  return typed === refusedPath && savedPath !== null ? savedPath : typed;
}

function showPathError(text) {
  el.photoSavePathError.textContent = text ? '⚠️ ' + text : '';
  show(el.photoSavePathError, !!text);
  el.photoSavePath.setAttribute('aria-invalid', text ? 'true' : 'false');
}

function buildConfig() {
  return {
    autoActivate: el.autoActivate.checked,
    photoSaveLocal: el.photoLocal.checked,
    photoSavePath: pathToSave(),
    photoSendEmail: el.photoEmail.checked,
    emailAddress: el.emailAddr.value,
    sensitivity: parseInt(el.sensitivity.value, 10),
    alarmSound: el.alarmSound.checked,
    lockWindows: el.lockWindows.checked,
    disarmPassword: el.disarmPassword.value,
    disarmMode: currentDisarmMode,
    pwWindowSecs: parseInt(el.pwWindowSecs.value, 10),
    alarmOnLidClose: el.alarmOnLidClose.checked,
    alarmOnUnplug: el.alarmOnUnplug.checked,
  };
}

// Server and port go only when filled in: the core keeps its stored ones otherwise.
function buildSmtp() {
  const smtp = { smtpUser: el.smtpUser.value, smtpPass: el.smtpPass.value };
  const host = el.smtpHost.value.trim();
  if (host !== '') smtp.smtpHost = host;
  const port = Number(el.smtpPort.value);
  if (el.smtpPort.value !== '' && Number.isInteger(port) && port >= 1 && port <= 65535) {
    smtp.smtpPort = port;
  }
  return smtp;
}

function saveConfig() {
  if (isLocked() || passwordHidden) return;
  const config = buildConfig();
  const path = config.photoSavePath;
  invoke('save_guard_config', { config }).then(() => {
    savedPath = path;
    if (path === typedPath()) {
      refusedPath = null;
      showPathError('');
    }
  }, (e) => {
    console.error('[Corvix] saveConfig failed:', e);
    // A new folder is what the core refuses; the words say why.
    if (path !== savedPath && savedPath !== null) {
      refusedPath = path;
      showPathError(reasonParts(e).text);
    }
  });
  invoke('save_smtp_config', buildSmtp())
    .catch((e) => console.error('[Corvix] saveSmtpConfig failed:', e));
  currentPassword = el.disarmPassword.value;
  refreshReadiness();
}

function setChecked(input, value) {
  if (typeof value === 'boolean') input.checked = value;
}

function loadConfig() {
  const request = ++configRequest;
  return invoke('get_config', {}).then((cfg) => {
    if (request !== configRequest) return undefined;
    if (!cfg || typeof cfg !== 'object') return undefined;
    setChecked(el.autoActivate, cfg.autoActivate);
    setChecked(el.photoLocal, cfg.photoSaveLocal);
    setChecked(el.photoEmail, cfg.photoSendEmail);
    setChecked(el.alarmSound, cfg.alarmSound);
    setChecked(el.lockWindows, cfg.lockWindows);
    setChecked(el.alarmOnLidClose, cfg.alarmOnLidClose);
    setChecked(el.alarmOnUnplug, cfg.alarmOnUnplug);
    el.photoSavePath.value = cfg.photoSavePath ? String(cfg.photoSavePath) : defaultPhotoFolder();
    savedPath = typedPath();
    refusedPath = null;
    showPathError('');
    el.emailAddr.value = cfg.emailAddress ? String(cfg.emailAddress) : '';
    if (cfg.sensitivity !== undefined && cfg.sensitivity !== null) {
      el.sensitivity.value = String(cfg.sensitivity);
    }
    el.sensitivityVal.textContent = sensitivityLabel(cfg.sensitivity);
    currentPassword = cfg.disarmPassword ? String(cfg.disarmPassword) : '';
    passwordSet = typeof cfg.passwordSet === 'boolean' ? cfg.passwordSet : currentPassword !== '';
    passwordHidden = passwordSet && currentPassword === '';
    el.disarmPassword.value = currentPassword;

    currentDisarmMode = cfg.disarmMode ? cfg.disarmMode : 1;
    setModeUi(currentDisarmMode);

    el.pwWindowSecs.value = String(cfg.pwWindowSecs ? cfg.pwWindowSecs : 3);
    el.pwWindowLabel.textContent = el.pwWindowSecs.value + '秒';

    applyLock();
    applySavePathRow();
    applyEmailRows();
    // The armed status may have been shown before the password was known.
    if (isArmed && el.statusCard.classList.contains('armed')) updateStatus(true);

    return invoke('get_smtp_config', {}).then((smtp) => {
      if (request !== configRequest) return;
      if (!smtp || typeof smtp !== 'object') return;
      el.smtpUser.value = smtp.smtp_user ? String(smtp.smtp_user) : '';
      el.smtpPass.value = smtp.smtp_pass ? String(smtp.smtp_pass) : '';
      const host = smtp.smtpHost !== undefined ? smtp.smtpHost : smtp.smtp_host;
      const port = smtp.smtpPort !== undefined ? smtp.smtpPort : smtp.smtp_port;
      el.smtpHost.value = typeof host === 'string' ? host : '';
      el.smtpPort.value = Number.isInteger(port) && port > 0 ? String(port) : '';
    }, () => {});
  }, () => {});
}

// ---- readiness and outbox --------------------------------------------------------------------

// At most one check in flight: saves during a slider drag ask again once, after it.
let readinessBusy = false;
let readinessAgain = false;

function refreshReadiness() {
  if (!hasBridge()) return;
  if (readinessBusy) {
    readinessAgain = true;
    return;
  }
  readinessBusy = true;
  invoke('get_readiness', {}).then(showReadiness, () => show(el.readiness, false)).then(() => {
    readinessBusy = false;
    if (readinessAgain) {
      readinessAgain = false;
      refreshReadiness();
    }
  });
}

// A warning, or a real attempt that failed (the last lock, the last e-mail).
function needsCare(item) {
  return item.state === 'warning' || item.state === 'failed';
}

function readinessItems(r) {
  if (!r || typeof r !== 'object' || !Array.isArray(r.items)) return null;
  return r.items.filter((i) => i && typeof i === 'object' && typeof i.text === 'string');
}

function showReadiness(r) {
  const items = readinessItems(r);
  if (!items) {
    show(el.readiness, false);
    return;
  }
  const warnings = items.filter(needsCare).length;
  const allOk = items.every((i) => i.state === 'ok');
  let summary = '✅ 一切就绪';
  if (warnings > 0) summary = `⚠️ 有 ${warnings} 项需要注意`;
  else if (!allOk) summary = '✅ 可以布防，部分功能未开启';
  el.readinessSummary.textContent = summary;
  el.readiness.classList.toggle('has-warnings', warnings > 0);
  el.readinessList.replaceChildren(...items.map((i) => stateLine(i.state, i.text, i.detail)));
  show(el.readinessList, !allOk);
  show(el.readiness, true);
}

// Armed: what the owner should know before walking away, beside the armed state.
function showArmWarnings(readiness) {
  const items = readinessItems(readiness) || [];
  const warnings = items.filter(needsCare);
  el.armWarnings.replaceChildren(...warnings.map((i) => stateLine(i.state, i.text)));
  show(el.armWarnings, warnings.length > 0);
}

function showOutbox(o) {
  if (!o || typeof o !== 'object') return;
  const waiting = Number.isInteger(o.waiting) && o.waiting > 0 ? o.waiting : 0;
  show(el.outbox, waiting > 0);
  el.outboxCount.textContent = `📮 有 ${waiting} 封警报邮件等待发送`;
  const said = typeof o.last_error_text === 'string' && isNonBlank(o.last_error_text)
    ? o.last_error_text : o.last_error;
  setLine(el.outboxError, said, '上次失败：');
  if (said !== o.last_error && typeof o.last_error === 'string' && isNonBlank(o.last_error)) {
    el.outboxError.append(detailNode(o.last_error));
  }
  setLine(el.outboxNext, o.next_try, '下次重试：');
}

function outboxAction(cmd, failedPrefix) {
  el.outboxRetry.disabled = true;
  el.outboxDrop.disabled = true;
  invoke(cmd, {}).then(showOutbox, (e) => setLine(el.outboxError, reasonText(e), failedPrefix))
    .then(() => {
      el.outboxRetry.disabled = false;
      el.outboxDrop.disabled = isLocked();
    });
}

function setTestEmailResult(kind, text, detail) {
  el.testEmailResult.textContent = text;
  if (detail) el.testEmailResult.append(detailNode(detail));
  el.testEmailResult.classList.toggle('result-ok', kind === 'ok');
  el.testEmailResult.classList.toggle('result-failed', kind === 'failed');
  show(el.testEmailResult, true);
}

// Leaving a sender field for the button has already saved it, so the core mails with what is shown.
function onTestEmailClick() {
  if (isLocked()) return;
  el.btnTestEmail.disabled = true;
  el.btnTestEmail.textContent = '发送中...';
  setTestEmailResult('busy', '⏳ 正在发送测试邮件…');
  invoke('send_test_email', {}).then((text) => {
    setTestEmailResult('ok', '✅ ' + (typeof text === 'string' && isNonBlank(text)
      ? text : '测试邮件已发送，请查收'));
  }, (e) => {
    const why = reasonParts(e);
    setTestEmailResult('failed', '❌ ' + why.text, why.detail);
  }).then(() => {
    el.btnTestEmail.textContent = TEST_EMAIL_TEXT;
    el.btnTestEmail.disabled = isLocked();
  });
}

// ---- status displays -------------------------------------------------------------------------

function setCard(kind, icon, label, desc) {
  el.statusCard.classList.toggle('armed', kind === 'armed');
  el.statusCard.classList.toggle('triggered', kind === 'triggered');
  el.statusIcon.textContent = icon;
  el.statusLabel.textContent = label;
  el.statusDesc.textContent = desc;
}

function updateStatus(armed) {
  const wasLocked = isLocked();
  const wasArmed = isArmed;
  // Arming or disarming ends any look at the password.
  if (armed !== isArmed) setPasswordMasked(true);
  isArmed = armed;
  if (armed) {
    setCard('armed', '🔒', '已布防',
      passwordSet ? '监控中...移动鼠标或按键将触发警报' : '监控中...任何操作将触发警报');
    show(el.btnArm, false);
    show(el.btnDisarm, true);
  } else {
    setCard('disarmed', '🔓', '未布防', '点击下方按钮启用防盗保护');
    show(el.btnArm, true);
    show(el.btnDisarm, false);
    show(el.lockOverlay, false);
    show(el.armWarnings, false);
  }
  applyLock();
  // The settings shown while locked were stand-ins: the real ones come back from the core.
  if (wasLocked && !armed && !quitAfterDisarm) loadConfig();
  // Back from being away: what happened meanwhile, from the core's record.
  if (armed) show(el.awaySummary, false);
  else if (wasArmed && !quitAfterDisarm) loadAwaySummary();
}

// An arming the page did not start (tray, another window): the core says what it needs now.
// The payload's readiness, when it comes, is what the guard found as it armed.
function onArmedElsewhere(payload) {
  show(el.armError, false);
  updateStatus(true);
  if (payload && typeof payload === 'object' && 'readiness' in payload) {
    showArmWarnings(payload.readiness);
    if (readinessItems(payload.readiness)) showReadiness(payload.readiness);
  }
  loadConfig();
}

// Which alarm's photo may still be placed: each alarm, and each placing, moves it on.
let photoTurn = 0;

// The photo's bytes, at an address the page may fetch (its own: the shell serves a staged photo
// there), or one the desktop shell began to fetch as it handed it over.
async function photoBlob(url) {
  const early = window.__LIDWARD_PHOTO__;
  if (early && early.url === url) return early.blob;
  const r = await fetch(url);
  if (!r.ok) throw new Error('no photo');
  return r.blob();
}

// The photo's size on the page: within the box the style gives it (320 px wide, 40 % of the
// window high), never larger than the photo; in the screen's pixels for the canvas.
function photoSize(width, height) {
  const scale = Math.min(1, 320 / width, (window.innerHeight * 0.4) / height);
  const ratio = window.devicePixelRatio || 1;
  return {
    cssWidth: width * scale,
    cssHeight: height * scale,
    width: Math.max(1, Math.round(width * scale * ratio)),
    height: Math.max(1, Math.round(height * scale * ratio)),
  };
}

// A BMP (the screenshot: a screen's worth of pixels) says its size in its first bytes: it is
// decoded straight to the size it is shown at, off the page's main path. Other photos (a webcam's
// JPEG) are decoded whole and drawn to that size. A data URL (which the page may not fetch) is
// decoded by an image element, off the main path too, and the bitmap made from that.
async function decodedPhoto(url) {
  if (url.startsWith('data:')) {
    const img = new Image();
    img.src = url;
    await img.decode();
    const size = photoSize(img.naturalWidth, img.naturalHeight);
    const bitmap = await createImageBitmap(img, {
      resizeWidth: size.width, resizeHeight: size.height, resizeQuality: 'medium',
    });
    return { bitmap, size };
  }
  const blob = await photoBlob(url);
  const head = new DataView(await blob.slice(0, 26).arrayBuffer());
  if (head.byteLength === 26 && head.getUint16(0) === 0x424d) {
    const size = photoSize(head.getInt32(18, true), Math.abs(head.getInt32(22, true)));
    if (size.width > 0 && size.height > 0) {
      const bitmap = await createImageBitmap(blob, {
        resizeWidth: size.width, resizeHeight: size.height, resizeQuality: 'medium',
      });
      return { bitmap, size };
    }
  }
  const bitmap = await createImageBitmap(blob);
  return { bitmap, size: photoSize(bitmap.width, bitmap.height) };
}

function clearPhoto() {
  const canvas = el.intruderPhoto;
  show(canvas, false);
  canvas.width = 0;
  canvas.height = 0;
  delete canvas.dataset.src;
  delete canvas.dataset.drawnAt;
}

function drawPhoto({ bitmap, size }, url) {
  const canvas = el.intruderPhoto;
  canvas.width = size.width;
  canvas.height = size.height;
  canvas.style.width = size.cssWidth + 'px';
  canvas.style.height = size.cssHeight + 'px';
  canvas.getContext('2d').drawImage(bitmap, 0, 0, size.width, size.height);
  bitmap.close();
  canvas.dataset.src = url;
  show(canvas, true);
  // When it has been drawn on the screen, on the page's clock: the frame after this one.
  requestAnimationFrame(() => setTimeout(() => {
    canvas.dataset.drawnAt = String(performance.timeOrigin + performance.now());
  }, 0));
  canvas.dispatchEvent(new Event('load'));
}

function showAlarm(payload) {
  if (!isArmed) {
    // Missed the arming: the controls and the disarm button follow the alarm.
    isArmed = true;
    show(el.btnArm, false);
    show(el.btnDisarm, true);
    applyLock();
    loadConfig();
  }
  setCard('triggered', '🚨', '警报触发！', '检测到未授权操作，正在拍照并锁定...');
  show(el.lockOverlay, true);
  el.alarmSteps.replaceChildren();
  el.lockSub.textContent = ALARM_BUSY_TEXT;
  el.lockOverlay.classList.remove('steps-done');
  showPhotoFallback(payload);
  const photo = payload && typeof payload === 'object' ? payload.photo : null;
  // An older alarm's intruder is not this one's, not even for the frame before this one's.
  const turn = ++photoTurn;
  clearPhoto();
  const place = (url) => {
    if (turn !== photoTurn || typeof url !== 'string' || url === '') return;
    const drawing = ++photoTurn;
    decodedPhoto(url).then((decoded) => {
      if (drawing !== photoTurn) {
        decoded.bitmap.close();
        return;
      }
      drawPhoto(decoded, url);
    }, () => {});
  };
  if (photo && typeof photo.then === 'function') {
    // The shell hands a photo over after the alarm screen's first frame: it comes when it comes.
    photo.then(place, () => {});
  } else if (typeof photo === 'string' && !photo.startsWith('data:')) {
    // An address: fetched and decoded off the main path while the alarm screen gets its frame.
    place(photo);
  } else if (typeof photo === 'string' && photo !== '') {
    // A data URL is read on the main path: the alarm screen gets its frame first, and the photo
    // follows. A page that draws no frames (a hidden view) gets it from the timer.
    const timer = setTimeout(() => place(photo), 250);
    requestAnimationFrame(() => requestAnimationFrame(() => {
      clearTimeout(timer);
      place(photo);
    }));
  }
}

// The photo folder could not take the photo, which went to the program's own folder: the owner
// is told where it is, and why the chosen folder failed.
function showPhotoFallback(payload) {
  const fallback = payload && typeof payload === 'object' ? payload.photo_fallback : null;
  const where = payload && typeof payload.photo_path === 'string' ? payload.photo_path : '';
  const known = fallback && typeof fallback === 'object' && typeof fallback.folder === 'string' &&
    where !== '';
  if (known) {
    const why = typeof fallback.reason === 'string' && isNonBlank(fallback.reason)
      ? '（' + fallback.reason.trim() + '）' : '';
    el.photoFallback.textContent =
      '⚠️ 照片文件夹 ' + fallback.folder + ' 无法使用' + why + '，照片已改存到 ' + where;
  } else {
    el.photoFallback.textContent = '';
  }
  show(el.photoFallback, known);
}

// One line per step of the alarm under the screen's texts; a later word on a step replaces it.
function onAlarmStep(step) {
  if (!step || typeof step !== 'object' || typeof step.step !== 'string') return;
  const state = typeof step.state === 'string' ? step.state : '';
  const text = typeof step.text === 'string' && isNonBlank(step.text) ? step.text
    : (STEP_NAMES[step.step] || step.step) + (STEP_STATES[state] || '');
  const line = stateLine(state || 'warning', text, step.detail);
  line.dataset.step = step.step;
  line.dataset.state = state;
  line.classList.add('alarm-step');
  const old = Array.from(el.alarmSteps.children).find((li) => li.dataset.step === step.step);
  if (old) old.replaceWith(line);
  else el.alarmSteps.append(line);
  showStepsDone();
}

// Every step has come to an end: the status line says so, and the icon stops shaking.
function showStepsDone() {
  const lines = Array.from(el.alarmSteps.children);
  const told = ALARM_STEPS.map((name) => lines.find((li) => li.dataset.step === name));
  if (told.some((li) => !li)) return;
  const unfinished = told.filter((li) => li.dataset.state !== 'ok' && li.dataset.state !== 'off');
  el.lockSub.textContent = unfinished.length === 0 ? '✅ 所有步骤已完成'
    : `所有步骤已结束，${unfinished.length} 项未能完成（见下方）`;
  el.lockOverlay.classList.add('steps-done');
}

// ---- the away summary ------------------------------------------------------------------------

// The alarms the summary shows, as the core's record has them (oldest first).
let awayAlarms = [];
// Only the answer to the latest ask is shown.
let awayRequest = 0;

function loadAwaySummary() {
  if (!hasBridge()) return;
  const request = ++awayRequest;
  invoke('get_away_summary', {}).then((s) => {
    if (request === awayRequest) showAwaySummary(s);
  }, () => show(el.awaySummary, false));
}

// "2026-05-02 10:11:12" as the owner reads it beside the others: the time, and the day.
function alarmTimeText(time) {
  if (typeof time !== 'string') return '';
  const m = time.match(/^(\d{4})-(\d{2})-(\d{2}) (\d{2}:\d{2}:\d{2})$/);
  return m ? `${m[4]}（${Number(m[2])}月${Number(m[3])}日）` : time;
}

function awayEntry(alarm, number) {
  const li = document.createElement('li');
  li.className = 'away-item';
  const head = document.createElement('div');
  head.className = 'away-time';
  head.textContent = `第 ${number} 次 · ${alarmTimeText(alarm.time)}`;
  li.append(head);
  const body = document.createElement('div');
  body.className = 'away-body';
  if (typeof alarm.photo_path === 'string' && alarm.photo_path !== '') {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'away-photo';
    button.title = '打开照片';
    button.setAttribute('aria-label', `打开第 ${number} 次警报的照片`);
    const img = document.createElement('img');
    img.alt = '';
    button.append(img);
    button.addEventListener('click', () => awayAction('open_away_photo', { id: alarm.id }));
    invoke('get_away_photo', { id: alarm.id }).then((url) => {
      if (typeof url === 'string' && url.startsWith('data:image/')) img.src = url;
    }, () => { button.classList.add('away-photo-missing'); });
    body.append(button);
  }
  const steps = document.createElement('ul');
  steps.className = 'away-steps';
  const told = Array.isArray(alarm.steps) ? alarm.steps : [];
  for (const step of told) {
    if (!step || typeof step !== 'object' || typeof step.text !== 'string') continue;
    steps.append(stateLine(typeof step.state === 'string' ? step.state : 'warning', step.text,
      step.detail));
  }
  if (told.length === 0) steps.append(stateLine('warning', '这次警报的步骤没有记录下来'));
  body.append(steps);
  li.append(body);
  return li;
}

function showAwaySummary(s) {
  const count = s && typeof s === 'object' && Number.isInteger(s.count) ? s.count : 0;
  const alarms = s && Array.isArray(s.alarms)
    ? s.alarms.filter((a) => a && typeof a === 'object' && Number.isInteger(a.id)) : [];
  if (isArmed || count <= 0) {
    awayAlarms = [];
    show(el.awaySummary, false);
    return;
  }
  awayAlarms = alarms;
  el.awayTitle.textContent = `🚨 离开期间发生 ${count} 次警报`;
  // The newest first; each keeps its number in the order they happened.
  const first = count - alarms.length + 1;
  el.awayList.replaceChildren(...alarms.map((a, i) => awayEntry(a, first + i)).reverse());
  setLine(el.awayMore, count > alarms.length ? `另有 ${count - alarms.length} 次较早的警报没有列出` : '',
    '');
  show(el.awayFolder, alarms.some((a) => a.photo_path));
  show(el.awayError, false);
  show(el.awaySummary, true);
}

function awayAction(cmd, args) {
  invoke(cmd, args).then(() => show(el.awayError, false), (e) => {
    el.awayError.textContent = '⚠️ ' + reasonParts(e).text;
    show(el.awayError, true);
  });
}

function onAwayDismiss() {
  invoke('dismiss_away_summary', {}).then(() => {
    awayAlarms = [];
    show(el.awaySummary, false);
    el.btnArm.focus();
  }, (e) => {
    el.awayError.textContent = '⚠️ ' + reasonParts(e).text;
    show(el.awayError, true);
  });
}

// The desktop's own folder chooser; the chosen folder is saved as if typed.
function onChooseFolder() {
  if (isLocked()) return;
  el.btnChooseFolder.disabled = true;
  invoke('choose_folder', { start: typedPath() }).then((folder) => {
    if (typeof folder === 'string' && folder !== '') {
      el.photoSavePath.value = folder;
      refusedPath = null;
      showPathError('');
      saveConfig();
    }
  }, (e) => showPathError(reasonParts(e).text)).then(() => {
    el.btnChooseFolder.disabled = isLocked();
    el.btnChooseFolder.focus();
  });
}

// ---- arming and disarming --------------------------------------------------------------------

// An arming the page did not ask for (the tray, the minimised window) that failed.
function onArmFailed(payload) {
  if (isArmed) return;
  const reason = payload && typeof payload.error === 'string' ? payload.error : '';
  el.armError.textContent = '⚠️ 无法布防：' + reasonText(reason);
  show(el.armError, true);
}

function onArmClick() {
  console.log('[Corvix] btnArm clicked, isArmed:', isArmed);
  if (isArmed) return;
  el.btnArm.textContent = '布防中...';
  el.btnArm.disabled = true;
  show(el.armError, false);
  invoke('arm_guard', {}).then(() => {
    console.log('[Corvix] arm_guard success');
    updateStatus(true);
    loadConfig();
  }, (e) => {
    console.error('[Corvix] arm_guard failed:', e);
    updateStatus(false);
    el.armError.textContent = '⚠️ 无法布防：' + reasonText(e);
    show(el.armError, true);
  }).then(() => {
    el.btnArm.textContent = ARM_TEXT;
    el.btnArm.disabled = false;
  });
}

// Where the focus was before the dialog took it, to go back there after.
let focusBeforeDialog = null;
// A password is being checked, or the pause after a wrong one runs: the dialog takes none.
let disarmBusy = false;
// The field's focus, asked for a moment after the dialog opens; an earlier opening's goes.
let dialogFocusTimer = 0;

// What lies behind the dialog can be neither reached nor read while it is open.
function setBackgroundInert(inert) {
  document.querySelectorAll('body > header, body > main, #lockOverlay').forEach((n) => {
    if (inert) n.setAttribute('inert', '');
    else n.removeAttribute('inert');
    if (inert) n.setAttribute('aria-hidden', 'true');
    else n.removeAttribute('aria-hidden');
  });
}

function dialogFocusables() {
  return Array.from(el.disarmModal.querySelectorAll('input, button'))
    .filter((n) => !n.disabled && n.getClientRects().length > 0);
}

function setDisarmBusy(busy) {
  disarmBusy = busy;
  el.disarmConfirm.disabled = busy;
  el.disarmPasswordInput.readOnly = busy;
  el.disarmConfirm.textContent = busy ? '正在核对…' : '确认撤防';
}

// quit: the dialog stands between the owner and the end of the program.
function openDisarmDialog(quit) {
  quitAfterDisarm = quit === true;
  show(el.disarmQuitHint, quitAfterDisarm);
  el.disarmPasswordInput.value = '';
  show(el.disarmError, false);
  if (!isShown(el.disarmModal)) {
    const active = document.activeElement;
    focusBeforeDialog = active && active !== document.body ? active : null;
  }
  show(el.disarmModal, true);
  // Behind the dialog nothing takes the focus meanwhile: the field gets it once the window that
  // the tray's 撤防 may show only now is there.
  setBackgroundInert(true);
  clearTimeout(dialogFocusTimer);
  dialogFocusTimer = setTimeout(() => {
    if (isShown(el.disarmModal)) el.disarmPasswordInput.focus();
  }, 100);
}

function closeDisarmDialog() {
  const wasOpen = isShown(el.disarmModal);
  clearTimeout(dialogFocusTimer);
  show(el.disarmModal, false);
  setBackgroundInert(false);
  quitAfterDisarm = false;
  show(el.disarmQuitHint, false);
  if (!wasOpen) return;
  const back = focusBeforeDialog && document.contains(focusBeforeDialog) &&
    focusBeforeDialog.getClientRects().length > 0 && !focusBeforeDialog.disabled
    ? focusBeforeDialog : (isShown(el.btnDisarm) ? el.btnDisarm : el.btnArm);
  focusBeforeDialog = null;
  back.focus();
}

// Esc cancels; Tab and Shift+Tab go round the dialog's own controls.
function onDialogKey(ev) {
  if (ev.key === 'Escape') {
    ev.preventDefault();
    closeDisarmDialog();
    return;
  }
  if (ev.key !== 'Tab') return;
  const items = dialogFocusables();
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement);
  const next = ev.shiftKey ? (at <= 0 ? items.length - 1 : at - 1)
    : (at < 0 || at === items.length - 1 ? 0 : at + 1);
  ev.preventDefault();
  items[next].focus();
}

// password: the typed text, or null to disarm without one.
function disarm(password) {
  if (password !== null && disarmBusy) return;
  const args = password === null ? {} : { password };
  const asked = Date.now();
  if (password !== null) setDisarmBusy(true);
  invoke('disarm_guard', args).then(() => {
    const quit = quitAfterDisarm;
    if (password !== null) setDisarmBusy(false);
    updateStatus(false);
    closeDisarmDialog();
    if (quit) closeProgram();
  }, (e) => {
    console.error('[Corvix] disarm_guard failed:', e);
    if (password === null) return;
    // After wrong tries the core says how long the next one waits; that text stays.
    const reason = reasonText(e);
    const coreWait = reason.startsWith('尝试次数过多');
    el.disarmError.textContent = coreWait ? reason : '密码错误，请稍候再试';
    show(el.disarmError, true);
    el.disarmPasswordInput.value = '';
    const rest = Math.max(0, asked + WRONG_PASSWORD_PAUSE_MS - Date.now());
    setTimeout(() => {
      setDisarmBusy(false);
      if (!coreWait) el.disarmError.textContent = '密码错误，请重试';
      if (isShown(el.disarmModal)) el.disarmPasswordInput.focus();
    }, rest);
  });
}

function onDisarmClick() {
  if (!isArmed) return;
  if (passwordSet) openDisarmDialog(false);
  else disarm(null);
}

function onBrandClick(ev) {
  ev.preventDefault();
  ev.stopPropagation();
  const openInBrowser = () => window.open(MAKER_HOME_URL, '_blank');
  if (hasBridge()) invoke('open_file', { path: MAKER_HOME_URL }).catch(openInBrowser);
  else openInBrowser();
}

function closeProgram() {
  invoke('close_window', {}).catch(() => {
    // Refused: the page missed an arming. It learns the state and asks for the disarm.
    Promise.all([
      invoke('get_armed_status', {}).then((armed) => { if (armed === true) updateStatus(true); }),
      loadConfig(),
    ]).then(() => { if (isLocked()) openDisarmDialog(true); }, () => {});
  });
}

// 退出 and the close button: armed with a password, only the disarm dialog leads out.
function onQuitRequest() {
  if (isLocked()) openDisarmDialog(true);
  else closeProgram();
}

// The shell moves the window from a header press. Asked for at the press itself, a click released
// at once leaves a move behind that follows the pointer; so the press is kept from the shell's own
// handler (window listeners run first) and the move is asked for once the held pointer travels.
function attachHeaderDrag() {
  let press = null;
  window.addEventListener('mousedown', (e) => {
    press = null;
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('.title-bar') || e.target.closest('.title-bar-icon, button, a, input')) {
      return;
    }
    e.stopPropagation();
    press = { x: e.screenX, y: e.screenY };
  }, true);
  window.addEventListener('mousemove', (e) => {
    if (!press) return;
    if ((e.buttons & 1) === 0) {
      press = null;
      return;
    }
    if (Math.abs(e.screenX - press.x) + Math.abs(e.screenY - press.y) < DRAG_START_PX) return;
    press = null;
    if (hasBridge()) invoke('__start_drag', {}).catch(() => {});
  }, true);
  window.addEventListener('mouseup', () => { press = null; }, true);
  window.addEventListener('blur', () => { press = null; });
}

function showVersion(version) {
  if (typeof version !== 'string' || !isNonBlank(version)) return;
  el.appVersion.textContent = 'v' + version.trim().replace(/^v/i, '');
  show(el.appVersion, true);
}

// ---- wiring ----------------------------------------------------------------------------------

function attachControlHandlers() {
  el.emailAddr.placeholder = EXAMPLE_RECIPIENT;
  el.smtpUser.placeholder = EXAMPLE_SENDER;
  el.photoSavePath.placeholder = defaultPhotoFolder();
  el.photoSavePath.value = defaultPhotoFolder();
  const linux = platformInfo('os') === 'linux';
  if (linux) el.lockCaption.textContent = LINUX_LOCK_CAPTION;
  // Both guides live in the one manual; the fragment picks the one for this system.
  el.manualLink.href = MANUAL_PAGE + (linux ? '#linux' : '');
  setPasswordMasked(true);

  el.btnArm.addEventListener('click', onArmClick);
  el.btnDisarm.addEventListener('click', onDisarmClick);
  el.disarmConfirm.addEventListener('click', () => disarm(el.disarmPasswordInput.value));
  el.disarmPasswordInput.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      disarm(el.disarmPasswordInput.value);
    }
  });
  el.disarmCancel.addEventListener('click', closeDisarmDialog);
  el.disarmModal.addEventListener('keydown', onDialogKey);
  // Whether the keyboard is what moves the focus now: the rings follow it (style.css).
  window.addEventListener('keydown', (ev) => {
    if (ev.key === 'Tab' || ev.key.startsWith('Arrow')) {
      document.documentElement.classList.add('keyboard');
    }
  }, true);
  window.addEventListener('pointerdown', () => {
    document.documentElement.classList.remove('keyboard');
  }, true);

  el.sensitivity.addEventListener('input', () => {
    el.sensitivityVal.textContent = sensitivityLabel(parseInt(el.sensitivity.value, 10));
    saveConfig();
  });
  el.disarmPassword.addEventListener('input', () => {
    if (isLocked()) return;
    currentPassword = el.disarmPassword.value;
    passwordSet = currentPassword !== '';
    passwordHidden = false;
    applyPasswordRows();
  });
  el.disarmPassword.addEventListener('blur', saveConfig);
  el.togglePasswordVis.addEventListener('click', () => {
    setPasswordMasked(el.disarmPassword.type !== 'password');
  });
  [[el.modeBtn1, 1], [el.modeBtn2, 2]].forEach(([btn, mode]) => {
    btn.addEventListener('click', () => {
      currentDisarmMode = mode;
      setModeUi(mode);
      saveConfig();
    });
  });
  el.pwWindowSecs.addEventListener('input', () => {
    el.pwWindowLabel.textContent = el.pwWindowSecs.value + '秒';
    saveConfig();
  });
  el.smtpHelpBtn.addEventListener('click', () => setHelpOpen(!isShown(el.smtpHelpContent)));

  [el.lockWindows, el.alarmSound, el.alarmOnLidClose, el.alarmOnUnplug, el.photoLocal,
    el.photoEmail, el.autoActivate].forEach((sw) => {
    sw.addEventListener('change', () => {
      if (sw === el.photoEmail) {
        applyEmailRows();
        if (!sw.checked) setHelpOpen(false);
      } else if (sw === el.photoLocal) {
        applySavePathRow();
      }
      saveConfig();
    });
  });
  [el.emailAddr, el.smtpUser, el.smtpPass, el.smtpHost, el.smtpPort].forEach((input) => {
    input.addEventListener('blur', saveConfig);
  });
  el.btnTestEmail.addEventListener('click', onTestEmailClick);
  el.readinessRecheck.addEventListener('click', () => {
    el.readinessSummary.textContent = CHECKING_TEXT;
    refreshReadiness();
  });
  el.outboxRetry.addEventListener('click', () => outboxAction('retry_outbox', '重试失败：'));
  el.outboxDrop.addEventListener('click', () => {
    if (!isLocked()) outboxAction('drop_outbox', '清空失败：');
  });
  attachHeaderDrag();
  el.photoSavePath.addEventListener('input', () => {
    refusedPath = null;
    showPathError('');
  });
  el.photoSavePath.addEventListener('change', saveConfig);
  el.photoSavePath.addEventListener('blur', saveConfig);
  el.btnChooseFolder.addEventListener('click', onChooseFolder);
  el.awayDismiss.addEventListener('click', onAwayDismiss);
  el.awayFolder.addEventListener('click', () => {
    const newest = awayAlarms.slice().reverse().find((a) => a.photo_path);
    awayAction('open_photo_folder', newest ? { id: newest.id } : {});
  });
}

// The alarm screen laid out and drawn once, unseen, as the page starts: its first showing would
// otherwise cost the alarm about 30 ms (its fonts, its emoji, its layer). The rule behind
// "warming" applies only while the screen is hidden, so an alarm meanwhile is shown as usual.
function warmAlarmScreen() {
  const overlay = el.lockOverlay;
  overlay.classList.add('warming');
  overlay.getBoundingClientRect();
  requestAnimationFrame(() => setTimeout(() => overlay.classList.remove('warming'), 0));
}

function start() {
  attachControlHandlers();

  if (hasListener()) {
    listen('guard-armed', (ev) => onArmedElsewhere(ev ? ev.payload : undefined)).catch(() => {});
    listen('guard-disarmed', () => updateStatus(false)).catch(() => {});
    listen('show-disarm-dialog', () => {
      if (passwordSet) openDisarmDialog(false);
      else disarm(null);
    }).catch(() => {});
    listen('guard-triggered', (ev) => showAlarm(ev ? ev.payload : undefined)).catch(() => {});
    listen('guard-alarm-step', (ev) => onAlarmStep(ev ? ev.payload : undefined)).catch(() => {});
    listen('outbox-changed', (ev) => showOutbox(ev ? ev.payload : undefined)).catch(() => {});
    listen('guard-arm-failed', (ev) => onArmFailed(ev ? ev.payload : undefined)).catch(() => {});
    // No tray host on this desktop: without the tray icon the window is the only way back. A
    // panel that starts later (at autostart, after us) brings the icon, and the notice goes.
    listen('tray-unavailable', () => show(el.trayMissing, true)).catch(() => {});
    listen('tray-available', () => show(el.trayMissing, false)).catch(() => {});
  }

  if (hasBridge()) {
    invoke('get_armed_status', {}).then((armed) => {
      updateStatus(armed === true);
      // What happened while the owner was away, also across a restart of the program.
      if (armed !== true) loadAwaySummary();
    }, () => {});
  }

  const loaded = loadConfig();
  if (hasBridge()) {
    invoke('shell:app_version', {}).then(showVersion, () => {});
    invoke('get_outbox', {}).then(showOutbox, () => {});
    // The check is slow (it asks the camera): after the settings have come.
    loaded.then(refreshReadiness);
  } else {
    show(el.readiness, false);
  }

  el.headerBrandIcon.addEventListener('click', onBrandClick);
  warmAlarmScreen();

  if (hasListener()) {
    listen('tray_exit_ad', onQuitRequest).catch(() => {});
    listen('window_close_requested', onQuitRequest).catch(() => {});
  }
}

start();
