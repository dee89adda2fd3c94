// A frame saved as a PNG through the page's download path (the desktop's
// downloads folder, or the browser's download).
import { saveDownload } from '../../platform/commands';
import { blobBase64 } from '../../base/base64';
import { canvasBlob } from '../../ui/raster';
import { failureText } from '../../ui/load';
import { renderFrame } from './exportFrame';
import { findFrame } from './geometry';
import { designStore, setDesign } from './store';

export async function exportFramePng(frameId: string, scale = 1): Promise<void> {
  const frame = findFrame(designStore.getState().doc, frameId);
  if (!frame) return;
  const file = `${frame.name.replace(/[\\/:*?"<>|]+/g, '-') || 'Frame'}${scale === 1 ? '' : `@${scale}x`}.png`;
  setDesign({ note: `Exporting ${file}…` });
  try {
    const blob = await canvasBlob(await renderFrame(frame, scale));
    const where = await saveDownload(file, await blobBase64(blob));
    setDesign({ note: where ? `Exported to ${where}` : `Exported ${file}.` });
  } catch (e) {
    setDesign({ note: `Could not export ${file}: ${failureText(e)}` });
  }
}
