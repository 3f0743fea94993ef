// The page's message functions, shared by every component:
//   confirm(text, action, options)          a warning box with 确定/取消; 确定 runs action
//   alert(text, kind, title, options)       a box with one 确定 button and the kind's icon
//   msg(text, kind, options)                a toast for 2 seconds, centred in the window
// Boxes render their text as HTML and put no dimming layer behind them, so
// texts that come from the back end (error texts, paths) must be passed
// through escapeHtml first (errorText does so for a failed call's text).
// Options override the settings here one by one.
import { ElMessage, ElMessageBox } from 'element-plus';
import 'element-plus/es/components/message-box/style/css';
import 'element-plus/es/components/message/style/css';

export { errorText, escapeHtml } from './messageText.js';

export const DEFAULT_TITLE = '系统提示';

// Class the page styles use to place toasts in the middle of the window.
export const TOAST_CLASS = 'velto-toast';

// The kinds the component kit draws an icon and a colour for; "primary" is
// the information icon in the primary colour.
const KNOWN_KINDS = new Set(['primary', 'success', 'info', 'warning', 'error']);

export function kindType(kind) {
  return KNOWN_KINDS.has(kind) ? kind : 'primary';
}

// Resolves once the box is closed, after the action when 确定 was chosen.
function confirm(text, action, options = {}) {
  return ElMessageBox.confirm(text, {
    title: DEFAULT_TITLE,
    confirmButtonText: '确定',
    cancelButtonText: '取消',
    type: 'warning',
    modal: false,
    dangerouslyUseHTMLString: true,
    ...options,
  }).then(
    () => (typeof action === 'function' ? action() : undefined),
    () => undefined, // 取消 or closed: nothing to do
  );
}

// Resolves once the box is closed, whichever way.
function alert(text, kind = 'primary', title = DEFAULT_TITLE, options = {}) {
  return ElMessageBox.alert(text, {
    title: title || DEFAULT_TITLE,
    confirmButtonText: '确定',
    type: kindType(kind),
    modal: false,
    dangerouslyUseHTMLString: true,
    ...options,
  }).then(
    () => undefined,
    () => undefined,
  );
}

function msg(text, kind = 'primary', options = {}) {
  return ElMessage({
    message: text,
    type: kindType(kind),
    duration: 2000,
    grouping: false,
    customClass: TOAST_CLASS,
    ...options,
  });
}

export const notice = { confirm, alert, msg };
