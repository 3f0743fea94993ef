// Texts that go into the page's markup, kept free of the component kit so
// the pure rules (the log rows) and the message boxes share one escaping.

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Makes a text safe to place inside HTML: file names and back-end error
// texts end up in markup (log rows, message boxes), and a '<' in them must
// stay text.
export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

// The text of a failed call, ready for a message box: the bridge rejects
// with the back end's plain text, a fault of the page itself with an Error.
export function errorText(error) {
  return escapeHtml(error instanceof Error ? error.message : String(error));
}
