// Workers are entries of their own beside main.js in assets/.
export function workerUrl(file: string): URL {
  return new URL(`/assets/${file}`, document.baseURI);
}
