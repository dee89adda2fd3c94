// What the page tests measure of colours as the browser paints them. The
// function runs in the page (pass it to `evaluate`): it holds everything it uses.

/**
 * The WCAG contrast of an element's text against what lies behind it, as
 * painted: the text colour (with its alpha and the opacities above it) over the
 * element's own and its ancestors' backgrounds, composited down to an opaque one.
 */
export function paintedContrast(element) {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  const rgba = (css) => {
    g.clearRect(0, 0, 1, 1);
    g.fillStyle = '#000';
    g.fillStyle = css;
    g.fillRect(0, 0, 1, 1);
    const [r, gr, b, a] = g.getImageData(0, 0, 1, 1).data;
    return [r, gr, b, a / 255];
  };
  const over = (top, under) => top.slice(0, 3).map((c, i) => c * top[3] + under[i] * (1 - top[3]));
  const layers = [];
  let opacity = 1;
  for (let el = element; el; el = el.parentElement) {
    const style = getComputedStyle(el);
    opacity *= Number(style.opacity);
    const bg = rgba(style.backgroundColor);
    if (bg[3] > 0) layers.push(bg);
    if (bg[3] === 1) break;
  }
  let ground = [0, 0, 0];
  for (const layer of layers.reverse()) ground = over(layer, ground);
  const text = rgba(getComputedStyle(element).color);
  const fg = over([text[0], text[1], text[2], text[3] * opacity], ground);
  const lum = (c) => {
    const [r, gr, b] = c.map((v) => {
      const x = v / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * gr + 0.0722 * b;
  };
  const [hi, lo] = [lum(fg), lum(ground)].sort((a, b) => b - a);
  return (hi + 0.05) / (lo + 0.05);
}
