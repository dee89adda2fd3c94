// With several Studio windows open in one browser, every one of them hears
// each studio request on its event stream, and one of them carries it out:
// the one the user was in last (it takes the turn when it gets the focus),
// else the one open longest. A window that loses the turn waits in line and
// has it again when the windows before it close.
const TURN = 'quorvane.studio-tools.turn';

let mine = false;
let waiting = false;
let known: Promise<void> = Promise.resolve();

function hold(): Promise<void> {
  mine = true;
  // held while the window lives, or until another window takes it
  return new Promise<void>(() => {});
}

function lost(): void {
  // another window took the turn: this one waits in line again
  mine = false;
  if (!waiting) queue();
}

function queue(): void {
  waiting = true;
  navigator.locks
    .request(TURN, () => {
      waiting = false;
      return hold();
    })
    .catch(lost);
}

// A steal under way: a second focus before it is granted would steal from this window's own
// steal, whose loss, told after the second's grant, would leave the turn held by none that knows it.
let claiming = false;

function claim(): void {
  if (mine || claiming) return;
  claiming = true;
  navigator.locks
    .request(TURN, { steal: true }, () => {
      claiming = false;
      return hold();
    })
    .catch(() => {
      claiming = false;
      lost();
    });
}

/** Starts taking turns; a browser without locks answers in every window, as one window does. */
export function takeTurns(): void {
  if (typeof navigator === 'undefined' || !navigator.locks) {
    mine = true;
    return;
  }
  known = new Promise<void>((settled) => {
    navigator.locks
      .request(TURN, { ifAvailable: true }, (lock) => {
        settled();
        if (lock) return hold();
        queue();
        return undefined;
      })
      .catch(lost);
  });
  window.addEventListener('focus', claim);
  if (document.hasFocus()) void known.then(claim);
}

/** Whether this window carries out the studio requests now. */
export async function hasTurn(): Promise<boolean> {
  await known;
  return mine;
}
