// Logic of the in-page folder picker (browser mode, where the program cannot
// show the desktop's own folder chooser): the listing as ListFolders gives it,
// the steps of the current path, and where the picker opens.

// A ListFolders answer with every member present: {path, parent, folders, roots}.
export function normaliseListing(raw) {
  const entries = (list) => (Array.isArray(list) ? list : [])
    .filter((e) => e && typeof e.path === 'string' && e.path !== '')
    .map((e) => ({ name: String(e.name ?? e.path), path: e.path }));
  return {
    path: typeof raw?.path === 'string' ? raw.path : '',
    parent: typeof raw?.parent === 'string' ? raw.parent : '',
    folders: entries(raw?.folders),
    roots: entries(raw?.roots),
  };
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

// Lists the folder the picker opens at: `startPath` when it lists, else the
// user's home folder (ListFolders with ""). Gives {listing} or {error}, the
// error being the home folder's, as the start folder is only a wish.
export async function openListing(listFolders, startPath) {
  if (startPath) {
    try {
      return { listing: normaliseListing(await listFolders(startPath)) };
    } catch {
      // falls back to the home folder
    }
  }
  try {
    return { listing: normaliseListing(await listFolders('')) };
  } catch (e) {
    return { error: String(e) };
  }
}
