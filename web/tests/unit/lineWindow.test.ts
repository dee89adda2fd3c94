import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nextLineWindow, type LineWindow } from '../../src/ui/lineWindow';

const at = (top: number, height = 240, lineHeight = 24) => ({ top, height, lineHeight });
const win = (first: number, end: number, lineHeight = 24): LineWindow => ({ first, end, lineHeight });

test('the drawn window moves only when the view comes near one of its edges', () => {
  // 1000 lines of 24 px, ten in view, 100 drawn beyond each edge of the view
  const cases: [string, LineWindow, ReturnType<typeof at>, number, LineWindow][] = [
    ['a first measure draws the view and the overscan after it', win(0, 0), at(0), 1000, win(0, 110)],
    ['a scroll inside the spare lines keeps the window', win(0, 110), at(24 * 40), 1000, win(0, 110)],
    ['near the end of the window it moves around the view', win(0, 110), at(24 * 51), 1000, win(0, 161)],
    ['far down, a window left behind is drawn anew', win(0, 110), at(24 * 500), 1000, win(400, 610)],
    ['at the list’s end the window stops there', win(400, 610), at(24 * 990), 1000, win(890, 1000)],
    ['a window already at the end stays while the view is in it', win(890, 1000), at(24 * 980), 1000, win(890, 1000)],
    ['fewer lines than the window held: it is drawn anew', win(0, 110), at(0), 50, win(0, 50)],
    ['another line height: drawn anew', win(0, 110), at(0, 240, 30), 1000, win(0, 108, 30)],
    ['a view grown much smaller: a smaller window', win(0, 400), at(0), 1000, win(0, 110)],
    ['no lines: nothing drawn', win(0, 0), at(0), 0, win(0, 0)],
  ];
  for (const [what, was, view, count, want] of cases) {
    const got = nextLineWindow(was, view, count, 100);
    assert.deepEqual(got, want, what);
    if (JSON.stringify(was) === JSON.stringify(want)) assert.equal(got, was, `${what}: the same window, so no render`);
  }
});
