// The welcome page of the home panel: where it is fetched from, which answer
// counts as a page, and how its HTML is made inert before it is shown.
//
// The page comes from the content server, a server outside the program, so
// it is treated as untrusted: no script in it may run. Everything here is
// pure apart from sanitizeWelcome, which needs a DOM (the page's, or jsdom
// in tests).
import createDOMPurify from 'dompurify';

export const WELCOME_PATH = '/slice/welcome_v1.0.html';

// The address of the welcome page below the content server's base address,
// with a random query so that no cache answers.
export function welcomeUrl(base, random) {
  return String(base ?? '') + WELCOME_PATH + '?r=' + String(random);
}

// The page's HTML from an HttpGet answer ({code, data, message}): the body
// when the status is 200 and the body is not empty, else "" (no page).
export function pickWelcomeHtml(answer) {
  if (!answer || answer.code !== 200) return '';
  return typeof answer.data === 'string' ? answer.data : '';
}

// Fetches the page: the base address, then the page itself, with no
// header table. Gives {html, url}; any failure (a rejected call, another
// status, an empty body) gives html "".
export async function loadWelcome({ GetContentServerBase, HttpGet, random = Math.random }) {
  let url = '';
  try {
    const base = await GetContentServerBase();
    url = welcomeUrl(base, random());
    return { html: pickWelcomeHtml(await HttpGet(url, null)), url };
  } catch {
    return { html: '', url };
  }
}

// Elements that run code, load other documents or send data somewhere;
// they are dropped whatever the content server sends.
const FORBID_TAGS = [
  'script', 'noscript', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet',
  'form', 'base', 'meta', 'link', 'portal',
];
const FORBID_ATTR = ['action', 'formaction', 'srcdoc', 'ping'];
const URL_ATTRS = ['href', 'src', 'poster'];

let purifier = null;
let resolveBase = '';

function isRelative(value) {
  return value !== '' && !value.startsWith('#') && !/^[a-z][a-z0-9+.-]*:/i.test(value) &&
    !value.startsWith('//');
}

function getPurifier() {
  if (purifier) return purifier;
  purifier = createDOMPurify(window);
  purifier.addHook('afterSanitizeAttributes', (node) => {
    // Relative addresses belong to the content server, not to this page.
    if (resolveBase) {
      for (const name of URL_ATTRS) {
        const value = node.getAttribute?.(name);
        if (value == null || !isRelative(value.trim())) continue;
        try {
          node.setAttribute(name, new URL(value.trim(), resolveBase).href);
        } catch {
          node.removeAttribute(name);
        }
      }
    }
    // Links leave the program's page: a new browsing context, which the
    // desktop window hands to the user's browser. Anchors within the page
    // stay as they are.
    if (node.tagName === 'A' && node.hasAttribute('href') &&
        !node.getAttribute('href').startsWith('#')) {
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'noopener noreferrer');
    }
  });
  return purifier;
}

// The welcome page's HTML with every script element, inline event handler,
// script address (javascript: and the like) and embedded document removed;
// ordinary markup, style sheets, images and links are kept. `pageUrl`, when
// given, is the address the page came from: relative addresses in it are
// made absolute against it.
export function sanitizeWelcome(html, pageUrl = '') {
  if (!html) return '';
  const dompurify = getPurifier();
  resolveBase = pageUrl;
  try {
    return dompurify.sanitize(html, {
      FORBID_TAGS,
      FORBID_ATTR,
      FORCE_BODY: true, // keeps a leading <style> of the fragment
      ALLOW_DATA_ATTR: false,
    });
  } finally {
    resolveBase = '';
  }
}
