// The page's one way to the back end: every operation of the program's
// bound object as a function returning a promise. In the desktop window the
// window's own bridge (window.veltoBridge) carries the calls; in browser
// mode they go to the serving process over HTTP with the run's token.
//
// A call resolves with the operation's JSON result (null when it has none)
// and rejects with the plain error text, as the back end wrote it.

const TOKEN_KEY = 'veltoSliceToken';

function desktopBridge() {
  return typeof window !== 'undefined' && window.veltoBridge ? window.veltoBridge : null;
}

export function isDesktop() {
  return desktopBridge() !== null;
}

// Takes the token out of the page's address (so it is not shown, bookmarked
// or sent on as a referrer) and keeps it for this tab's session.
export function takeTokenFromAddress(win = window) {
  const url = new URL(win.location.href);
  const token = url.searchParams.get('token');
  if (token) {
    win.sessionStorage.setItem(TOKEN_KEY, token);
    url.searchParams.delete('token');
    win.history.replaceState(win.history.state, '', url.pathname + url.search + url.hash);
  }
  return win.sessionStorage.getItem(TOKEN_KEY) || '';
}

let token = null;

async function httpCall(op, args) {
  if (token === null) token = takeTokenFromAddress();
  let response;
  try {
    response = await fetch(`/api/${encodeURIComponent(op)}`, {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        Authorization: `Bearer ${token}`,
      },
      body: JSON.stringify(args),
    });
  } catch (e) {
    throw `无法连接到程序：${e && e.message ? e.message : e}`;
  }
  const text = await response.text();
  if (response.ok) return text === '' ? null : JSON.parse(text);
  if (response.status === 403) throw '访问被拒绝：请使用程序启动时给出的地址打开页面';
  throw text || `HTTP ${response.status}`;
}

// Calls one operation with its positional arguments. NaN and undefined
// travel as null, as JSON has no other form for them.
export function call(op, ...args) {
  const bridge = desktopBridge();
  if (bridge) return bridge.call(op, args);
  return httpCall(op, args);
}

export const GetTaskList = () => call('GetTaskList');
export const CreateTask = (config) => call('CreateTask', config);
export const GetTaskInfo = (id) => call('GetTaskInfo', id);
export const UpdateTask = (config) => call('UpdateTask', config);
export const DeleteTask = (id) => call('DeleteTask', id);
export const SelectFolder = (title, defaultFolder) => call('SelectFolder', title, defaultFolder);
export const OpenFolderInExplorer = (path) => call('OpenFolderInExplorer', path);
export const GetTaskProgress = (id) => call('GetTaskProgress', id);
export const HttpGet = (url, headers = null) => call('HttpGet', url, headers);
export const StartCutTiles = (id) => call('StartCutTiles', id);
export const StopCutTiles = (id) => call('StopCutTiles', id);
export const EstimateCut = (id) => call('EstimateCut', id);
export const StartPreviewServer = (id) => call('StartPreviewServer', id);
export const ListFolders = (path) => call('ListFolders', path);

let folderDialog = null;

// Whether SelectFolder shows the system's folder dialog: always in the
// desktop window; in browser mode only when the program serves its own
// window (Windows' application window), which the program says once. An
// unanswered question is asked again next time.
export function hasFolderDialog() {
  if (isDesktop()) return Promise.resolve(true);
  if (!folderDialog) {
    folderDialog = call('HasFolderDialog').then(
      (answer) => answer === true,
      () => {
        folderDialog = null;
        return false;
      },
    );
  }
  return folderDialog;
}
export const CreateFolder = (parent, name) => call('CreateFolder', parent, name);
export const GetTaskStates = () => call('GetTaskStates');
export const GetContentServerBase = () => call('GetContentServerBase');
export const GetRunningCutTask = () => call('GetRunningCutTask');
export const CreateDemoTask = () => call('CreateDemoTask');
export const GetBasemapUrl = () => call('GetBasemapUrl');
export const SaveBasemapUrl = (url) => call('SaveBasemapUrl', url);
export const WindowMinimise = () => call('WindowMinimise');
export const Quit = () => call('Quit');
