import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick, ref } from 'vue';
import { estimateRequests, estimateTime, estimateView } from '../../src/lib/cutEstimate.js';

vi.mock('../../src/lib/bridge.js', () => ({
  EstimateCut: vi.fn(),
}));

const bridge = await import('../../src/lib/bridge.js');
const CutEstimate = (await import('../../src/components/cutEstimate.vue')).default;

const ANSWER = {
  tiles: 130,
  bytes: 3 * 1024 * 1024,
  seconds: 75.4,
  sampleTiles: 40,
  levels: [
    { level: 17, tileSize: 256, tiles: 98, bytes: 2 * 1024 * 1024, seconds: 0.4 },
    { level: 16, tileSize: 256, tiles: 32, bytes: 1024 * 1024, seconds: 75 },
  ],
};

describe('estimateView', () => {
  it('shows each level, the total and the sample as the table does', () => {
    expect(estimateView(ANSWER)).toEqual({
      rows: [
        { level: 17, tileSize: 256, tiles: 98, size: '2.0 MB', time: '不到1秒' },
        { level: 16, tileSize: 256, tiles: 32, size: '1.0 MB', time: '1分15秒' },
      ],
      total: { tiles: 130, size: '3.0 MB', time: '1分15秒' },
      sampleTiles: 40,
    });
  });

  it.each([
    ['no answer', null, null],
    ['a text', 'x', null],
  ])('%s has no table', (_, answer, expected) => {
    expect(estimateView(answer)).toBe(expected);
  });

  it('reads missing or broken members as nothing', () => {
    const view = estimateView({ levels: [{ level: 3, tiles: 'many', seconds: NaN }] });
    expect(view.rows).toEqual([{ level: 3, tileSize: 0, tiles: 0, size: '0 B', time: '不到1秒' }]);
    expect(view.total).toEqual({ tiles: 0, size: '0 B', time: '不到1秒' });
  });

  it.each([
    [0.2, '不到1秒'],
    [1.6, '1秒'],
    [59.6, '59秒'],
    [3725, '1小时2分'],
  ])('writes %s s as %s', (seconds, text) => {
    expect(estimateTime(seconds)).toBe(text);
  });
});

describe('estimateRequests', () => {
  it('keeps only the answer to the latest question', async () => {
    const answers = {};
    const ask = (id) => new Promise((resolve, reject) => (answers[id] = { resolve, reject }));
    const shown = [];
    const request = estimateRequests(ask, (state) => shown.push(state));
    const first = request(1);
    const second = request(2);
    answers[2].resolve(ANSWER);
    await second;
    answers[1].resolve({ ...ANSWER, tiles: 1 });
    await first;
    expect(shown.map((s) => s.loading)).toEqual([true, true, false]);
    expect(shown.at(-1).view.total.tiles).toBe(130);
  });

  it('says why an estimate failed, and asks nothing without a map', async () => {
    const shown = [];
    const ask = vi.fn().mockRejectedValue('图片数量不连续');
    const request = estimateRequests(ask, (state) => shown.push(state));
    await request(4);
    expect(shown.at(-1)).toEqual({ loading: false, view: null, error: '图片数量不连续' });
    await request(0);
    expect(ask).toHaveBeenCalledTimes(1);
    expect(shown.at(-1)).toEqual({ loading: false, view: null, error: '' });
  });
});

describe('cutEstimate.vue', () => {
  let app;
  let host;
  afterEach(() => {
    app?.unmount();
    host?.remove();
  });

  const settle = async () => {
    for (let i = 0; i < 4; i++) {
      await Promise.resolve();
      await nextTick();
    }
  };

  it('asks after each save, shows the table, and forgets it with another map', async () => {
    bridge.EstimateCut.mockResolvedValue(ANSWER);
    const taskId = ref(7);
    const saves = ref(0);
    host = document.createElement('div');
    document.body.append(host);
    app = createApp({ render: () => h(CutEstimate, { taskId: taskId.value, saves: saves.value }) });
    app.mount(host);
    await settle();
    expect(bridge.EstimateCut).not.toHaveBeenCalled();
    expect(host.querySelector('.cut-estimate')).toBeNull();

    saves.value = 1;
    await settle();
    expect(bridge.EstimateCut).toHaveBeenCalledWith(7);
    const cells = [...host.querySelectorAll('tfoot td')].map((td) => td.textContent);
    expect(cells).toEqual(['合计', '', '130', '3.0 MB', '1分15秒']);
    expect(host.querySelectorAll('tbody tr')).toHaveLength(2);

    taskId.value = 8;
    await settle();
    expect(host.querySelector('.cut-estimate')).toBeNull();
  });
});
