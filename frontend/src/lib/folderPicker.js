// Logic of the in-page folder picker (browser mode, where the program cannot
// show the desktop's own folder chooser): the listing as ListFolders gives it,
// the steps of the current path, a path as a user types or pastes it, and
// where the picker opens.

// A ListFolders answer with every member present:
// {path, parent, folders, roots, files, fileCount}. fileCount is never less
// than the files listed.
export function normaliseListing(raw) {
  const entries = (list) => (Array.isArray(list) ? list : [])
    .filter((e) => e && typeof e.path === 'string' && e.path !== '')
    .map((e) => ({ name: String(e.name ?? e.path), path: e.path }));
  const files = entries(raw?.files);
  const count = Number.isInteger(raw?.fileCount) ? raw.fileCount : 0;
  return {
    path: typeof raw?.path === 'string' ? raw.path : '',
    parent: typeof raw?.parent === 'string' ? raw.parent : '',
    folders: entries(raw?.folders),
    roots: entries(raw?.roots),
    files,
    fileCount: Math.max(count, files.length),
  };
}

// The line under the files of a folder that holds more images than the
// listing names, '' when it names them all.
export function moreFilesLine(listing) {
  const more = (listing?.fileCount ?? 0) - (listing?.files?.length ?? 0);
  return more > 0 ? `另有 ${more} 个图片文件未列出` : '';
}

// The folders from the root down to `path`, each {name, path}, for a row of
// clickable steps: "/srv/maps" → "/", "srv", "maps"; "C:\maps" → "C:\", "maps".
export function pathCrumbs(path) {
  if (!path) return [];
  const drive = /^([A-Za-z]:)[\\/]?/.exec(path);
  const sep = drive || path.includes('\\') ? '\\' : '/';
  let root;
  let rest;
  if (drive) {
    root = drive[1] + sep;
    rest = path.slice(drive[0].length);
  } else if (path.startsWith('/')) {
    root = '/';
    rest = path.slice(1);
  } else {
    root = '';
    rest = path;
  }
  const crumbs = root ? [{ name: root, path: root }] : [];
  let current = root;
  for (const part of rest.split(/[\\/]+/)) {
    if (part === '') continue;
    current = current === '' || current.endsWith(sep) ? current + part : current + sep + part;
    crumbs.push({ name: part, path: current });
  }
  return crumbs;
}

// A path as typed or pasted, made into the path it names: the white space
// around it (a copied line's end) and the quotes around it (Windows'
// "复制为路径" gives "C:\maps") go, a file: address becomes its path, and
// "~" stands for the home folder `home` when it is known.
export function cleanTypedPath(text, home = '') {
  let path = String(text ?? '').trim();
  const quoted = /^(["'])(.*)\1$/s.exec(path);
  if (quoted) path = quoted[2].trim();
  if (/^file:\/\//i.test(path)) {
    try {
      path = decodeURIComponent(new URL(path).pathname);
      // file:///C:/maps names C:/maps.
      if (/^\/[A-Za-z]:[\\/]/.test(path)) path = path.slice(1);
    } catch {
      // not an address after all: kept as typed
    }
  }
  if (home && (path === '~' || /^~[\\/]/.test(path))) {
    const sep = home.includes('\\') ? '\\' : '/';
    path = home.replace(/[\\/]+$/, '') + sep + path.slice(2);
    if (path.endsWith(sep) && path.length > 1) path = path.slice(0, -1);
  }
  return path;
}

// The home folder of a listing: its roots' entry "主目录", '' when it has
// none (the home folder is a root).
export function homeOf(listing) {
  return listing?.roots?.find((r) => r.name === '主目录')?.path ?? '';
}

// Lists the folder the picker opens at: `startPath` when it lists, else the
// nearest folder above it that lists (a folder since removed leaves its
// parent), else the user's home folder (ListFolders with ""). The roots are
// not tried on the way up: the home folder is the better guess. Gives
// {listing} or {error}, the error being the home folder's, as the start
// folder is only a wish.
export async function openListing(listFolders, startPath) {
  if (startPath) {
    // A path from a root: itself, then each folder above it but the root.
    const rooted = /^([\\/]|[A-Za-z]:)/.test(startPath);
    const above = rooted ? pathCrumbs(startPath).slice(1).reverse().map((c) => c.path) : [];
    const tries = above.length > 0 ? above : [startPath];
    for (const path of tries) {
      try {
        return { listing: normaliseListing(await listFolders(path)) };
      } catch {
        // the next folder up
      }
    }
  }
  try {
    return { listing: normaliseListing(await listFolders('')) };
  } catch (e) {
    return { error: String(e) };
  }
}
