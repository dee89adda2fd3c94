// The browser's local and session storage, which may be off (a private
// window, a full quota, a policy): a read that cannot be made is no value, a
// write that cannot be made says so.
import { logOnce } from '../base/logOnce';

type Area = 'local' | 'session';

const areaOf = (area: Area): Storage => (area === 'local' ? localStorage : sessionStorage);

export function readStorage(area: Area, key: string): string | null {
  try {
    return areaOf(area).getItem(key);
  } catch (error) {
    logOnce(`${area} storage is off: nothing is read from it`, error);
    return null;
  }
}

/** Writes a value (null removes it); false when the storage would not take it. */
export function writeStorage(area: Area, key: string, value: string | null): boolean {
  try {
    if (value === null) areaOf(area).removeItem(key);
    else areaOf(area).setItem(key, value);
    return true;
  } catch (error) {
    logOnce(`${area} storage is off or full: ${key} is not kept`, error);
    return false;
  }
}
