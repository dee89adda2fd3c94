// "Recording 2026-03-04 09-05-07": sortable, and legal in every file system.

const two = (n: number) => String(n).padStart(2, '0');

export function recordingName(date: Date): string {
  const day = `${String(date.getFullYear()).padStart(4, '0')}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  const time = `${two(date.getHours())}-${two(date.getMinutes())}-${two(date.getSeconds())}`;
  return `Recording ${day} ${time}`;
}
