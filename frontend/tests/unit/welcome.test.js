import { describe, expect, it, vi } from 'vitest';
import { loadWelcome, pickWelcomeHtml, sanitizeWelcome, welcomeUrl } from '../../src/lib/welcome.js';

describe('welcomeUrl', () => {
  it('puts the path and the random number after the base address', () => {
    expect(welcomeUrl('http://127.0.0.1:43125', 0.5)).toBe(
      'http://127.0.0.1:43125/slice/welcome_v1.0.html?r=0.5');
    expect(welcomeUrl('https://example.test', 0.123456789)).toBe(
      'https://example.test/slice/welcome_v1.0.html?r=0.123456789');
  });
});

describe('pickWelcomeHtml', () => {
  it.each([
    ['200 with a body', { code: 200, data: '<p>hi</p>', message: '' }, '<p>hi</p>'],
    ['200 with an empty body', { code: 200, data: '', message: '' }, ''],
    ['404 with a body', { code: 404, data: '<p>not found</p>', message: '' }, ''],
    ['no answer', { code: 500, data: '', message: 'timeout' }, ''],
    ['null', null, ''],
  ])('%s', (_name, answer, html) => {
    expect(pickWelcomeHtml(answer)).toBe(html);
  });
});

describe('loadWelcome', () => {
  it('asks for the page below the base address with no header table', async () => {
    const HttpGet = vi.fn().mockResolvedValue({ code: 200, data: '<b>x</b>', message: '' });
    const got = await loadWelcome({
      GetContentServerBase: async () => 'http://h:1', HttpGet, random: () => 0.25,
    });
    expect(HttpGet).toHaveBeenCalledExactlyOnceWith('http://h:1/slice/welcome_v1.0.html?r=0.25', null);
    expect(got).toEqual({ html: '<b>x</b>', url: 'http://h:1/slice/welcome_v1.0.html?r=0.25' });
  });

  it('gives no page when either call rejects', async () => {
    const ok = async () => 'http://h:1';
    const fail = async () => { throw 'boom'; };
    expect((await loadWelcome({ GetContentServerBase: fail, HttpGet: vi.fn() })).html).toBe('');
    expect((await loadWelcome({ GetContentServerBase: ok, HttpGet: fail })).html).toBe('');
  });
});

function render(html, url) {
  const div = document.createElement('div');
  div.innerHTML = sanitizeWelcome(html, url);
  return div;
}

describe('sanitizeWelcome', () => {
  it('removes script elements and keeps the visible text', () => {
    window.__ran = false;
    const div = render('<h1>欢迎使用</h1><script>window.__ran = true</script><p>第二段</p>');
    document.body.appendChild(div);
    expect(div.querySelector('script')).toBeNull();
    expect(div.textContent).toBe('欢迎使用第二段');
    expect(window.__ran).toBe(false);
    div.remove();
  });

  it('removes inline event handlers and script addresses', () => {
    const div = render(
      '<img src="x.png" onerror="alert(1)"><button onclick="alert(2)">按钮</button>' +
      '<a href="javascript:alert(3)">坏链接</a><a href=" JaVaScRiPt:alert(4)">坏链接</a>' +
      '<div onmouseover="alert(5)" style="color: red">文字</div>' +
      '<svg><a xlink:href="javascript:alert(6)"><text>t</text></a></svg>');
    const html = div.innerHTML;
    expect(html).not.toMatch(/on(error|click|mouseover)=/i);
    expect(html).not.toMatch(/javascript:/i);
    expect(div.textContent).toContain('按钮');
    expect(div.textContent).toContain('坏链接');
    expect(div.querySelector('div').getAttribute('style')).toBe('color: red');
  });

  it('drops embedded documents and forms but keeps their text', () => {
    const div = render(
      '<iframe src="http://evil.test/"></iframe><object data="x.swf"></object><embed src="x.swf">' +
      '<form action="http://evil.test/"><input name="q"><button>发送</button></form>' +
      '<meta http-equiv="refresh" content="0;url=http://evil.test/"><base href="http://evil.test/">');
    for (const tag of ['iframe', 'object', 'embed', 'form', 'meta', 'base']) {
      expect(div.querySelector(tag)).toBeNull();
    }
    expect(div.textContent).toContain('发送');
  });

  it('keeps style sheets, images and links; links open in a new window', () => {
    const div = render(
      '<style>.welcome h1 { color: #409EFF }</style><h1>标题</h1>' +
      '<img src="https://cdn.test/a.png" alt="图"><a href="https://velto.test/docs">文档</a>' +
      '<a href="#top">顶部</a>');
    expect(div.querySelector('style').textContent).toContain('#409EFF');
    expect(div.querySelector('img').getAttribute('src')).toBe('https://cdn.test/a.png');
    const [external, anchor] = div.querySelectorAll('a');
    expect(external.getAttribute('href')).toBe('https://velto.test/docs');
    expect(external.getAttribute('target')).toBe('_blank');
    expect(external.getAttribute('rel')).toContain('noopener');
    expect(anchor.hasAttribute('target')).toBe(false);
  });

  it('resolves relative addresses against the page address when given', () => {
    const url = 'http://127.0.0.1:9/slice/welcome_v1.0.html?r=0.5';
    const div = render('<img src="img/a.png"><a href="/docs">d</a><a href="#x">x</a>', url);
    expect(div.querySelector('img').getAttribute('src')).toBe('http://127.0.0.1:9/slice/img/a.png');
    const [docs, anchor] = div.querySelectorAll('a');
    expect(docs.getAttribute('href')).toBe('http://127.0.0.1:9/docs');
    expect(anchor.getAttribute('href')).toBe('#x');
    // Without a page address they stay as written.
    expect(render('<img src="img/a.png">').querySelector('img').getAttribute('src')).toBe('img/a.png');
  });

  it('gives an empty text for an empty page', () => {
    expect(sanitizeWelcome('')).toBe('');
  });
});
