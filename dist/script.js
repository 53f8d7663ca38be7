// Lidward control page. Talks to the core only through the shell's command bridge and events.
'use strict';

const MAKER_HOME_URL = 'https://www.tesmarin.com/';
const EXAMPLE_RECIPIENT = 'owner@example.com';
const EXAMPLE_SENDER = 'sender@example.com';
const FALLBACK_PHOTO_FOLDER = 'E:\\';

const SENSITIVITY_LABELS = { 1: '极低', 2: '低', 3: '中', 4: '高', 5: '极高' };
const MODE_HINTS = {
  lenient: '宽守：窗口时间内输错不触发，超时后再动才触发',
  strict: '严防：窗口时间内输错则立即触发警报',
};
const ARM_TEXT = '🛡️ 立即布防';

let isArmed = false;
let currentPassword = '';
let currentDisarmMode = 1;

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

function defaultPhotoFolder() {
  const pub = shellPublic();
  const folder = pub && pub.platform && pub.platform.defaultPhotoFolder;
  return typeof folder === 'string' && folder !== '' ? folder : FALLBACK_PHOTO_FOLDER;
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
  'disarmConfirm', 'disarmCancel', 'lockOverlay', 'intruderPhoto',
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

// ---- settings controls -----------------------------------------------------------------------

function sensitivityLabel(value) {
  return SENSITIVITY_LABELS[value] || '中';
}

function setModeUi(mode) {
  el.modeBtn1.classList.toggle('active', mode === 1);
  el.modeBtn2.classList.toggle('active', mode === 2);
  el.modeHintText.textContent = mode === 1 ? MODE_HINTS.lenient : MODE_HINTS.strict;
}

function applyPasswordRows() {
  const visible = isNonBlank(el.disarmPassword.value);
  show(el.disarmModeRow, visible);
  show(el.modeHint, visible);
  show(el.pwWindowRow, visible);
}

function applyEmailRows() {
  const on = el.photoEmail.checked;
  show(el.emailRow, on);
  show(el.smtpRow, on);
  show(el.smtpPassRow, on);
}

function applySavePathRow() {
  show(el.savePathRow, el.photoLocal.checked);
}

function setHelpOpen(open) {
  show(el.smtpHelpContent, open);
  el.smtpHelpBtn.textContent = open ? '✕' : '❓';
}

function buildConfig() {
  return {
    autoActivate: el.autoActivate.checked,
    photoSaveLocal: el.photoLocal.checked,
    photoSavePath: el.photoSavePath.value === '' ? defaultPhotoFolder() : el.photoSavePath.value,
    photoSendEmail: el.photoEmail.checked,
    emailAddress: el.emailAddr.value,
    sensitivity: parseInt(el.sensitivity.value, 10),
    alarmSound: el.alarmSound.checked,
    lockWindows: el.lockWindows.checked,
    disarmPassword: el.disarmPassword.value,
    disarmMode: currentDisarmMode,
    pwWindowSecs: parseInt(el.pwWindowSecs.value, 10),
  };
}

function saveConfig() {
  invoke('save_guard_config', { config: buildConfig() })
    .catch((e) => console.error('[Corvix] saveConfig failed:', e));
  invoke('save_smtp_config', { smtpUser: el.smtpUser.value, smtpPass: el.smtpPass.value })
    .catch((e) => console.error('[Corvix] saveSmtpConfig failed:', e));
  currentPassword = el.disarmPassword.value;
}

function setChecked(input, value) {
  if (typeof value === 'boolean') input.checked = value;
}

function loadConfig() {
  return invoke('get_config', {}).then((cfg) => {
    if (!cfg || typeof cfg !== 'object') return;
    setChecked(el.autoActivate, cfg.autoActivate);
    setChecked(el.photoLocal, cfg.photoSaveLocal);
    setChecked(el.photoEmail, cfg.photoSendEmail);
    setChecked(el.alarmSound, cfg.alarmSound);
    setChecked(el.lockWindows, cfg.lockWindows);
    el.photoSavePath.value = cfg.photoSavePath ? String(cfg.photoSavePath) : defaultPhotoFolder();
    el.emailAddr.value = cfg.emailAddress ? String(cfg.emailAddress) : '';
    if (cfg.sensitivity !== undefined && cfg.sensitivity !== null) {
      el.sensitivity.value = String(cfg.sensitivity);
    }
    el.sensitivityVal.textContent = sensitivityLabel(cfg.sensitivity);
    currentPassword = cfg.disarmPassword ? String(cfg.disarmPassword) : '';
    el.disarmPassword.value = currentPassword;

    currentDisarmMode = cfg.disarmMode ? cfg.disarmMode : 1;
    setModeUi(currentDisarmMode);

    el.pwWindowSecs.value = String(cfg.pwWindowSecs ? cfg.pwWindowSecs : 3);
    el.pwWindowLabel.textContent = el.pwWindowSecs.value + '秒';

    applyPasswordRows();
    applySavePathRow();
    applyEmailRows();
    // The armed status may have been shown before the password was known.
    if (isArmed && el.statusCard.classList.contains('armed')) updateStatus(true);

    return invoke('get_smtp_config', {}).then((smtp) => {
      if (!smtp || typeof smtp !== 'object') return;
      el.smtpUser.value = smtp.smtp_user ? String(smtp.smtp_user) : '';
      el.smtpPass.value = smtp.smtp_pass ? String(smtp.smtp_pass) : '';
    }, () => {});
  }, () => {});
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
  isArmed = armed;
  if (armed) {
    setCard('armed', '🔒', '已布防',
      currentPassword !== '' ? '监控中...移动鼠标或按键将触发警报' : '监控中...任何操作将触发警报');
    show(el.btnArm, false);
    show(el.btnDisarm, true);
  } else {
    setCard('disarmed', '🔓', '未布防', '点击下方按钮启用防盗保护');
    show(el.btnArm, true);
    show(el.btnDisarm, false);
    show(el.lockOverlay, false);
  }
}

function showAlarm(payload) {
  setCard('triggered', '🚨', '警报触发！', '检测到未授权操作，正在拍照并锁定...');
  show(el.lockOverlay, true);
  if (payload && typeof payload === 'object' && typeof payload.photo === 'string') {
    el.intruderPhoto.src = payload.photo;
    show(el.intruderPhoto, true);
  }
}

// ---- arming and disarming --------------------------------------------------------------------

function onArmClick() {
  console.log('[Corvix] btnArm clicked, isArmed:', isArmed);
  if (isArmed) return;
  el.btnArm.textContent = '布防中...';
  el.btnArm.disabled = true;
  invoke('arm_guard', {}).then(() => {
    console.log('[Corvix] arm_guard success');
    updateStatus(true);
  }, (e) => {
    console.error('[Corvix] arm_guard failed:', e);
    updateStatus(false);
  }).then(() => {
    el.btnArm.textContent = ARM_TEXT;
    el.btnArm.disabled = false;
  });
}

function openDisarmDialog() {
  el.disarmPasswordInput.value = '';
  show(el.disarmError, false);
  show(el.disarmModal, true);
  setTimeout(() => el.disarmPasswordInput.focus(), 100);
}

function closeDisarmDialog() {
  show(el.disarmModal, false);
}

// password: the typed text, or null to disarm without one.
function disarm(password) {
  const args = password === null ? {} : { password };
  invoke('disarm_guard', args).then(() => {
    closeDisarmDialog();
    updateStatus(false);
  }, (e) => {
    console.error('[Corvix] disarm_guard failed:', e);
    if (password !== null) {
      el.disarmError.textContent = '密码错误，请重试';
      show(el.disarmError, true);
      el.disarmPasswordInput.value = '';
      el.disarmPasswordInput.focus();
    }
  });
}

function onDisarmClick() {
  if (!isArmed) return;
  if (currentPassword !== '') openDisarmDialog();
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
  invoke('close_window', {}).catch(() => {});
}

// ---- wiring ----------------------------------------------------------------------------------

function attachControlHandlers() {
  el.emailAddr.placeholder = EXAMPLE_RECIPIENT;
  el.smtpUser.placeholder = EXAMPLE_SENDER;
  el.photoSavePath.placeholder = defaultPhotoFolder();
  el.photoSavePath.value = defaultPhotoFolder();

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

  el.sensitivity.addEventListener('input', () => {
    el.sensitivityVal.textContent = sensitivityLabel(parseInt(el.sensitivity.value, 10));
    saveConfig();
  });
  el.disarmPassword.addEventListener('input', () => {
    currentPassword = el.disarmPassword.value;
    applyPasswordRows();
  });
  el.disarmPassword.addEventListener('blur', saveConfig);
  el.togglePasswordVis.addEventListener('click', () => {
    const masked = el.disarmPassword.type === 'password';
    el.disarmPassword.type = masked ? 'text' : 'password';
    el.togglePasswordVis.textContent = masked ? '🔒' : '👁';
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

  [el.lockWindows, el.alarmSound, el.photoLocal, el.photoEmail, el.autoActivate].forEach((sw) => {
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
  [el.emailAddr, el.smtpUser, el.smtpPass].forEach((input) => {
    input.addEventListener('blur', saveConfig);
  });
  el.photoSavePath.addEventListener('change', saveConfig);
  el.photoSavePath.addEventListener('blur', saveConfig);
}

function start() {
  attachControlHandlers();

  if (hasListener()) {
    listen('guard-armed', () => updateStatus(true)).catch(() => {});
    listen('guard-disarmed', () => updateStatus(false)).catch(() => {});
    listen('show-disarm-dialog', () => {
      if (currentPassword !== '') openDisarmDialog();
      else disarm(null);
    }).catch(() => {});
    listen('guard-triggered', (ev) => showAlarm(ev ? ev.payload : undefined)).catch(() => {});
  }

  if (hasBridge()) {
    invoke('get_armed_status', {}).then((armed) => updateStatus(armed === true), () => {});
  }

  loadConfig();

  el.headerBrandIcon.addEventListener('click', onBrandClick);

  if (hasListener()) {
    listen('tray_exit_ad', closeProgram).catch(() => {});
    listen('window_close_requested', closeProgram).catch(() => {});
  }
}

start();
