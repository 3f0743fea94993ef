// Copies a text to the clipboard. The asynchronous clipboard exists only in
// secure contexts (the browser-mode page on 127.0.0.1 is one; the desktop
// window's own scheme may not be), so a hidden text area copied through the
// selection stands in for it. Resolves with whether the copy was made; call
// it from the handler of a click, as both ways need the user's gesture.
export async function copyText(text, win = window) {
  const clipboard = win.navigator?.clipboard;
  if (clipboard && typeof clipboard.writeText === 'function') {
    try {
      await clipboard.writeText(text);
      return true;
    } catch {
      // refused (no permission, no focus): try the selection
    }
  }
  return copyBySelection(text, win.document);
}

function copyBySelection(text, doc) {
  const area = doc.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.top = '0';
  area.style.left = '-9999px';
  area.style.opacity = '0';
  doc.body.appendChild(area);
  const focused = doc.activeElement;
  area.select();
  let copied = false;
  try {
    copied = typeof doc.execCommand === 'function' && doc.execCommand('copy') === true;
  } catch {
    copied = false;
  }
  area.remove();
  if (focused && typeof focused.focus === 'function') focused.focus();
  return copied;
}
